#pragma once
// What an emulated Mackie Control main unit says of itself: the host connection
// query it sends when a workstation connects, the fixed answers to the
// workstation's device queries, and the plain MIDI bytes of received messages.
// Pure functions and constants.

#include <array>
#include <cstdint>
#include <span>

namespace rtpmidi::mackie {

// F0 00 00 66 14 01, serial number, challenge, F7.
inline constexpr std::array<std::uint8_t, 18> kHostConnectionQuery = {
    0xF0, 0x00, 0x00, 0x66, 0x14, 0x01, 'T', 'V', 'L', 'S', '0', '0', '1', 0x01, 0x02, 0x03, 0x04, 0xF7};
// F0 00 00 66 14 02, the same serial number, response bytes, F7.
inline constexpr std::array<std::uint8_t, 18> kHostConnectionReply = {
    0xF0, 0x00, 0x00, 0x66, 0x14, 0x02, 'T', 'V', 'L', 'S', '0', '0', '1', 0x5A, 0x27, 0x11, 0x63, 0xF7};
inline constexpr std::array<std::uint8_t, 7> kConnectionConfirmation = {0xF0, 0x00, 0x00, 0x66,
                                                                        0x14, 0x03, 0xF7};
inline constexpr std::array<std::uint8_t, 11> kVersionReply = {0xF0, 0x00, 0x00, 0x66, 0x14, 0x14,
                                                               '1',  '.',  '0',  '0',  0xF7};

// The answer to a SysEx message (data without F0 and F7), empty when none is due:
// only the main unit's device id 0x14 is answered.
[[nodiscard]] std::span<const std::uint8_t> device_answer(std::span<const std::uint8_t> data);

// Status byte of a channel message kind (0x80 to 0xE0) on channel 1 to 16.
[[nodiscard]] constexpr std::uint8_t status(std::uint8_t kind, std::uint8_t channel) {
    return static_cast<std::uint8_t>(kind | ((channel - 1) & 0x0F));
}

// Pitch bend (-8192 to 8191) as the three bytes of the wire message.
[[nodiscard]] std::array<std::uint8_t, 3> pitch_bend_bytes(std::uint8_t channel, std::int16_t value);

}  // namespace rtpmidi::mackie
