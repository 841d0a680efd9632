#pragma once
// The "rtp-midi-poll" loop: executes the queued commands through the engine's C interface, lets
// every session read its sockets, and sleeps 1 ms only when nothing happened.  All RTP-MIDI state
// lives on the thread that runs it; run it on one thread at a time.
#include <optional>
#include <string_view>

#include "mcu/command_queue.h"

namespace mcu {

// The "error" code word for a result of rtpmidi_connect; nothing for success.
[[nodiscard]] std::optional<std::string_view> connect_failure_code(int result);

// Runs until it executes a Shutdown from the queue, which ends every session and confirms; the
// commands taken in the same batch after it are dropped.
void run_worker(CommandQueue& queue);

}  // namespace mcu
