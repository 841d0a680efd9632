#pragma once
// The "rtp-midi-poll" loop: executes the queued commands through the engine's C interface, lets
// every session read its sockets, and then sleeps in one wait on every session socket and the
// queue's wake-up signal, until the engine's next timer at most (without end when none is pending).
// A datagram is handled, and a queued command executed, in the wake-up it causes.  All RTP-MIDI
// state lives on the thread that runs it; run it on one thread at a time.
#include <optional>
#include <string_view>

#include "mcu/command_queue.h"

namespace mcu {

// The "error" code word for a result of rtpmidi_connect; nothing for success.
[[nodiscard]] std::optional<std::string_view> connect_failure_code(int result);

// The wait's time-out in ms (-1: none) for the engine's next timer (-1: none pending), when the
// queue can or cannot end the wait by its signal.
[[nodiscard]] int wait_time_out(int next_timer, bool can_be_woken);

// Runs until it executes a Shutdown from the queue, which ends every session and confirms; the
// commands taken in the same batch after it are dropped.
void run_worker(CommandQueue& queue);

}  // namespace mcu
