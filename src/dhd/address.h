#pragma once
// Where a DHD session connects: the WebSocket address built from what the user typed, read the way
// the client reads it, and the one rule for following a redirect.  Pure functions.
#include <optional>
#include <string>
#include <string_view>

namespace dhd {

inline constexpr int MAX_REDIRECTS = 3;

struct WsTarget {
    std::string host;         // for the name lookup (an IPv6 address without its brackets)
    std::string port;         // decimal, "80" when the address gives none
    std::string host_header;  // the address's authority as written, for the Host header
    std::string path;         // request target, "/api/ws" unless a redirect says otherwise

    bool operator==(const WsTarget&) const = default;
};

// A target, or the description of why the text is no address the client can use.
struct ParsedTarget {
    std::optional<WsTarget> target;
    std::string error;
};

// "ws://" + addr + "/api/ws", with addr unchanged.
[[nodiscard]] std::string ws_url(std::string_view addr);

// Reads a plain "ws://" address (and "http://", which a redirect may name for the same thing).
[[nodiscard]] ParsedTarget parse_ws_url(std::string_view url);

// Where a redirect from `from` with this Location leads.  Only the same host and port are followed:
// a redirect elsewhere, or to an encrypted address, is refused with its description.
[[nodiscard]] ParsedTarget redirect_target(const WsTarget& from, std::string_view location);

}  // namespace dhd
