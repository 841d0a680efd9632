/*
 * Appends unsigned integers to a byte vector and reads them back from a span, most significant
 * byte first. Wider helpers split a value into halves and hand them to the narrower ones, so the
 * byte order is settled in the 16-bit pair alone.
 */
#pragma once
// Big-endian field helpers shared by every wire format of the engine.
// Pure functions; callers check lengths before loading.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace rtpmidi::detail {

inline void push_u16be(std::vector<std::uint8_t>& out, std::uint16_t v) {
    // For 0x1234 this appends 0x12, then 0x34.
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

inline void push_u32be(std::vector<std::uint8_t>& out, std::uint32_t v) {
    push_u16be(out, static_cast<std::uint16_t>(v >> 16));
    push_u16be(out, static_cast<std::uint16_t>(v));
}

inline void push_u64be(std::vector<std::uint8_t>& out, std::uint64_t v) {
    push_u32be(out, static_cast<std::uint32_t>(v >> 32));
    push_u32be(out, static_cast<std::uint32_t>(v));
}

[[nodiscard]] inline std::uint16_t load_u16be(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

[[nodiscard]] inline std::uint32_t load_u32be(std::span<const std::uint8_t> b, std::size_t at) {
    return (static_cast<std::uint32_t>(load_u16be(b, at)) << 16) | load_u16be(b, at + 2);
}

[[nodiscard]] inline std::uint64_t load_u64be(std::span<const std::uint8_t> b, std::size_t at) {
    // Needs eight bytes from at. The upper half is widened first, since shifting a 32-bit value by
    // 32 is undefined.
    return (static_cast<std::uint64_t>(load_u32be(b, at)) << 32) | load_u32be(b, at + 4);
}

}  // namespace rtpmidi::detail
