#include "numbers/decimal.h"

namespace numbers {

std::optional<std::uint64_t> read_decimal(std::string_view text, std::uint64_t largest) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (digit > largest || value > (largest - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::uint16_t> read_u16(std::string_view text) {
    const auto value = read_decimal(text, std::numeric_limits<std::uint16_t>::max());
    if (!value)
        return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

}  // namespace numbers
