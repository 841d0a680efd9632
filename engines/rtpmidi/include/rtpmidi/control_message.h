#pragma once
// AppleMIDI control messages (IN, OK, NO, BY, CK, RS): encoding and decoding.
// Pure functions over bytes; no state, safe from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace rtpmidi {

enum class ControlCommand : std::uint16_t {
    Invitation = 0x494E,          // "IN"
    InvitationAccepted = 0x4F4B,  // "OK"
    InvitationRejected = 0x4E4F,  // "NO"
    EndSession = 0x4259,          // "BY"
    Synchronization = 0x434B,     // "CK"
    ReceiverFeedback = 0x5253,    // "RS"
};

inline constexpr std::uint32_t kProtocolVersion = 2;
inline constexpr std::size_t kMaxNameLength = 24;

// IN, OK, NO and BY.
struct SessionMessage {
    ControlCommand command{};
    std::uint32_t token = 0;
    std::uint32_t ssrc = 0;
    std::string name;  // at most 24 bytes, cut at the first NUL
};

struct SyncMessage {
    std::uint32_t ssrc = 0;
    std::uint8_t count = 0;
    std::array<std::uint64_t, 3> timestamps{};
};

struct FeedbackMessage {
    std::uint32_t ssrc = 0;
    std::uint16_t sequence = 0;
};

using ControlMessage = std::variant<SessionMessage, SyncMessage, FeedbackMessage>;

// True when a datagram carries the control signature 0xFF 0xFF.
[[nodiscard]] bool has_control_signature(std::span<const std::uint8_t> datagram);

// Decodes one control datagram; nothing for short, foreign, wrong-version or
// unknown messages (they are dropped without a report).
[[nodiscard]] std::optional<ControlMessage> parse_control_message(std::span<const std::uint8_t> datagram);

// IN and OK carry the name and one 0 byte; NO and BY carry no name.
[[nodiscard]] std::vector<std::uint8_t> encode_session_message(ControlCommand command, std::uint32_t token,
                                                               std::uint32_t ssrc,
                                                               std::string_view name = {});
[[nodiscard]] std::vector<std::uint8_t> encode_sync(const SyncMessage& message);
[[nodiscard]] std::vector<std::uint8_t> encode_feedback(const FeedbackMessage& message);

// The bytes of a name up to its first NUL, at most 24 of them.
[[nodiscard]] std::string clip_name(std::string_view name);

}  // namespace rtpmidi
