#pragma once
// RTP-MIDI packet framing: the 12-byte RTP header (payload type 97) and the
// MIDI command section header. Pure functions, safe from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace rtpmidi {

inline constexpr std::uint8_t kRtpPayloadType = 0x61;
inline constexpr std::size_t kRtpHeaderLength = 12;
// Longest MIDI list one packet carries (the command section's 12-bit LEN).
inline constexpr std::size_t kMaxCommandSection = 4095;

struct RtpHeader {
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0;
};

// The header, or nothing when the packet is short, not RTP version 2 or not
// payload type 97. The payload starts at byte 12.
[[nodiscard]] std::optional<RtpHeader> parse_rtp_header(std::span<const std::uint8_t> packet);

struct CommandSection {
    bool j = false;  // a journal follows the MIDI list
    bool z = false;  // the first command has a delta time
    bool p = false;  // running status carries over from the previous packet
    std::size_t header_length = 0;
    std::size_t length = 0;  // LEN
    bool complete = false;   // the payload holds the header and LEN bytes
};

// Nothing for an empty payload or a one-byte payload with the long header.
[[nodiscard]] std::optional<CommandSection> locate_command_section(std::span<const std::uint8_t> payload);

// One whole packet: header, command section header (J when journal is not
// empty), the message bytes as given, then the journal.
// Precondition: message.size() <= kMaxCommandSection.
[[nodiscard]] std::vector<std::uint8_t> build_rtp_midi_packet(const RtpHeader& header,
                                                              std::span<const std::uint8_t> message,
                                                              std::span<const std::uint8_t> journal);
// The same packet written over out, whose storage a sender keeps from packet to packet.
void build_rtp_midi_packet(const RtpHeader& header, std::span<const std::uint8_t> message,
                           std::span<const std::uint8_t> journal, std::vector<std::uint8_t>& out);

}  // namespace rtpmidi
