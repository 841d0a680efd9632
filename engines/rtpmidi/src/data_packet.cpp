/*
 * Reads and writes the framing of RTP MIDI packets: the fixed RTP header, then a command section
 * whose first byte holds flags and a length, then an optional journal. The parsing functions only
 * describe what they find and copy no MIDI bytes. The builder writes the short length form when it
 * fits and keeps a reused buffer's capacity.
 */
#include "rtpmidi/data_packet.h"

#include "rtpmidi/bytes.h"

namespace rtpmidi {

std::optional<RtpHeader> parse_rtp_header(std::span<const std::uint8_t> packet) {
    // Version must be 2; the mask leaves the marker bit out of the payload type comparison.
    if (packet.size() < kRtpHeaderLength || (packet[0] >> 6) != 2 || (packet[1] & 0x7F) != kRtpPayloadType) {
        return std::nullopt;
    }
    return RtpHeader{detail::load_u16be(packet, 2), detail::load_u32be(packet, 4),
                     detail::load_u32be(packet, 8)};
}

std::optional<CommandSection> locate_command_section(std::span<const std::uint8_t> payload) {
    if (payload.empty()) {
        return std::nullopt;
    }
    CommandSection section;
    const std::uint8_t first = payload[0];
    section.z = (first & 0x20) != 0;
    section.p = (first & 0x10) != 0;
    if ((first & 0x80) != 0) {
        if (payload.size() < 2) {
            return std::nullopt;
        }
        // Twelve-bit length: bytes 0x81 0x05 give 0x105, or 261.
        section.length = (static_cast<std::size_t>(first & 0x0F) << 8) | payload[1];
        section.header_length = 2;
    } else {
        section.length = first & 0x0F;
        section.header_length = 1;
    }
    section.complete = payload.size() >= section.header_length + section.length;
    // A journal starts after the last command byte, so its flag counts only when the whole section
    // is there.
    section.j = section.complete && (first & 0x40) != 0;
    return section;
}

std::vector<std::uint8_t> build_rtp_midi_packet(const RtpHeader& header,
                                                std::span<const std::uint8_t> message,
                                                std::span<const std::uint8_t> journal) {
    std::vector<std::uint8_t> out;
    build_rtp_midi_packet(header, message, journal, out);
    return out;
}

void build_rtp_midi_packet(const RtpHeader& header, std::span<const std::uint8_t> message,
                           std::span<const std::uint8_t> journal, std::vector<std::uint8_t>& out) {
    out.clear();
    out.reserve(kRtpHeaderLength + 2 + message.size() + journal.size());
    out.push_back(0x80);
    out.push_back(kRtpPayloadType);
    detail::push_u16be(out, header.sequence);
    detail::push_u32be(out, header.timestamp);
    detail::push_u32be(out, header.ssrc);
    const std::uint8_t j = journal.empty() ? 0x00 : 0x40;
    const std::size_t len = message.size();
    // Four bits hold 0 to 15; the long form has twelve, so message must not exceed 4095 bytes.
    if (len <= 15) {
        out.push_back(static_cast<std::uint8_t>(j | len));
    } else {
        out.push_back(static_cast<std::uint8_t>(0x80 | j | (len >> 8)));
        out.push_back(static_cast<std::uint8_t>(len & 0xFF));
    }
    out.insert(out.end(), message.begin(), message.end());
    out.insert(out.end(), journal.begin(), journal.end());
}

}  // namespace rtpmidi
