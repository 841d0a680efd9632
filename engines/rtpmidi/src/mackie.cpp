/*
 * Answers device queries that open with the bytes 00 00 66 14 according to their fifth byte, and
 * packs a signed bend value into a three-byte message.
 */
#include "rtpmidi/mackie.h"

namespace rtpmidi::mackie {

std::span<const std::uint8_t> device_answer(std::span<const std::uint8_t> data) {
    if (data.size() < 5 || data[0] != 0x00 || data[1] != 0x00 || data[2] != 0x66 || data[3] != 0x14) {
        return {};
    }
    switch (data[4]) {
        case 0x00:
        case 0x01:
            return kHostConnectionReply;
        case 0x13:
            return kVersionReply;
        case 0x02:
            return kConnectionConfirmation;
        default:
            return {};
    }
}

std::array<std::uint8_t, 3> pitch_bend_bytes(std::uint8_t channel, std::int16_t value) {
    // Adding 8192 leaves the low seven bits alone, so 0 becomes 00 40.
    return {status(0xE0, channel), static_cast<std::uint8_t>(value & 0x7F),
            static_cast<std::uint8_t>(((value + 8192) >> 7) & 0x7F)};
}

}  // namespace rtpmidi::mackie
