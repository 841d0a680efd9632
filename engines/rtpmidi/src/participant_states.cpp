#include "rtpmidi/participant_states.h"

namespace rtpmidi {

namespace {

using State = ParticipantState;
using Event = ParticipantEvent;
using A = ParticipantAction;

bool in_use(State state) {
    return state != State::Idle;
}

bool inviting(State state) {
    return state == State::InvitingControl || state == State::InvitingData;
}

ParticipantStep unchanged(State state) {
    return {state, {}, {}};
}

// How a peer that went away leaves its slot: an invited peer marked for it is
// invited again later, any other is forgotten.
ParticipantStep gone(bool again, ParticipantActions before) {
    return {
        again ? State::ReconnectPending : State::Idle, before.then(again ? A::ReconnectLater : A::Reset), {}};
}

ParticipantStep on_invite(State state) {
    // Inviting a peer that is still connected ends its session first.
    const auto leave = state == State::Connected
                           ? ParticipantActions{A::SendEndSession, A::ReportDisconnected}
                           : ParticipantActions{};
    return {State::InvitingControl, leave.then(A::TakeInvitedPeer), {A::NewToken, A::InviteControl}};
}

ParticipantStep on_invited(State state) {
    const auto leave =
        state == State::Connected ? ParticipantActions{A::ReportDisconnected} : ParticipantActions{};
    return {State::AwaitingDataInvitation, leave.then(A::TakeInviter), {A::AcceptOnControl}};
}

ParticipantStep on_timer(State state, Event event, ParticipantRole role) {
    const bool again = role.initiator && role.reconnect;
    switch (event) {
        case Event::InvitationDue:
            if (!inviting(state)) {
                return unchanged(state);
            }
            return {state, {}, {state == State::InvitingControl ? A::InviteControl : A::InviteData}};
        case Event::InvitationsExhausted:
            if (!inviting(state)) {
                return unchanged(state);
            }
            if (role.reconnect) {
                return {State::ReconnectPending, {A::ReconnectLater}, {}};
            }
            return {State::Idle, {A::Reset}, {A::RaiseNoResponse}};
        case Event::ReconnectDue:
            if (state != State::ReconnectPending) {
                return unchanged(state);
            }
            return {State::InvitingControl, {}, {A::NewToken, A::ResetAttempts, A::InviteControl}};
        case Event::DataInvitationOverdue:
            if (state != State::AwaitingDataInvitation) {
                return unchanged(state);
            }
            return {State::Idle, {A::Reset}, {A::RaiseListenerTimeOut}};
        case Event::SyncDue:
            if (state != State::Connected) {
                return unchanged(state);
            }
            return {State::Connected, {}, {A::StartSync}};
        case Event::SyncLost:
            if (state != State::Connected) {
                return unchanged(state);
            }
            // A peer that went silent may only have been stalled: it keeps the old session and, as long
            // as our SSRC stays the same, answers the next one's invitations with the old session's token,
            // which no invitation of ours carries. The goodbye waits at its socket before our invitations
            // and clears that session first; a peer that really went away never reads it.
            return gone(again, {A::SendEndSession, A::ReportDisconnected});
        default:
            break;
    }
    return unchanged(state);
}

}  // namespace

ParticipantStep transition(State state, Event event, ParticipantRole role) {
    const bool again = role.initiator && role.reconnect;
    switch (event) {
        case Event::Invite:
            return on_invite(state);
        case Event::Invited:
            return on_invited(state);
        case Event::AcceptedOnControl:
            if (state != State::InvitingControl) {
                return unchanged(state);
            }
            return {State::InvitingData, {}, {A::LearnPeer, A::ResetAttempts, A::InviteData}};
        case Event::AcceptedOnData:
            if (state != State::InvitingData) {
                return unchanged(state);
            }
            return {State::Connected, {}, {A::LearnPeer, A::TakeDataPort, A::StartSync, A::ReportConnected}};
        case Event::DataInvitation:
            // Whatever the state: a repeated data invitation reports the connection again.
            if (!in_use(state)) {
                return unchanged(state);
            }
            return {State::Connected, {}, {A::TakeDataPort, A::AcceptOnData, A::ReportConnected}};
        case Event::Rejected:
            if (!in_use(state)) {
                return unchanged(state);
            }
            return gone(role.reconnect, {});
        case Event::EndSession:
            if (!in_use(state)) {
                return unchanged(state);
            }
            return gone(again, state == State::Connected ? ParticipantActions{A::ReportDisconnected}
                                                         : ParticipantActions{});
        case Event::EndAll:
            if (state == State::Connected) {
                return {State::Connected, {A::SendEndSession}, {}};
            }
            if (state == State::ReconnectPending) {
                return {State::Idle, {A::Reset}, {}};
            }
            return unchanged(state);
        case Event::InvitationDue:
        case Event::InvitationsExhausted:
        case Event::ReconnectDue:
        case Event::DataInvitationOverdue:
        case Event::SyncDue:
        case Event::SyncLost:
            return on_timer(state, event, role);
    }
    return unchanged(state);
}

}  // namespace rtpmidi
