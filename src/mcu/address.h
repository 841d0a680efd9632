#pragma once
// Reading the address typed for an MCU surface: a host, optionally followed by ":" and a port.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mcu {

inline constexpr std::uint16_t DEFAULT_PORT = 5004;

struct McuAddress {
    std::string host;
    std::uint16_t port = DEFAULT_PORT;

    bool operator==(const McuAddress&) const = default;
};

// A remote control port: decimal digits, optionally after one "+".  Port 0 names no peer, and 65535
// leaves no data port above it (AppleMIDI uses control port + 1), so both are refused.
[[nodiscard]] std::optional<std::uint16_t> parse_port(std::string_view text);

// Splits at the last ":"; the host part is not checked here.  Without a ":" the port is 5004.
// Nothing when the port part is not a port by parse_port.
[[nodiscard]] std::optional<McuAddress> split_address(std::string_view addr);

}  // namespace mcu
