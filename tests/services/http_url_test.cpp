/*
 * Checks how services::http::split_url takes an address apart and how request_text turns the parts
 * into the bytes sent. A table covers accepted addresses with their defaults, a list covers
 * refused ones, and the last test joins both steps.
 */
#include <gtest/gtest.h>

#include "services/http_url.h"

namespace {

using services::http::split_url;
using services::http::Target;

// The port is the effective one, after a missing or unreadable port has been replaced by the
// scheme's default.
struct UrlCase {
    const char* url;
    bool secure;
    const char* host;
    int port;
    const char* path;
};

TEST(HttpUrl, SplitsSchemeAuthorityPortAndPath) {
    // The last colon outside brackets starts the port, so "a:b:9" is host "a:b" with port 9. A
    // port that is no number or exceeds 65535 falls back to the default: 70000 under http gives
    // 80. The fragment is cut before the path is looked for, so "host#x/y" has the path "/".
    const UrlCase cases[] = {
        {"https://host", true, "host", 443, "/"},
        {"http://host:8080/a?b=c#d", false, "host", 8080, "/a?b=c"},
        {"http://host:abc/x", false, "host", 80, "/x"},
        {"http://host:/x", false, "host", 80, "/x"},
        {"http://host:70000/x", false, "host", 80, "/x"},
        {"http://host:65535/x", false, "host", 65535, "/x"},
        {"http://host:+81/x", false, "host", 81, "/x"},
        {"http://host:+/x", false, "host", 80, "/x"},
        {"http://host:-/x", false, "host", 80, "/x"},
        {"http://host:-1/x", false, "host", 80, "/x"},
        {"http://host#x/y", false, "host", 80, "/"},
        {"https://[::1]:8443/p", true, "[::1]", 8443, "/p"},
        {"https://a:b:9/p", true, "a:b", 9, "/p"},
        {"http://h/p/q?x=%20#frag#more", false, "h", 80, "/p/q?x=%20"},
        {"http://x", false, "x", 80, "/"},
    };
    for (const UrlCase& c : cases) {
        const auto target = split_url(c.url);
        ASSERT_TRUE(target.has_value()) << c.url;
        EXPECT_EQ(target->secure, c.secure) << c.url;
        EXPECT_EQ(target->host, c.host) << c.url;
        EXPECT_EQ(target->port, c.port) << c.url;
        EXPECT_EQ(target->path, c.path) << c.url;
    }
}

// The scheme is matched by case, so "HTTPS" is refused. Spaces and control bytes are refused
// because the path is copied into the request line, where they would end a field or the line.
TEST(HttpUrl, RefusesOtherSchemesEmptyHostsAndUnsafeBytes) {
    for (const char* url :
         {"http://:80/", "ftp://host/", "HTTPS://host/", "Http://host/", "https:/", "http://", "https://",
          "http:/host", "", "http://#x", "http:///path", "http://host/a b", "http://host/a\r\nX-Injected: 1",
          "http://ho\tst/", "http://host/\x7f", "http://host/\x01"}) {
        EXPECT_FALSE(split_url(url).has_value()) << url;
    }
}

TEST(HttpUrl, RequestTextIsExact) {
    const auto target = split_url("http://H:8080/a?b=c#d");
    ASSERT_TRUE(target.has_value());
    // The host keeps its capital letter, and port 8080 is left out of the Host line.
    EXPECT_EQ(services::http::request_text(*target),
              "GET /a?b=c HTTP/1.0\r\nHost: H\r\nUser-Agent: Tavilorne-Surface\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(services::http::request_text(*split_url("https://host")),
              "GET / HTTP/1.0\r\nHost: host\r\nUser-Agent: Tavilorne-Surface\r\nConnection: close\r\n\r\n");
}

}  // namespace
