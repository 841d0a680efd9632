/*
 * Works out when a participant next needs attention and which event is then due.
 * participant_deadline gives the moment, wait_milliseconds turns it into a wait, and due_event
 * picks the event from the same timestamps. participant_deadline and due_event must agree: a
 * deadline earlier than its event would wake the caller for nothing, a later one would delay the
 * event.
 */
#include "rtpmidi/deadline.h"

#include <algorithm>
#include <limits>

#include "rtpmidi/session.h"

namespace rtpmidi {

std::optional<std::uint64_t> participant_deadline(const Participant& p) {
    using S = AppleMIDISession;
    switch (p.state) {
        case ParticipantState::ReconnectPending:
            return p.next_reconnect;
        case ParticipantState::InvitingControl:
        case ParticipantState::InvitingData:
            // Only the initiator repeats invitations, so the other side has no timer here.
            if (!p.initiator) {
                return std::nullopt;
            }
            return p.last_invitation_sent + S::kInvitationIntervalMs;
        case ParticipantState::AwaitingDataInvitation:
            if (p.initiator) {
                return std::nullopt;
            }
            // The responder is dropped once more than the time-out has passed.
            return p.last_invitation_sent + S::kDataInvitationTimeoutMs + 1;
        case ParticipantState::Connected: {
            // due_event tests with a strict greater-than, so the first millisecond that passes is
            // one past the limit; hence the + 1.
            const std::optional<std::uint64_t> lost = p.last_sync_received + S::kLostAfterMs + 1;
            if (!p.initiator) {
                return lost;
            }
            return earliest(lost, p.last_sync_sent + S::kSyncIntervalMs + 1);
        }
        case ParticipantState::Idle:
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<ParticipantEvent> due_event(const Participant& p, std::uint64_t now) {
    using S = AppleMIDISession;
    using E = ParticipantEvent;
    switch (p.state) {
        case ParticipantState::ReconnectPending:
            return now >= p.next_reconnect ? std::optional(E::ReconnectDue) : std::nullopt;
        case ParticipantState::InvitingControl:
        case ParticipantState::InvitingData:
            // Elapsed times are unsigned, so a timestamp later than now would wrap to a huge value
            // and fire at once.
            if (!p.initiator || now - p.last_invitation_sent < S::kInvitationIntervalMs) {
                return std::nullopt;
            }
            return p.invitation_attempts < S::kInvitationsPerPhase ? E::InvitationDue
                                                                   : E::InvitationsExhausted;
        case ParticipantState::AwaitingDataInvitation:
            if (p.initiator || now - p.last_invitation_sent <= S::kDataInvitationTimeoutMs) {
                return std::nullopt;
            }
            return E::DataInvitationOverdue;
        case ParticipantState::Connected:
            // Loss is tested first, so a peer past both limits yields SyncLost, not SyncDue.
            if (now - p.last_sync_received > S::kLostAfterMs) {
                return E::SyncLost;
            }
            if (p.initiator && now - p.last_sync_sent > S::kSyncIntervalMs) {
                return E::SyncDue;
            }
            return std::nullopt;
        case ParticipantState::Idle:
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> earliest(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
    if (!a) {
        return b;
    }
    if (!b) {
        return a;
    }
    return std::min(*a, *b);
}

int wait_milliseconds(std::optional<std::uint64_t> deadline, std::uint64_t now) {
    if (!deadline) {
        // -1 stands for no time limit, as in poll().
        return -1;
    }
    if (*deadline <= now) {
        return 0;
    }
    // A longer wait is cut to the int maximum and then ends before the deadline, so its end is no
    // proof that an event is due.
    return static_cast<int>(std::min<std::uint64_t>(
        *deadline - now, static_cast<std::uint64_t>(std::numeric_limits<int>::max())));
}

}  // namespace rtpmidi
