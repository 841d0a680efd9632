#pragma once
// One remote peer of a session and the endpoint types the session speaks in.

#include <cstdint>
#include <string>

#include "rtpmidi/command_section.h"

namespace rtpmidi {

enum class PortKind : std::uint8_t { Control = 0, Data = 1 };

// An IPv4 address (host byte order) and a UDP port.
struct Endpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// The numbers leave room for the states of a responder that waits before it
// answers each invitation (1, 2) and of an ending in stages (7); this session
// answers at once and ends in one step, so it never takes them.
enum class ParticipantState : std::uint8_t {
    Idle = 0,
    AwaitingDataInvitation = 3,
    InvitingControl = 4,
    InvitingData = 5,
    Connected = 6,
    ReconnectPending = 8,
};

struct Participant {
    bool initiator = false;
    ParticipantState state = ParticipantState::Idle;
    std::uint32_t ssrc = 0;
    std::uint32_t address = 0;
    std::uint16_t control_port = 0;
    std::uint16_t data_port = 0;
    std::uint32_t initiator_token = 0;
    std::uint16_t sequence_number = 0;
    std::uint16_t received_sequence_number = 0;
    std::uint64_t last_sync_received = 0;
    std::uint64_t last_sync_sent = 0;
    std::uint64_t last_feedback_sent = 0;
    bool feedback_sent = false;
    std::uint8_t invitation_attempts = 0;
    std::uint64_t last_invitation_sent = 0;
    bool reconnect = false;
    std::uint64_t next_reconnect = 0;
    std::string name;
    MidiStreamState stream;

    [[nodiscard]] bool in_use() const { return state != ParticipantState::Idle; }
};

}  // namespace rtpmidi
