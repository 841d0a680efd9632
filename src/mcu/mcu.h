#pragma once
// The MIDI MCU link between the page and the RTP-MIDI engine.  The commands and the two hooks run on
// the main thread and only append to one process-wide command queue; a single worker thread,
// "rtp-midi-poll", executes what was queued, owns every RTP-MIDI session and emits every "mcu:event".
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/app_handle.h"

namespace mcu {

// The error text of an address whose port part is not a usable port.
inline constexpr const char* INVALID_PORT_TEXT = "invalid port";
// The error text of a connect or send that found the command queue full.
inline constexpr const char* BUSY_TEXT = "busy";

// Keeps the first handle for every later event and starts the worker thread (once; later calls do
// nothing).  A thread that cannot be started ends the program with code 101.
void start_session(const bridge::AppHandlePtr& app);

// Ends every session (each connected peer gets the end-session message) and waits at most 500 ms for
// the worker to confirm.  Does nothing before start_session and on every call after the first.
void shutdown();

// Queues an invitation of the workstation at addr (host, optionally ":" and a port; 5004 without
// one).  Fails with INVALID_PORT_TEXT before queueing anything, or with BUSY_TEXT when the queue is full.
[[nodiscard]] std::optional<std::string> connect(const std::string& core_id, const std::string& addr,
                                                 const std::string& name);

// Queues the end of the surface's session; never refused, so a full queue cannot keep a session open.
void disconnect(const std::string& core_id);

// Queues one MIDI message for the surface's peers; fails with BUSY_TEXT when the queue is full.
[[nodiscard]] std::optional<std::string> send(const std::string& core_id, std::vector<std::uint8_t> bytes);

}  // namespace mcu
