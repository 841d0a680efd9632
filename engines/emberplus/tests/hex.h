#pragma once
// Byte fixtures written as hex text ("FE 00 0E"), and back.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace emberplus::test {

[[nodiscard]] std::vector<std::uint8_t> hex(std::string_view text);
[[nodiscard]] std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace emberplus::test
