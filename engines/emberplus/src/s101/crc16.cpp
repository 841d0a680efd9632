/*
 * Computes the 16-bit CRC of S101 frames from a table built at compile time, either one byte at a
 * time through crc16_update, whose caller keeps the running value, or over a whole span through
 * crc16.
 */
#include <array>

#include "emberplus/s101.h"

namespace emberplus::s101 {

namespace {
constexpr std::array<std::uint16_t, 256> make_table() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit) {
            // Bits leave at the low end, which is why crc16_update picks its table entry by the
            // low byte.
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0x8408)
                            : static_cast<std::uint16_t>(crc >> 1);
        }
        table[i] = crc;
    }
    return table;
}
constexpr auto kTable = make_table();
}  // namespace

std::uint16_t crc16_update(std::uint16_t crc, std::uint8_t byte) {
    return static_cast<std::uint16_t>((crc >> 8) ^ kTable[(crc ^ byte) & 0xFF]);
}

std::uint16_t crc16(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t b : bytes) {
        crc = crc16_update(crc, b);
    }
    return static_cast<std::uint16_t>(~crc);
}

}  // namespace emberplus::s101
