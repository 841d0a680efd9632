/*
 * Maps a finished phase and its result to the phase that follows and the ending to carry out. A
 * connection that goes well moves from Connecting through RootRequest, Discovery, Subscribe and
 * Drain to Steady; a failure on the way leads to Pause, and a completed Pause leads back to
 * Connecting. Nothing is stored here, so the caller keeps the current phase.
 */
#include "phases.h"

namespace emberplus::detail {

Transition transition(Phase phase, PhaseResult result) {
    if (phase == Phase::Ended) {
        return {Phase::Ended, Ending::None};
    }
    if (phase == Phase::Pause) {
        return {result == PhaseResult::Done ? Phase::Connecting : Phase::Ended, Ending::None};
    }
    // Tested after Ended and Pause, which have no connection to end, and before the switch, so an
    // exception gets the same ending in each remaining phase.
    if (result == PhaseResult::InternalError) {
        return {Phase::Pause, Ending::InternalError};
    }
    switch (phase) {
        case Phase::Connecting:
            if (result == PhaseResult::Stopped) {
                return {Phase::Ended, Ending::None};
            }
            return result == PhaseResult::Done ? Transition{Phase::RootRequest, Ending::None}
                                               : Transition{Phase::Pause, Ending::ConnectFailed};
        case Phase::RootRequest:
            // A stop is not told apart from a failure here: it passes through Pause, whose first
            // check of the stop flag ends the thread without a sleep.
            return result == PhaseResult::Done ? Transition{Phase::Discovery, Ending::None}
                                               : Transition{Phase::Pause, Ending::DiscoveryFailed};
        case Phase::Discovery:
            return result == PhaseResult::Done ? Transition{Phase::Subscribe, Ending::None}
                                               : Transition{Phase::Pause, Ending::DiscoveryFailed};
        case Phase::Subscribe:
            return result == PhaseResult::Done ? Transition{Phase::Drain, Ending::None}
                                               : Transition{Phase::Pause, Ending::SubscribeFailed};
        case Phase::Drain:
            return result == PhaseResult::Done ? Transition{Phase::Steady, Ending::None}
                                               : Transition{Phase::Pause, Ending::SubscribeFailed};
        case Phase::Steady:
            // A stop goes straight to the end of the thread, without the pause.
            return {result == PhaseResult::Stopped ? Phase::Ended : Phase::Pause, Ending::Disconnected};
        // Both have returned above; the cases only keep the switch complete over the enum.
        case Phase::Pause:
        case Phase::Ended:
            break;
    }
    return {Phase::Ended, Ending::None};
}

}  // namespace emberplus::detail
