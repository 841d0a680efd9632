/*
 * Runs services::http::request against local servers and checks which exchanges give a response
 * and which give nothing. Plain HTTP cases use a scripted server that sends fixed bytes and then
 * closes, holds or resets the connection, so the outcome depends on the script. HTTPS cases share
 * one peer whose listeners differ in their certificates. An error status such as 404 still counts
 * as a response, while a failed connection, a rejected certificate or an incomplete head gives an
 * empty optional.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "services/http_client.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;
using services::http::request;
using services_test::ScriptedServer;

// Uses the numeric address, so these cases do not depend on name lookup.
std::string local(int port, const std::string& rest = "/") {
    return "http://127.0.0.1:" + std::to_string(port) + rest;
}

TEST(HttpClient, SendsExactlyTheRequestBytes) {
    ScriptedServer server({"HTTP/1.0 200 OK\r\n\r\nhi"});
    // The fragment "#d" must not reach the server, and the Host line carries no port although the
    // address has one.
    const auto response = request(local(server.port(), "/a?b=c#d"), 2s);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "hi");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0],
              "GET /a?b=c HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: Tavilorne-Surface\r\nConnection: "
              "close\r\n\r\n");
}

TEST(HttpClient, AnswersByWhatTheServerDoes) {
    using After = ScriptedServer::After;
    struct Case {
        const char* name;
        ScriptedServer::Script script;
        int status;  // -1: nothing
        const char* body;
    };
    // What counts is whether the empty line arrived and how the connection ended. With a complete
    // head, silence up to the time-out still gives the body read so far; without one it gives
    // nothing. A reset discards even a complete answer.
    const Case cases[] = {
        {"status line and empty line", {"HTTP/1.1 200 OK\r\n\r\n"}, 200, ""},
        {"404 with its page", {"HTTP/1.1 404 Not Found\r\n\r\ngone"}, 404, "gone"},
        {"redirect is a result", {"HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n"}, 302, ""},
        {"headers without the empty line", {"HTTP/1.1 200 OK\r\nServer: x\r\n"}, -1, ""},
        {"unreadable status", {"HTTP/1.0 abc\r\n\r\n"}, -1, ""},
        {"other protocol, status 200", {"SOMETHING 200 fine\r\n\r\nok"}, 200, "ok"},
        {"three bytes then close", {"HTT"}, -1, ""},
        {"nothing then close", {""}, -1, ""},
        {"three bytes then silence", {"HTT", 0, After::hold, 3s}, -1, ""},
        {"complete answer then silence", {"HTTP/1.1 200 OK\r\n\r\nslow", 0, After::hold, 3s}, 200, "slow"},
        {"reset after a complete answer", {"HTTP/1.1 200 OK\r\n\r\nbody", 0, After::reset}, -1, ""},
    };
    for (const Case& c : cases) {
        // Each case gets its own server, so a held or reset connection cannot affect the next one.
        ScriptedServer server(c.script);
        const auto started = std::chrono::steady_clock::now();
        // The time-out of 300 ms is well below the 3 s for which a silent server holds on, so the
        // 2 s bound shows that the client gave up first.
        const auto response = request(local(server.port()), 300ms);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s)
            << c.name << ": a silent read ends at its time-out";
        if (c.status < 0) {
            EXPECT_FALSE(response.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(response.has_value()) << c.name;
        EXPECT_EQ(response->status, c.status) << c.name;
        EXPECT_EQ(response->body, c.body) << c.name;
    }
}

TEST(HttpClient, StopsReadingPastTheCap) {
    // Kept in a variable because its 19 bytes are added back below to get the total read.
    const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
    // Reading the cap takes seconds on a loaded machine; a read that went on to the time-out would
    // take a minute more, so the bound tells the two apart with room to spare.
    ScriptedServer server(
        {head, services::http::RESPONSE_CAP + (1u << 20), ScriptedServer::After::hold, 120s});
    const auto started = std::chrono::steady_clock::now();
    const auto response = request(local(server.port()), 60s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 50s) << "the cap ends the read, not the time-out";
    ASSERT_TRUE(response.has_value());
    // The parser removes just the head, so body plus head is the number of bytes read from the
    // connection.
    const std::size_t total = response->body.size() + head.size();
    EXPECT_GT(total, services::http::RESPONSE_CAP);
    // The total may pass the cap by at most one piece: a read that starts below the cap can still
    // bring in up to READ_PIECE bytes. The server offers 1 MiB beyond the cap, so there is enough
    // to overrun it.
    EXPECT_LE(total, services::http::RESPONSE_CAP + services::http::READ_PIECE);
}

TEST(HttpClient, ClosedPortAndUnknownHostGiveNothing) {
    EXPECT_FALSE(request(local(services_test::closed_port()), 1s).has_value());
    EXPECT_FALSE(request("http://no-such-host.invalid/", 1s).has_value());
}

// Shares one TLS peer between the cases, created before the first and deleted after the last. It
// is static because suite set-up has no fixture object.
class HttpsClient : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        peer_ = new services_test::HttpsPeer();
        peer_->serve("/hello.txt", "hello over tls\n");
    }
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
    }
    static services_test::HttpsPeer* peer_;
};
services_test::HttpsPeer* HttpsClient::peer_ = nullptr;

TEST_F(HttpsClient, VerifiedByIpAddressAndByName) {
    // The certificate has to match the host as written in the address, so the IP address and the
    // name are tried separately.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        const auto response = request(peer_->base("https", host) + "/hello.txt", 5s);
        ASSERT_TRUE(response.has_value()) << host;
        EXPECT_EQ(response->status, 200) << host;
        EXPECT_EQ(response->body, "hello over tls\n") << host;
    }
    // A missing page is an answer, not a failure: the response is present and carries 404.
    const auto missing = request(peer_->base("https") + "/missing", 5s);
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->status, 404);
}

// Tries both listeners by address and by name, so a refusal cannot be put down to one spelling of
// the host. The file exists on the peer, and an accepted certificate would therefore give a
// response.
TEST_F(HttpsClient, UntrustedOrWrongHostCertificatesGiveNothing) {
    EXPECT_FALSE(request(peer_->base("untrusted") + "/hello.txt", 5s).has_value());
    EXPECT_FALSE(request(peer_->base("untrusted", "localhost") + "/hello.txt", 5s).has_value());
    EXPECT_FALSE(request(peer_->base("wronghost") + "/hello.txt", 5s).has_value());
    EXPECT_FALSE(request(peer_->base("wronghost", "localhost") + "/hello.txt", 5s).has_value());
}

// Mixing up the protocols must end in nothing within the time-out, whichever side is the one
// speaking TLS.
TEST_F(HttpsClient, PlainRequestToTlsPortAndTlsToPlainPortGiveNothing) {
    EXPECT_FALSE(
        request("http://127.0.0.1:" + std::to_string(peer_->port("https")) + "/hello.txt", 1s).has_value());
    EXPECT_FALSE(
        request("https://127.0.0.1:" + std::to_string(peer_->port("http")) + "/hello.txt", 1s).has_value());
}

}  // namespace
