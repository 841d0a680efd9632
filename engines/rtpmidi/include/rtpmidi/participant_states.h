#pragma once
// The participant state machine: which state follows an event and what the
// session does on the way, as one pure rule. The session finds the participant
// an event concerns, turns datagrams, calls and due timers into events, and
// carries out the actions in order. Pure; any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "rtpmidi/participant.h"

namespace rtpmidi {

enum class ParticipantEvent : std::uint8_t {
    Invite,                 // send_invite named this participant's peer
    AcceptedOnControl,      // OK with the participant's token on the control socket
    AcceptedOnData,         // OK with the participant's token and SSRC on the data socket
    Rejected,               // NO with the participant's token
    Invited,                // IN that (re)starts the participant as a responder
    DataInvitation,         // IN with the participant's SSRC on the data socket
    EndSession,             // BY with the participant's SSRC
    EndAll,                 // send_end_session_to_all
    InvitationDue,          // an invitation went unanswered for a second, attempts are left
    InvitationsExhausted,   // an invitation went unanswered for a second, none are left
    ReconnectDue,           // the wait before inviting again is over
    DataInvitationOverdue,  // a responder's peer never sent its data invitation
    SyncDue,                // an initiator's next clock round is due
    SyncLost,               // no clock round from the peer for too long
};

enum class ParticipantAction : std::uint8_t {
    SendEndSession,        // BY to the peer's control port
    ReportDisconnected,    // on_disconnected with the peer's SSRC as it was before the event
    Reset,                 // free the slot
    ReconnectLater,        // free the slot but keep the peer's address, to invite it again later
    TakeInvitedPeer,       // free the slot and take the peer named by send_invite, as initiator
    TakeInviter,           // free the slot and take the peer of the IN, as responder
    NewToken,              // a fresh initiator token
    ResetAttempts,         // the next invitation is the first of its phase
    LearnPeer,             // the peer's SSRC and name from its OK
    TakeDataPort,          // the peer's data port from the datagram's source; its clock counts from now
    InviteControl,         // IN to the peer's control port
    InviteData,            // IN to the peer's data port
    AcceptOnControl,       // OK from the control socket to the datagram's source
    AcceptOnData,          // OK from the data socket to the datagram's source
    StartSync,             // CK with count 0
    ReportConnected,       // on_connected
    RaiseNoResponse,       // NoResponseFromConnectionRequestException
    RaiseListenerTimeOut,  // ListenerTimeOutException
};

// A short ordered list of actions; no allocation.
class ParticipantActions {
  public:
    static constexpr std::size_t kCapacity = 4;

    constexpr ParticipantActions() = default;
    constexpr ParticipantActions(std::initializer_list<ParticipantAction> actions) {
        for (const auto a : actions) {
            items_[size_++] = a;
        }
    }

    // This list with one more action at its end.
    [[nodiscard]] constexpr ParticipantActions then(ParticipantAction action) const {
        ParticipantActions longer = *this;
        longer.items_[longer.size_++] = action;
        return longer;
    }

    [[nodiscard]] constexpr const ParticipantAction* begin() const { return items_.data(); }
    [[nodiscard]] constexpr const ParticipantAction* end() const { return items_.data() + size_; }
    [[nodiscard]] constexpr std::size_t size() const { return size_; }

    friend constexpr bool operator==(const ParticipantActions& a, const ParticipantActions& b) {
        if (a.size_ != b.size_) {
            return false;
        }
        for (std::size_t i = 0; i < a.size_; ++i) {
            if (a.items_[i] != b.items_[i]) {
                return false;
            }
        }
        return true;
    }

  private:
    std::array<ParticipantAction, kCapacity> items_{};
    std::size_t size_ = 0;
};

// Who invited whom, and whether a peer that goes away is invited again.
struct ParticipantRole {
    bool initiator = false;
    bool reconnect = false;
};

// `leave` runs while the participant still holds its old state, so that a
// handler called from it sees the peer it reports on; then the participant
// takes `next`; then `enter` runs.
struct ParticipantStep {
    ParticipantState next = ParticipantState::Idle;
    ParticipantActions leave;
    ParticipantActions enter;
    friend bool operator==(const ParticipantStep&, const ParticipantStep&) = default;
};

// An event that does not apply to the state leaves it as it is and does nothing.
[[nodiscard]] ParticipantStep transition(ParticipantState state, ParticipantEvent event,
                                         ParticipantRole role);

}  // namespace rtpmidi
