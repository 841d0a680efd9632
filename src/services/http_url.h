#pragma once
// What one GET needs from an http(s) address, and the exact request text sent for it.
// Pure functions; safe from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace services::http {

struct Target {
    bool secure = false;
    std::string host;  // as written: no brackets removed, no case folding
    std::uint16_t port = 0;
    std::string path;  // from the first "/", query included; "/" when there is none
};

// Splits "http://" or "https://" (lower case, byte-exact) addresses.  Nothing for any other scheme,
// an empty host, or an address holding a space, a control byte or DEL anywhere (such an address
// could smuggle header lines into the request).  An unreadable port falls back to the scheme's.
[[nodiscard]] std::optional<Target> split_url(std::string_view url);

// "GET <path> HTTP/1.0", Host (without port), User-Agent and Connection lines, each ended by CR LF,
// then the empty line.
[[nodiscard]] std::string request_text(const Target& target);

}  // namespace services::http
