/*
 * Builds escaped S101 frames in the form that S101Decoder reads back. StreamEncoder writes the
 * start byte on construction, append checksums and escapes the content, and finish adds the CRC
 * and the end byte and leaves the encoder ready for another frame.
 */
#include "emberplus/s101.h"

namespace emberplus::s101 {

StreamEncoder::StreamEncoder() {
    out_.push_back(kBof);
}

void StreamEncoder::put_escaped(std::uint8_t byte) {
    if (byte >= kInvalid) {
        out_.push_back(kEscape);
        out_.push_back(static_cast<std::uint8_t>(byte ^ kXor));
    } else {
        out_.push_back(byte);
    }
}

void StreamEncoder::append(std::uint8_t byte) {
    // The CRC takes the byte before escaping, as the decoder takes it after unescaping.
    crc_ = crc16_update(crc_, byte);
    put_escaped(byte);
}

void StreamEncoder::append(std::span<const std::uint8_t> bytes) {
    out_.reserve(out_.size() + bytes.size() + bytes.size() / 8 + 4);
    for (std::uint8_t b : bytes) {
        append(b);
    }
}

std::vector<std::uint8_t> StreamEncoder::finish() {
    const auto crc = static_cast<std::uint16_t>(~crc_);
    // The low byte goes first, which the decoder's residue check relies on; CRC bytes can need
    // escaping like any other.
    put_escaped(static_cast<std::uint8_t>(crc & 0xFF));
    put_escaped(static_cast<std::uint8_t>(crc >> 8));
    out_.push_back(kEof);
    std::vector<std::uint8_t> frame = std::move(out_);
    // A moved-from vector has no specified content, so it is cleared before the next start byte
    // goes in.
    out_.clear();
    out_.push_back(kBof);
    crc_ = 0xFFFF;
    return frame;
}

std::vector<std::uint8_t> wrap_in_s101(std::span<const std::uint8_t> payload) {
    StreamEncoder encoder;
    const std::uint8_t header[] = {kSlot,
                                   kMessageEmber,
                                   kCommandEmber,
                                   kVersion,
                                   kFlagsSinglePacket,
                                   kDtdGlow,
                                   0x02,
                                   static_cast<std::uint8_t>(kGlowDtdVersion & 0xFF),
                                   static_cast<std::uint8_t>(kGlowDtdVersion >> 8)};
    encoder.append(header);
    encoder.append(payload);
    return encoder.finish();
}

std::vector<std::uint8_t> keep_alive_frame(std::uint8_t command) {
    StreamEncoder encoder;
    const std::uint8_t header[] = {kSlot, kMessageEmber, command, kVersion};
    encoder.append(header);
    return encoder.finish();
}

}  // namespace emberplus::s101
