/*
 * Turns an exception kind into a printable name by using its numeric value as an index into a
 * fixed table.
 */
#include "rtpmidi/exception.h"

#include <array>

namespace rtpmidi {

std::string_view exception_name(Exception kind) {
    // Position is the only link to the enum, so both must keep the same order.
    static constexpr std::array<std::string_view, 13> names = {
        "BufferFullException",          "ParseException",
        "UnexpectedParseException",     "TooManyParticipantsException",
        "NotAcceptingAnyone",           "UnexpectedInviteException",
        "ParticipantNotFoundException", "ListenerTimeOutException",
        "MaxAttemptsException",         "NoResponseFromConnectionRequestException",
        "SendPacketsDropped",           "ReceivedPacketsDropped",
        "UdpBeginPacketFailed",
    };
    const auto index = static_cast<std::size_t>(kind);
    return index < names.size() ? names[index] : std::string_view{"Unknown"};
}

}  // namespace rtpmidi
