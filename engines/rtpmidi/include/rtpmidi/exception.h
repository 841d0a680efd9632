#pragma once
// Kinds of failure a session reports through its exception handler, with the
// SSRC concerned. Values are fixed: the slot table maps them to code words.

#include <cstdint>
#include <string_view>

namespace rtpmidi {

enum class Exception : std::uint8_t {
    BufferFullException = 0,
    ParseException = 1,
    UnexpectedParseException = 2,
    TooManyParticipantsException = 3,
    NotAcceptingAnyone = 4,
    UnexpectedInviteException = 5,
    ParticipantNotFoundException = 6,
    ListenerTimeOutException = 7,
    MaxAttemptsException = 8,
    NoResponseFromConnectionRequestException = 9,
    SendPacketsDropped = 10,
    ReceivedPacketsDropped = 11,
    UdpBeginPacketFailed = 12,
};

// The kind's own name, or "Unknown" for a value above 12.
[[nodiscard]] std::string_view exception_name(Exception kind);

}  // namespace rtpmidi
