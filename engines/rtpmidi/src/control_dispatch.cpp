#include <variant>

#include "rtpmidi/control_message.h"
#include "rtpmidi/session.h"

namespace rtpmidi {

namespace {

constexpr std::size_t kNone = AppleMIDISession::kMaxParticipants;

}  // namespace

void AppleMIDISession::handle_control(PortKind socket, std::span<const std::uint8_t> datagram,
                                      const Endpoint& from) {
    const auto parsed = parse_control_message(datagram);
    if (!parsed) {
        count_malformed_control();
        return;
    }
    if (const auto* sync = std::get_if<SyncMessage>(&*parsed)) {
        on_synchronization(*sync, from);
        return;
    }
    const auto* message = std::get_if<SessionMessage>(&*parsed);
    if (message == nullptr) {
        return;  // receiver feedback: the journal is never cut back, so it is not needed
    }
    const EventContext context{clock_.millis(), from, message};
    switch (message->command) {
        case ControlCommand::Invitation:
            on_invitation(socket, *message, context);
            return;
        case ControlCommand::InvitationAccepted:
            on_invitation_accepted(socket, *message, context);
            return;
        case ControlCommand::InvitationRejected: {
            const std::size_t i = find_by_token(message->token, from.address);
            if (i != kNone) {
                step(i, ParticipantEvent::Rejected, context);
            }
            return;
        }
        case ControlCommand::EndSession: {
            const std::size_t i = find_by_ssrc(message->ssrc, from.address);
            if (i != kNone) {
                step(i, ParticipantEvent::EndSession, context);
            }
            return;
        }
        default:
            return;
    }
}

void AppleMIDISession::count_malformed_control() {
    ++malformedControl_;
    if (malformedReports_.admit(clock_.millis())) {
        raise(0, Exception::UnexpectedParseException);
    }
}

// Clock rounds change no state: they answer and keep the connection alive.
void AppleMIDISession::on_synchronization(const SyncMessage& sync, const Endpoint& from) {
    const auto now = clock_.millis();
    const std::size_t i = find_by_ssrc(sync.ssrc, from.address);
    if (i == kNone || sync.count > 2) {
        return;
    }
    if (sync.count == 0) {
        send_sync(i, 1, {sync.timestamps[0], clock_ticks(), 0});
    } else if (sync.count == 1) {
        send_sync(i, 2, {sync.timestamps[0], sync.timestamps[1], clock_ticks()});
    }
    participants_[i].last_sync_received = now;
}

void AppleMIDISession::on_invitation(PortKind socket, const SessionMessage& message,
                                     const EventContext& context) {
    if (message.ssrc == 0 || message.ssrc == ssrc_) {
        return;
    }
    const auto& from = context.from;
    std::size_t i = find_by_ssrc(message.ssrc, from.address);
    if (i != kNone && socket == PortKind::Data) {
        step(i, ParticipantEvent::DataInvitation, context);
        return;
    }
    // A control invitation from a known SSRC, or from the address and port of a
    // participant that started over with a new one, takes that participant anew.
    if (i == kNone) {
        i = find_by_endpoint(from.address, from.port);
    }
    if (i == kNone) {
        i = first_idle();
    }
    if (i == kNone) {
        send(PortKind::Control, from,
             encode_session_message(ControlCommand::InvitationRejected, message.token, ssrc_));
        return;
    }
    step(i, ParticipantEvent::Invited, context);
}

// An answer counts only on the socket its invitation left from: a peer that
// answers one control invitation twice must not have its second answer taken
// for the data port's, or every clock round and all MIDI would go to its
// control port. A repeated answer, or one that crossed our repeated invitation,
// is what a healthy peer sends: it changes nothing and is not reported.
void AppleMIDISession::on_invitation_accepted(PortKind socket, const SessionMessage& message,
                                              const EventContext& context) {
    const std::size_t i = find_by_token(message.token, context.from.address);
    if (i == kNone || message.ssrc == 0 || message.ssrc == ssrc_) {
        return;
    }
    if (socket == PortKind::Control) {
        step(i, ParticipantEvent::AcceptedOnControl, context);
    } else if (message.ssrc == participants_[i].ssrc) {
        step(i, ParticipantEvent::AcceptedOnData, context);
    }
}

}  // namespace rtpmidi
