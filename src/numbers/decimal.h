#pragma once
// Unsigned decimal numbers as the program reads them from addresses, the site configuration and the
// update server's answers: decimal digits only, after at most one "+"; no spaces, no minus sign,
// no other base.  Leading zeros are allowed.  Pure functions; safe from any thread.
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace numbers {

// Nothing for an empty text, any other character, or a value above `largest`.
[[nodiscard]] std::optional<std::uint64_t> read_decimal(
    std::string_view text, std::uint64_t largest = std::numeric_limits<std::uint64_t>::max());

// A 16-bit number, 0 to 65535: a port or an HTTP status code.
[[nodiscard]] std::optional<std::uint16_t> read_u16(std::string_view text);

}  // namespace numbers
