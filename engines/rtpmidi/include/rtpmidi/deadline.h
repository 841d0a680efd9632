#pragma once
// When the protocol timers of a participant fall due, on the session's
// millisecond clock, so that whoever drives the sessions can sleep until the
// earliest of them instead of waking on a fixed tick. run_timers() acts on a
// participant exactly once the clock has reached its deadline, never before.
// Pure functions; any thread.

#include <cstdint>
#include <optional>

#include "rtpmidi/participant.h"
#include "rtpmidi/participant_states.h"

namespace rtpmidi {

// The first time at which run_timers() will act on the participant: an
// invitation to repeat or give up, a reconnection to start, a responder to drop,
// a clock round to start, a silent peer to lose. Nothing for an idle
// participant. Receiver feedback and the rate limits of reports need no
// deadline: they only act when a datagram arrives.
[[nodiscard]] std::optional<std::uint64_t> participant_deadline(const Participant& p);

// The timer event that run_timers() hands the participant at `now`, if one is
// due: the same rules as participant_deadline(), which is the first `now` at
// which this gives an event.
[[nodiscard]] std::optional<ParticipantEvent> due_event(const Participant& p, std::uint64_t now);

// The earlier of two deadlines; nothing only when both are nothing.
[[nodiscard]] std::optional<std::uint64_t> earliest(std::optional<std::uint64_t> a,
                                                    std::optional<std::uint64_t> b);

// Milliseconds from now until the deadline, for a wait's time-out: 0 when it
// is due, -1 when there is none (wait for a datagram), at most INT_MAX.
[[nodiscard]] int wait_milliseconds(std::optional<std::uint64_t> deadline, std::uint64_t now);

}  // namespace rtpmidi
