/*
 * Cuts a byte stream into S101 packets and counts the frames it has to drop. feed keeps its place
 * in state_ and content_, so a frame may be split across calls. Escaped frames are unescaped and
 * checksummed on the way and judged by emit_escaped at the end byte. Length-prefixed frames have
 * no checksum here and go to the handler once the announced bytes are in.
 */
#include "emberplus/s101.h"

namespace emberplus::s101 {

S101Decoder::S101Decoder(PacketHandler on_packet, std::size_t max_content)
    : on_packet_(std::move(on_packet)), max_content_(max_content) {}

void S101Decoder::emit_escaped() {
    // Overflow is tested first because content_ then lacks its tail, while crc_ still ran over
    // every byte and may match.
    if (overflowed_) {
        ++stats_.oversize;
    } else if (content_.size() < 2) {
        ++stats_.too_short;
    } else if (crc_ != kCrcResidue) {
        // The running CRC includes the two CRC bytes at the end, so an intact frame always leaves
        // the same residue.
        ++stats_.bad_crc;
    } else {
        ++stats_.packets;
        if (on_packet_) {
            // The span points into content_, which is cleared below, so it is valid only during
            // the call.
            on_packet_(std::span<const std::uint8_t>(content_.data(), content_.size() - 2));
        }
    }
    content_.clear();
    state_ = State::Outside;
}

void S101Decoder::feed(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t byte : bytes) {
        switch (state_) {
            case State::Outside:
                if (byte == kBof) {
                    state_ = State::Escaped;
                    content_.clear();
                    crc_ = 0xFFFF;
                    escape_pending_ = false;
                    overflowed_ = false;
                } else if (byte == kInvalid) {
                    state_ = State::LengthCount;
                }
                break;
            case State::Escaped:
                if (byte == kBof) {
                    // A start byte inside a frame means its end was lost: the partial content is
                    // dropped and a new frame begins here.
                    ++stats_.restarted;
                    content_.clear();
                    crc_ = 0xFFFF;
                    escape_pending_ = false;
                    overflowed_ = false;
                } else if (byte == kEof) {
                    if (escape_pending_) {
                        ++stats_.bad_escape;
                        content_.clear();
                        state_ = State::Outside;
                    } else {
                        emit_escaped();
                    }
                } else if (byte == kEscape) {
                    escape_pending_ = true;
                } else {
                    const auto value = static_cast<std::uint8_t>(escape_pending_ ? byte ^ kXor : byte);
                    escape_pending_ = false;
                    crc_ = crc16_update(crc_, value);
                    // The two extra bytes leave room for the CRC, which emit_escaped cuts off
                    // again.
                    if (content_.size() < max_content_ + 2) {
                        content_.push_back(value);
                    } else {
                        overflowed_ = true;
                    }
                }
                break;
            case State::LengthCount:
                length_bytes_left_ = byte & 0x07;
                announced_ = 0;
                content_.clear();
                state_ = length_bytes_left_ == 0 ? State::Outside : State::LengthBytes;
                break;
            case State::LengthBytes:
                // Big-endian: length bytes 01 04 announce 1 * 256 + 4 = 260 bytes.
                announced_ = (announced_ << 8) | byte;
                if (--length_bytes_left_ == 0) {
                    if (announced_ == 0) {
                        state_ = State::Outside;
                    } else if (announced_ > max_content_) {
                        ++stats_.oversize;
                        // The oversized content is still counted off, so that none of its bytes is
                        // taken for a frame start.
                        state_ = State::Skipping;
                    } else {
                        state_ = State::Plain;
                    }
                }
                break;
            case State::Plain:
                content_.push_back(byte);
                if (content_.size() == announced_) {
                    ++stats_.packets;
                    if (on_packet_) {
                        on_packet_(content_);
                    }
                    content_.clear();
                    state_ = State::Outside;
                }
                break;
            case State::Skipping:
                if (--announced_ == 0) {
                    state_ = State::Outside;
                }
                break;
        }
    }
}

}  // namespace emberplus::s101
