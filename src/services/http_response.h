#pragma once
// Reading a raw HTTP response as the client keeps it: the status code of the first line and every
// byte after the first empty line.  No header is interpreted.  Pure; safe from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace services::http {

struct Response {
    std::uint16_t status = 0;
    std::string body;  // raw bytes
};

// Nothing without a CR LF CR LF, or when the first line's second field is not an unsigned
// decimal 16-bit number.  The protocol field and the reason phrase are not checked.
// Takes the buffer so that a large body is moved, not copied.
[[nodiscard]] std::optional<Response> parse_response(std::string raw);

}  // namespace services::http
