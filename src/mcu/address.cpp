#include "mcu/address.h"

namespace mcu {

std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535)
            return std::nullopt;
    }
    if (value == 0 || value == 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::optional<McuAddress> split_address(std::string_view addr) {
    const auto colon = addr.rfind(':');
    if (colon == std::string_view::npos)
        return McuAddress{std::string(addr), DEFAULT_PORT};
    const auto port = parse_port(addr.substr(colon + 1));
    if (!port)
        return std::nullopt;
    return McuAddress{std::string(addr.substr(0, colon)), *port};
}

}  // namespace mcu
