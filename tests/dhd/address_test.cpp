/*
 * Checks how a typed address becomes a connection target and which redirects may replace that
 * target. `ws_url` only joins text, so a bad address is noticed when `parse_ws_url` reads the
 * result, which then holds an error text and no target. `redirect_target` reports in the same
 * form, but also measures the new location against the current target.
 */
#include <gtest/gtest.h>

#include "dhd/address.h"

namespace dhd {
namespace {

// Nothing is validated at this stage: an empty address still gives a URL, which `parse_ws_url`
// later refuses with "empty host name".
TEST(DhdAddress, TheTypedAddressGoesUnchangedBetweenSchemeAndPath) {
    EXPECT_EQ(ws_url("10.0.0.5:8080"), "ws://10.0.0.5:8080/api/ws");
    EXPECT_EQ(ws_url("core"), "ws://core/api/ws");
    EXPECT_EQ(ws_url(""), "ws:///api/ws");
}

TEST(DhdAddress, ReadsWhatTheClientConnectsTo) {
    struct Case {
        const char* addr;
        WsTarget target;
    };
    // The first field drops the brackets of an IPv6 address, while the third keeps host and port
    // as typed: `[::1]:9001` gives `::1` and `[::1]:9001`. A missing port becomes "80" in the
    // second field but is not added to the third. A typed path ends up in front of `/api/ws`.
    const Case cases[] = {
        {"10.0.0.5:8080", {"10.0.0.5", "8080", "10.0.0.5:8080", "/api/ws"}},
        {"10.0.0.5", {"10.0.0.5", "80", "10.0.0.5", "/api/ws"}},
        {"dhd-core.local", {"dhd-core.local", "80", "dhd-core.local", "/api/ws"}},
        {"[::1]:9001", {"::1", "9001", "[::1]:9001", "/api/ws"}},
        {"[fe80::1]", {"fe80::1", "80", "[fe80::1]", "/api/ws"}},
        {"host:65535", {"host", "65535", "host:65535", "/api/ws"}},
        {"host/extra", {"host", "80", "host", "/extra/api/ws"}},
    };
    for (const Case& c : cases) {
        const ParsedTarget parsed = parse_ws_url(ws_url(c.addr));
        // Has to stop the test on failure, because the next line dereferences the optional.
        ASSERT_TRUE(parsed.target.has_value()) << c.addr << ": " << parsed.error;
        EXPECT_EQ(*parsed.target, c.target) << c.addr;
    }
}

TEST(DhdAddress, RefusesWhatIsNoUsableAddress) {
    struct Case {
        const char* addr;
        const char* error;
    };
    // Ports run from 1 to 65535. An IPv6 address without brackets fails on its port, since its
    // colons are read as the port separator. The line break case also contains a colon, yet
    // reports the character, so that check takes precedence over the port.
    const Case cases[] = {
        {"", "empty host name"},
        {":8080", "empty host name"},
        {"host:", "invalid port"},
        {"host:abc", "invalid port"},
        {"host:0", "invalid port"},
        {"host:65536", "invalid port"},
        {"host:123456", "invalid port"},
        {"fe80::1", "invalid port"},
        {"[::1", "invalid IPv6 address"},
        {"[::1]x", "invalid IPv6 address"},
        {"user:pw@host", "addresses with user information are not supported"},
        {"host\r\nX-Injected: 1", "invalid character in address"},
        {"ho st", "invalid character in address"},
    };
    for (const Case& c : cases) {
        const ParsedTarget parsed = parse_ws_url(ws_url(c.addr));
        EXPECT_FALSE(parsed.target.has_value()) << c.addr;
        EXPECT_EQ(parsed.error, c.error) << c.addr;
    }
    EXPECT_EQ(parse_ws_url("wss://host/api/ws").error, "encrypted addresses are not supported");
    EXPECT_EQ(parse_ws_url("ftp://host/").error, "not a ws:// address");
}

TEST(DhdAddress, FollowsRedirectsOnlyToTheSameHostAndPort) {
    const WsTarget from{"127.0.0.1", "8080", "127.0.0.1:8080", "/api/ws"};
    struct Case {
        const char* location;
        const char* path;  // nullptr: refused
        const char* error;
    };
    // Hosts are compared as text, so `localhost` does not match 127.0.0.1. A location without a
    // port means port 80, which differs from 8080 here. `http` counts as `ws`, the query is kept
    // and the fragment dropped. A location starting with `//` names a host, so it must not pass as
    // a path.
    const Case cases[] = {
        {"/hop/1", "/hop/1", ""},
        {"/api/ws?x=1#frag", "/api/ws?x=1", ""},
        {"ws://127.0.0.1:8080/next", "/next", ""},
        {"http://127.0.0.1:8080/next", "/next", ""},
        {"WS://127.0.0.1:8080/next", "/next", ""},
        {"ws://localhost:8080/api/ws", nullptr, "redirect to another host refused"},
        {"ws://127.0.0.1:8081/api/ws", nullptr, "redirect to another host refused"},
        {"ws://127.0.0.1/api/ws", nullptr, "redirect to another host refused"},
        {"ws://evil.example:8080/api/ws", nullptr, "redirect to another host refused"},
        {"//evil.example/api/ws", nullptr, "unsupported redirect location"},
        {"next", nullptr, "unsupported redirect location"},
        {"", nullptr, "redirect without a location"},
        {"wss://127.0.0.1:8080/api/ws", nullptr, "redirect refused: encrypted addresses are not supported"},
        {"/a b", nullptr, "invalid character in redirect location"},
    };
    for (const Case& c : cases) {
        const ParsedTarget next = redirect_target(from, c.location);
        if (c.path == nullptr) {
            EXPECT_FALSE(next.target.has_value()) << c.location;
            EXPECT_EQ(next.error, c.error) << c.location;
            continue;
        }
        ASSERT_TRUE(next.target.has_value()) << c.location << ": " << next.error;
        EXPECT_EQ(next.target->path, c.path) << c.location;
        EXPECT_EQ(next.target->host, "127.0.0.1");
        EXPECT_EQ(next.target->port, "8080");
    }
    // The target spells out port 80 and the location leaves it out, so the two match only once the
    // default is filled in.
    const WsTarget default_port{"core", "80", "core", "/api/ws"};
    EXPECT_TRUE(redirect_target(default_port, "ws://CORE:80/x").target.has_value())
        << "host names compare without case, and port 80 is the default";
}

}  // namespace
}  // namespace dhd
