/*
 * Splits a typed address into host and port, refusing it when the port is unusable.
 */
#include "mcu/address.h"

#include "numbers/decimal.h"

namespace mcu {

std::optional<std::uint16_t> parse_port(std::string_view text) {
    const auto port = numbers::read_u16(text);
    if (!port || *port == 0 || *port == 65535)
        return std::nullopt;
    return port;
}

std::optional<McuAddress> split_address(std::string_view addr) {
    // "desk:5006" gives host "desk" and port 5006; with several colons, the earlier ones stay in
    // the host.
    const auto colon = addr.rfind(':');
    if (colon == std::string_view::npos)
        return McuAddress{std::string(addr), DEFAULT_PORT};
    const auto port = parse_port(addr.substr(colon + 1));
    if (!port)
        return std::nullopt;
    return McuAddress{std::string(addr.substr(0, colon)), *port};
}

}  // namespace mcu
