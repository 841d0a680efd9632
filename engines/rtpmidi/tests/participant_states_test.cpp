/*
 * Checks the participant state machine from two sides. The first test runs transition over the
 * full product of states, events and roles and compares each result with the matching row of a
 * table or, where no row matches, with an unchanged state and no actions. The second builds
 * participants with fixed timestamps and checks that participant_deadline and due_event agree:
 * nothing one tick before the deadline, the expected event on it. Both are driven by the tables
 * here, so a new state or event is covered only once it is added to them.
 */
#include "rtpmidi/participant_states.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rtpmidi/deadline.h"
#include "rtpmidi/session.h"

namespace rtpmidi {
namespace {

using S = ParticipantState;
using E = ParticipantEvent;
using A = ParticipantAction;
using Actions = ParticipantActions;

// The test walks this list and not the enum itself, so a state left out of it goes untested
// without any failure.
constexpr S kStates[] = {S::Idle,      S::AwaitingDataInvitation, S::InvitingControl, S::InvitingData,
                         S::Connected, S::ReconnectPending};
// Fourteen events over six states and three roles give 252 combinations. As with the states, an
// event has to be listed here to be tried.
constexpr E kEvents[] = {E::Invite,         E::AcceptedOnControl,
                         E::AcceptedOnData, E::Rejected,
                         E::Invited,        E::DataInvitation,
                         E::EndSession,     E::EndAll,
                         E::InvitationDue,  E::InvitationsExhausted,
                         E::ReconnectDue,   E::DataInvitationOverdue,
                         E::SyncDue,        E::SyncLost};

// Any is a wildcard for table rows only. It is left out of kRoles because the test needs concrete
// roles to pass to transition.
enum class Who { Any, Responder, Initiator, Reconnecting };
constexpr Who kRoles[] = {Who::Responder, Who::Initiator, Who::Reconnecting};

ParticipantRole role_of(Who who) {
    // Responder gives {false, false}, Initiator {true, false} and Reconnecting {true, true}. The
    // remaining pair, a reconnect flag without the first one, has no enumerator and so is not
    // tried.
    return {who != Who::Responder, who == Who::Reconnecting};
}

// One expected transition: the key is the state, the event and the role, and the step holds the
// next state followed by two separate action lists. Which list an action stands in is part of the
// expectation, so moving one across means a different step.
struct Row {
    S from;
    E event;
    Who who;
    ParticipantStep step;
};

// Every transition that changes the state or acts; any pair of state and event
// not listed here must leave the participant as it is and do nothing.
const Row kRows[] = {
    // Inviting a peer, from a free slot or over a participant at the same address and port.
    {S::Idle,
     E::Invite,
     Who::Any,
     {S::InvitingControl, {A::TakeInvitedPeer}, {A::NewToken, A::InviteControl}}},
    {S::AwaitingDataInvitation,
     E::Invite,
     Who::Any,
     {S::InvitingControl, {A::TakeInvitedPeer}, {A::NewToken, A::InviteControl}}},
    {S::InvitingControl,
     E::Invite,
     Who::Any,
     {S::InvitingControl, {A::TakeInvitedPeer}, {A::NewToken, A::InviteControl}}},
    {S::InvitingData,
     E::Invite,
     Who::Any,
     {S::InvitingControl, {A::TakeInvitedPeer}, {A::NewToken, A::InviteControl}}},
    {S::ReconnectPending,
     E::Invite,
     Who::Any,
     {S::InvitingControl, {A::TakeInvitedPeer}, {A::NewToken, A::InviteControl}}},
    {S::Connected,
     E::Invite,
     Who::Any,
     {S::InvitingControl,
      {A::SendEndSession, A::ReportDisconnected, A::TakeInvitedPeer},
      {A::NewToken, A::InviteControl}}},

    // The two answers of an invited peer, each only in its own phase.
    {S::InvitingControl,
     E::AcceptedOnControl,
     Who::Any,
     {S::InvitingData, {}, {A::LearnPeer, A::ResetAttempts, A::InviteData}}},
    {S::InvitingData,
     E::AcceptedOnData,
     Who::Any,
     {S::Connected, {}, {A::LearnPeer, A::TakeDataPort, A::StartSync, A::ReportConnected}}},

    // A rejection frees any participant in use; only the reconnect flag counts.
    {S::AwaitingDataInvitation, E::Rejected, Who::Responder, {S::Idle, {A::Reset}, {}}},
    {S::AwaitingDataInvitation, E::Rejected, Who::Initiator, {S::Idle, {A::Reset}, {}}},
    {S::AwaitingDataInvitation,
     E::Rejected,
     Who::Reconnecting,
     {S::ReconnectPending, {A::ReconnectLater}, {}}},
    {S::InvitingControl, E::Rejected, Who::Responder, {S::Idle, {A::Reset}, {}}},
    {S::InvitingControl, E::Rejected, Who::Initiator, {S::Idle, {A::Reset}, {}}},
    {S::InvitingControl, E::Rejected, Who::Reconnecting, {S::ReconnectPending, {A::ReconnectLater}, {}}},
    {S::InvitingData, E::Rejected, Who::Responder, {S::Idle, {A::Reset}, {}}},
    {S::InvitingData, E::Rejected, Who::Initiator, {S::Idle, {A::Reset}, {}}},
    {S::InvitingData, E::Rejected, Who::Reconnecting, {S::ReconnectPending, {A::ReconnectLater}, {}}},
    {S::Connected, E::Rejected, Who::Responder, {S::Idle, {A::Reset}, {}}},
    {S::Connected, E::Rejected, Who::Initiator, {S::Idle, {A::Reset}, {}}},
    {S::Connected, E::Rejected, Who::Reconnecting, {S::ReconnectPending, {A::ReconnectLater}, {}}},
    {S::ReconnectPending, E::Rejected, Who::Responder, {S::Idle, {A::Reset}, {}}},
    {S::ReconnectPending, E::Rejected, Who::Initiator, {S::Idle, {A::Reset}, {}}},
    {S::ReconnectPending, E::Rejected, Who::Reconnecting, {S::ReconnectPending, {A::ReconnectLater}, {}}},

    // An invitation from a new inviter, or a known one starting over on its control port.
    {S::Idle, E::Invited, Who::Any, {S::AwaitingDataInvitation, {A::TakeInviter}, {A::AcceptOnControl}}},
    {S::AwaitingDataInvitation,
     E::Invited,
     Who::Any,
     {S::AwaitingDataInvitation, {A::TakeInviter}, {A::AcceptOnControl}}},
    {S::InvitingControl,
     E::Invited,
     Who::Any,
     {S::AwaitingDataInvitation, {A::TakeInviter}, {A::AcceptOnControl}}},
    {S::InvitingData,
     E::Invited,
     Who::Any,
     {S::AwaitingDataInvitation, {A::TakeInviter}, {A::AcceptOnControl}}},
    {S::ReconnectPending,
     E::Invited,
     Who::Any,
     {S::AwaitingDataInvitation, {A::TakeInviter}, {A::AcceptOnControl}}},
    {S::Connected,
     E::Invited,
     Who::Any,
     {S::AwaitingDataInvitation, {A::ReportDisconnected, A::TakeInviter}, {A::AcceptOnControl}}},

    // A data invitation of a known SSRC connects whatever came before, and says so again.
    {S::AwaitingDataInvitation,
     E::DataInvitation,
     Who::Any,
     {S::Connected, {}, {A::TakeDataPort, A::AcceptOnData, A::ReportConnected}}},
    {S::InvitingControl,
     E::DataInvitation,
     Who::Any,
     {S::Connected, {}, {A::TakeDataPort, A::AcceptOnData, A::ReportConnected}}},
    {S::InvitingData,
     E::DataInvitation,
     Who::Any,
     {S::Connected, {}, {A::TakeDataPort, A::AcceptOnData, A::ReportConnected}}},
    {S::Connected,
     E::DataInvitation,
     Who::Any,
     {S::Connected, {}, {A::TakeDataPort, A::AcceptOnData, A::ReportConnected}}},
    {S::ReconnectPending,
     E::DataInvitation,
     Who::Any,
     {S::Connected, {}, {A::TakeDataPort, A::AcceptOnData, A::ReportConnected}}},

    // An end of session: reported only for a connected peer; invited again only by an initiator
    // marked for it.
    {S::AwaitingDataInvitation, E::EndSession, Who::Responder, {S::Idle, {A::Reset}, {}}},
    {S::AwaitingDataInvitation, E::EndSession, Who::Initiator, {S::Idle, {A::Reset}, {}}},
    {S::AwaitingDataInvitation,
     E::EndSession,
     Who::Reconnecting,
     {S::ReconnectPending, {A::ReconnectLater}, {}}},
    {S::InvitingControl, E::EndSession, Who::Responder, {S::Idle, {A::Reset}, {}}},
    {S::InvitingControl, E::EndSession, Who::Initiator, {S::Idle, {A::Reset}, {}}},
    {S::InvitingControl, E::EndSession, Who::Reconnecting, {S::ReconnectPending, {A::ReconnectLater}, {}}},
    {S::InvitingData, E::EndSession, Who::Responder, {S::Idle, {A::Reset}, {}}},
    {S::InvitingData, E::EndSession, Who::Initiator, {S::Idle, {A::Reset}, {}}},
    {S::InvitingData, E::EndSession, Who::Reconnecting, {S::ReconnectPending, {A::ReconnectLater}, {}}},
    {S::Connected, E::EndSession, Who::Responder, {S::Idle, {A::ReportDisconnected, A::Reset}, {}}},
    {S::Connected, E::EndSession, Who::Initiator, {S::Idle, {A::ReportDisconnected, A::Reset}, {}}},
    {S::Connected,
     E::EndSession,
     Who::Reconnecting,
     {S::ReconnectPending, {A::ReportDisconnected, A::ReconnectLater}, {}}},
    {S::ReconnectPending, E::EndSession, Who::Responder, {S::Idle, {A::Reset}, {}}},
    {S::ReconnectPending, E::EndSession, Who::Initiator, {S::Idle, {A::Reset}, {}}},
    {S::ReconnectPending, E::EndSession, Who::Reconnecting, {S::ReconnectPending, {A::ReconnectLater}, {}}},

    {S::Connected, E::EndAll, Who::Any, {S::Connected, {A::SendEndSession}, {}}},
    {S::ReconnectPending, E::EndAll, Who::Any, {S::Idle, {A::Reset}, {}}},

    // Timers.
    {S::InvitingControl, E::InvitationDue, Who::Any, {S::InvitingControl, {}, {A::InviteControl}}},
    {S::InvitingData, E::InvitationDue, Who::Any, {S::InvitingData, {}, {A::InviteData}}},
    {S::InvitingControl,
     E::InvitationsExhausted,
     Who::Responder,
     {S::Idle, {A::Reset}, {A::RaiseNoResponse}}},
    {S::InvitingControl,
     E::InvitationsExhausted,
     Who::Initiator,
     {S::Idle, {A::Reset}, {A::RaiseNoResponse}}},
    {S::InvitingControl,
     E::InvitationsExhausted,
     Who::Reconnecting,
     {S::ReconnectPending, {A::ReconnectLater}, {}}},
    {S::InvitingData, E::InvitationsExhausted, Who::Responder, {S::Idle, {A::Reset}, {A::RaiseNoResponse}}},
    {S::InvitingData, E::InvitationsExhausted, Who::Initiator, {S::Idle, {A::Reset}, {A::RaiseNoResponse}}},
    {S::InvitingData,
     E::InvitationsExhausted,
     Who::Reconnecting,
     {S::ReconnectPending, {A::ReconnectLater}, {}}},
    {S::ReconnectPending,
     E::ReconnectDue,
     Who::Any,
     {S::InvitingControl, {}, {A::NewToken, A::ResetAttempts, A::InviteControl}}},
    {S::AwaitingDataInvitation,
     E::DataInvitationOverdue,
     Who::Any,
     {S::Idle, {A::Reset}, {A::RaiseListenerTimeOut}}},
    {S::Connected, E::SyncDue, Who::Any, {S::Connected, {}, {A::StartSync}}},
    {S::Connected,
     E::SyncLost,
     Who::Responder,
     {S::Idle, {A::SendEndSession, A::ReportDisconnected, A::Reset}, {}}},
    {S::Connected,
     E::SyncLost,
     Who::Initiator,
     {S::Idle, {A::SendEndSession, A::ReportDisconnected, A::Reset}, {}}},
    {S::Connected,
     E::SyncLost,
     Who::Reconnecting,
     {S::ReconnectPending, {A::SendEndSession, A::ReportDisconnected, A::ReconnectLater}, {}}},
};

// Looks up the expectation by a linear search in which the first match wins. A row with Any would
// therefore hide a later row for one role of the same state and event; where roles differ, the
// table gives one row per role instead. For example, Connected with SyncLost has three rows and
// Connected with SyncDue a single one.
std::optional<ParticipantStep> listed(S from, E event, Who who) {
    for (const auto& row : kRows) {
        if (row.from == from && row.event == event && (row.who == Who::Any || row.who == who)) {
            return row.step;
        }
    }
    // No row is itself an expectation: the caller turns it into a step that keeps the state and
    // has no actions.
    return std::nullopt;
}

// Names the failing combination by the numeric enum values. For the role these follow the
// declaration above, so 1 is Responder, 2 Initiator and 3 Reconnecting; for the state and the
// event they follow the enum's own values and not the position in the arrays.
std::string label(S from, E event, Who who) {
    return "state " + std::to_string(static_cast<int>(from)) + ", event " +
           std::to_string(static_cast<int>(event)) + ", role " + std::to_string(static_cast<int>(who));
}

// Out-of-order arrivals are the unlisted pairs: an OK in the other phase, after connecting or while
// waiting to reconnect; a rejection, an end or a data invitation for a free slot; a timer event in a
// state it does not belong to.
TEST(ParticipantStates, EveryStateAndEventInEveryRole) {
    for (const auto from : kStates) {
        for (const auto event : kEvents) {
            for (const auto who : kRoles) {
                // The fallback step keeps the starting state, so a transition that merely stays
                // put but still acts fails unless it is listed. Connected with SyncDue is such a
                // case: it stays Connected, yet must be in the table for its StartSync.
                const auto expected = listed(from, event, who).value_or(ParticipantStep{from, {}, {}});
                // An EXPECT and not an ASSERT, so one run reports every combination that differs.
                EXPECT_EQ(transition(from, event, role_of(who)), expected) << label(from, event, who);
            }
        }
    }
}

// The timers hand out an event exactly from the deadline on, never before.
TEST(ParticipantStates, TimerEventsStartAtTheDeadline) {
    using Session = AppleMIDISession;
    // A participant as the timers would find it, and the event expected at its deadline. An empty
    // due means that no timer runs for it at all.
    struct Case {
        const char* what;
        Participant p;
        std::optional<E> due;
    };
    // Builds a participant whose invitation and sync times are all 5000 and whose reconnection is
    // set for 9000. The change is applied last, so it can override any of these. Non-zero times
    // keep the deadlines well above zero, where subtracting one below would otherwise wrap round.
    auto with = [](S state, bool initiator, auto change) {
        Participant p;
        p.state = state;
        p.initiator = initiator;
        p.last_invitation_sent = 5000;
        p.last_sync_received = 5000;
        p.last_sync_sent = 5000;
        p.next_reconnect = 9000;
        change(p);
        return p;
    };
    // For cases that need nothing beyond the common values.
    auto same = [](Participant&) {};
    // Two cases depend on their override. With the attempts already at kInvitationsPerPhase the
    // same wait ends in InvitationsExhausted and not in another InvitationDue. For the initiator's
    // silent peer, a clock round sent at 90000 puts the next one at 100001, behind the loss at
    // 95001; with the common value the round at 15001 would come first and hide the loss. The last
    // three cases pair a state with a role that has no timer in it, or use a free slot.
    const Case cases[] = {
        {"reconnection", with(S::ReconnectPending, true, same), E::ReconnectDue},
        {"control invitation repeated", with(S::InvitingControl, true, same), E::InvitationDue},
        {"data invitation repeated", with(S::InvitingData, true, same), E::InvitationDue},
        {"last invitation unanswered",
         with(S::InvitingData, true,
              [](Participant& p) { p.invitation_attempts = Session::kInvitationsPerPhase; }),
         E::InvitationsExhausted},
        {"responder without a data invitation", with(S::AwaitingDataInvitation, false, same),
         E::DataInvitationOverdue},
        {"initiator's clock round", with(S::Connected, true, same), E::SyncDue},
        {"responder's silent peer", with(S::Connected, false, same), E::SyncLost},
        {"initiator's silent peer",
         with(S::Connected, true, [](Participant& p) { p.last_sync_sent = 90000; }), E::SyncLost},
        {"free slot", with(S::Idle, false, same), std::nullopt},
        {"inviting responder", with(S::InvitingControl, false, same), std::nullopt},
        {"awaiting initiator", with(S::AwaitingDataInvitation, true, same), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto deadline = participant_deadline(c.p);
        // Stops the test on a mismatch, because the lines below either read the deadline or rely
        // on its absence.
        ASSERT_EQ(deadline.has_value(), c.due.has_value()) << c.what;
        if (!deadline) {
            // A time far beyond the other deadlines shows that the event is really absent and not
            // just late.
            EXPECT_EQ(due_event(c.p, 1'000'000), std::nullopt) << c.what;
            continue;
        }
        // The two calls differ by a single tick, so they pin both sides of the boundary: a
        // comparison off by one in either function fails one of them.
        EXPECT_EQ(due_event(c.p, *deadline - 1), std::nullopt) << c.what;
        EXPECT_EQ(due_event(c.p, *deadline), c.due) << c.what;
    }
}

}  // namespace
}  // namespace rtpmidi
