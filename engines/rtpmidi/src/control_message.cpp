/*
 * Translates control datagrams between bytes and message structs. parse_control_message checks the
 * signature, then picks one of three layouts by command: receiver feedback, clock synchronization,
 * or the session messages that share a header. The three encoders write the same layouts back
 * through the big-endian helpers. Nothing keeps state, so the calls can come in any order, and a
 * datagram that fits no layout yields nullopt instead of a partly filled message.
 */
#include "rtpmidi/control_message.h"

#include <algorithm>

#include "rtpmidi/bytes.h"

namespace rtpmidi {

using detail::load_u16be;
using detail::load_u32be;
using detail::load_u64be;
using detail::push_u16be;
using detail::push_u32be;
using detail::push_u64be;

namespace {

constexpr std::size_t kSessionHeader = 8;  // signature, command, version
// 2 signature, 2 command, 4 SSRC, 1 count, 3 padding and 3 timestamps of 8 bytes make 36.
constexpr std::size_t kSyncLength = 36;
constexpr std::size_t kFeedbackLength = 12;

bool is_session_command(std::uint16_t command) {
    switch (static_cast<ControlCommand>(command)) {
        case ControlCommand::Invitation:
        case ControlCommand::InvitationAccepted:
        case ControlCommand::InvitationRejected:
        case ControlCommand::EndSession:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Cuts at the first NUL, then to kMaxNameLength bytes. Both parser and encoder go through it, so a
// name obeys the same limit in either direction.
std::string clip_name(std::string_view name) {
    const auto nul = name.find('\0');
    if (nul != std::string_view::npos) {
        name = name.substr(0, nul);
    }
    std::size_t length = std::min(name.size(), kMaxNameLength);
    if (length < name.size()) {
        // Never split a UTF-8 sequence: back off over continuation bytes.
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) {
            --length;
        }
    }
    return std::string(name.substr(0, length));
}

bool has_control_signature(std::span<const std::uint8_t> datagram) {
    return datagram.size() >= 2 && datagram[0] == 0xFF && datagram[1] == 0xFF;
}

std::optional<ControlMessage> parse_control_message(std::span<const std::uint8_t> d) {
    if (d.size() < 4 || !has_control_signature(d)) {
        return std::nullopt;
    }
    const auto command = load_u16be(d, 2);
    if (command == static_cast<std::uint16_t>(ControlCommand::ReceiverFeedback)) {
        // The last two bytes are padding that is never read, so a 10-byte message without them is
        // accepted.
        if (d.size() < kFeedbackLength - 2) {
            return std::nullopt;
        }
        return FeedbackMessage{load_u32be(d, 4), load_u16be(d, 8)};
    }
    if (command == static_cast<std::uint16_t>(ControlCommand::Synchronization)) {
        if (d.size() < kSyncLength) {
            return std::nullopt;
        }
        SyncMessage sync;
        sync.ssrc = load_u32be(d, 4);
        sync.count = d[8];
        for (std::size_t i = 0; i < 3; ++i) {
            // Timestamps start at 12, after the count at 8 and its three padding bytes: offsets
            // 12, 20 and 28.
            sync.timestamps[i] = load_u64be(d, 12 + 8 * i);
        }
        return sync;
    }
    // Token and SSRC must be present, 16 bytes in all; the name may be empty or lack its NUL.
    if (d.size() < kSessionHeader + 8 || load_u32be(d, 4) != kProtocolVersion ||
        !is_session_command(command)) {
        return std::nullopt;
    }
    SessionMessage message;
    message.command = static_cast<ControlCommand>(command);
    message.token = load_u32be(d, 8);
    message.ssrc = load_u32be(d, 12);
    const auto name_bytes = d.subspan(16);
    message.name =
        clip_name(std::string_view(reinterpret_cast<const char*>(name_bytes.data()), name_bytes.size()));
    return message;
}

std::vector<std::uint8_t> encode_session_message(ControlCommand command, std::uint32_t token,
                                                 std::uint32_t ssrc, std::string_view name) {
    std::vector<std::uint8_t> out;
    // 16 fixed bytes plus the NUL; the unclipped name length is an upper bound.
    out.reserve(17 + name.size());
    push_u16be(out, 0xFFFF);
    push_u16be(out, static_cast<std::uint16_t>(command));
    push_u32be(out, kProtocolVersion);
    push_u32be(out, token);
    push_u32be(out, ssrc);
    // Only these two commands carry a name; a rejection or an end of session stops after the SSRC,
    // at 16 bytes.
    if (command == ControlCommand::Invitation || command == ControlCommand::InvitationAccepted) {
        const auto clipped = clip_name(name);
        out.insert(out.end(), clipped.begin(), clipped.end());
        out.push_back(0);
    }
    return out;
}

std::vector<std::uint8_t> encode_sync(const SyncMessage& message) {
    std::vector<std::uint8_t> out;
    out.reserve(kSyncLength);
    push_u16be(out, 0xFFFF);
    push_u16be(out, static_cast<std::uint16_t>(ControlCommand::Synchronization));
    push_u32be(out, message.ssrc);
    out.push_back(message.count);
    out.insert(out.end(), 3, 0);
    for (const auto ts : message.timestamps) {
        push_u64be(out, ts);
    }
    return out;
}

std::vector<std::uint8_t> encode_feedback(const FeedbackMessage& message) {
    std::vector<std::uint8_t> out;
    out.reserve(kFeedbackLength);
    push_u16be(out, 0xFFFF);
    push_u16be(out, static_cast<std::uint16_t>(ControlCommand::ReceiverFeedback));
    push_u32be(out, message.ssrc);
    push_u16be(out, message.sequence);
    out.insert(out.end(), 2, 0);
    return out;
}

}  // namespace rtpmidi
