#pragma once
// The "rtp-midi-poll" loop: executes the queued commands through the engine's C interface, lets
// every session read its sockets, and then sleeps in one wait on every session socket and the
// queue's wake-up signal, until the engine's next timer at most (without end when none is pending).
// A datagram is handled, and a command that comes alone executed, in the wake-up it causes.
// Commands that keep coming are gathered instead: a stream of them would otherwise wake the thread
// for nearly each one, as it runs at a real-time priority that takes the processor from their
// sender at once.  A gathered command waits at most GATHER_SPAN; one that comes alone (the queue
// decides, comes_alone) ends the gathering at once, so it never waits for one.  The datagrams of
// the commands taken together leave together too, in their order, by one system call per socket
// (rtpmidi_hold).  All RTP-MIDI state lives on the thread that runs it;
// run it on one thread at a time.
#include <chrono>
#include <optional>
#include <string_view>

#include "mcu/command_queue.h"

namespace mcu {

// The "error" code word for a result of rtpmidi_connect; nothing for success.
[[nodiscard]] std::optional<std::string_view> connect_failure_code(int result);

// The wait's time-out in ms (-1: none) for the engine's next timer (-1: none pending), when the
// queue can or cannot end the wait by its signal.
[[nodiscard]] int wait_time_out(int next_timer, bool can_be_woken);

// Whether a wake-up by the queue's signal alone at `now` begins a gathering: it does when the
// wake-up before it was one by the signal alone too (`last_command_wake`; none when a datagram or
// a timer woke the worker since), less than GATHER_SPAN ago.  A command that answers a datagram,
// or that comes alone, is executed at once.
[[nodiscard]] bool starts_gathering(std::chrono::steady_clock::time_point now,
                                    std::optional<std::chrono::steady_clock::time_point> last_command_wake);

// The wait's time-out in ms while gathering until `until`: the engine's next timer (-1: none) or
// the end of the gathering, whichever comes first, in whole milliseconds upward.
[[nodiscard]] int gathering_time_out(int next_timer, std::chrono::steady_clock::time_point now,
                                     std::chrono::steady_clock::time_point until);

// Runs until it executes a Shutdown from the queue, which ends every session and confirms; the
// commands taken in the same batch after it are dropped.
void run_worker(CommandQueue& queue);

}  // namespace mcu
