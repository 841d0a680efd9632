/*
 * Splits an address text into host and port. The result starts as the whole text with port 9000,
 * and only a valid port after a recognised separator replaces both fields; otherwise the text
 * stays the host and no error is reported.
 */
#include <algorithm>
#include <limits>

#include "emberplus/ember_client.h"

namespace emberplus {

namespace {
// A decimal TCP port, 0 to 65535; anything else (empty, non-digits, too large) is invalid.
std::optional<std::uint16_t> parse_port(const std::string& text) {
    // Ten digits at most keep the sum far inside 64 bits before the range check.
    if (text.empty() || text.size() > 10) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    if (value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}
}  // namespace

net::SocketAddress parse_address(const std::string& text) {
    net::SocketAddress address{text, 9000};
    const auto colons = std::count(text.begin(), text.end(), ':');
    if (colons == 0) {
        return address;
    }
    if (colons == 1) {
        const auto at = text.find(':');
        if (auto port = parse_port(text.substr(at + 1))) {
            address.host = text.substr(0, at);
            address.port = *port;
        }
        return address;
    }
    // With several colons only the bracketed form can name a port: "[::1]:9001" gives host "::1"
    // and port 9001, while a bare "::1" stays whole.
    const auto close = text.find(']');
    if (!text.empty() && text[0] == '[' && close != std::string::npos && close + 1 < text.size() &&
        text[close + 1] == ':') {
        if (auto port = parse_port(text.substr(close + 2))) {
            address.host = text.substr(1, close - 1);
            address.port = *port;
        }
    }
    return address;
}

}  // namespace emberplus
