#include <gtest/gtest.h>

#include "services/web_pages.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;

TEST(OpenUrl, RefusesEverythingButHttpAndStartsNothing) {
    services_test::TempDir dir;
    const std::string record = dir.path() + "/opened";
    const platform::Opener opener(services_test::write_recorder(dir.path(), record));
    for (const char* url :
         {"mailto:someone@example.com", "file:///etc/passwd", "HTTP://example.com/", "Https://example.com/",
          "javascript:alert(1)", "http:/x", "https:/", "", "http://x y", "http://x\n--help", "ftp://x/"}) {
        EXPECT_EQ(services::open_url(url, opener), "only http(s) URLs are allowed") << url;
    }
    EXPECT_FALSE(services_test::recorded_arguments(record, 300ms).has_value());
}

TEST(OpenUrl, HandsTheAddressOverAsTheOnlyArgument) {
    for (const char* url : {"http://x", "http://", "https://example.com/a?b=c&d=$(id)#e"}) {
        services_test::TempDir dir;
        const std::string record = dir.path() + "/opened";
        const platform::Opener opener(services_test::write_recorder(dir.path(), record));
        EXPECT_EQ(services::open_url(url, opener), std::nullopt) << url;
        const auto arguments = services_test::recorded_arguments(record, 5s);
        ASSERT_TRUE(arguments.has_value()) << url;
        EXPECT_EQ(*arguments, std::vector<std::string>{url});
    }
}

TEST(OpenUrl, AMissingOpenerIsTheSystemsError) {
    EXPECT_EQ(services::open_url("https://example.com/", platform::Opener("/nonexistent/xdg-open")),
              "No such file or directory");
}

TEST(ProbeUrl, ReachableMeansAStatusFrom200To399) {
    services_test::HttpsPeer peer;
    peer.serve("/news/index.html", "<p>news</p>");
    peer.serve("/moved", "", "301\nLocation: /news/index.html");
    peer.serve("/broken", "", "500");
    EXPECT_TRUE(services::probe_url(peer.base("https") + "/news/index.html"));
    EXPECT_TRUE(services::probe_url(peer.base("http") + "/news/index.html"));
    EXPECT_TRUE(services::probe_url(peer.base("https") + "/moved"));
    EXPECT_FALSE(services::probe_url(peer.base("https") + "/missing"));
    EXPECT_FALSE(services::probe_url(peer.base("https") + "/broken"));
    EXPECT_FALSE(services::probe_url(peer.base("untrusted") + "/news/index.html"));
    EXPECT_FALSE(
        services::probe_url("http://127.0.0.1:" + std::to_string(services_test::closed_port()) + "/"));
    EXPECT_FALSE(services::probe_url("http://no-such-host.invalid/"));
    EXPECT_FALSE(services::probe_url("ftp://127.0.0.1/"));
}

TEST(ProbeUrl, AnswerThenSilenceIsReachableAfterTheReadTimeOut) {
    services_test::ScriptedServer server(
        {"HTTP/1.1 200 OK\r\n\r\nstill here", 0, services_test::ScriptedServer::After::hold, 5s});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(services::probe_url("http://127.0.0.1:" + std::to_string(server.port()) + "/"));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 2400ms);
    EXPECT_LT(took, 4s);
}

}  // namespace
