#pragma once
// The DHD link: one WebSocket session per surface id that writes the page's texts to a DHD core and
// reports what the core sends as "dhd:event" ({type "connected" | "message" | "disconnected",
// coreId, ...}).  It does not speak the DHD API; the page does.  Also files the surfaces' access
// tokens in the credential store (kind "dhd-token", account the surface id).
//
// Threads: every function is safe from any thread (the commands call them on the main thread).
// Each session runs on its own thread named "dhd-ws-" + surface id; its events come from there.
// Once connect (replacing a session) or disconnect has returned, the stopped session reports nothing.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/app_handle.h"

namespace dhd {

// Starts the session of `core_id` with "ws://" + addr + "/api/ws", stopping the one it replaces.
// Nothing when the thread runs (the outcome comes as an event), else the system's error text.
[[nodiscard]] std::optional<std::string> connect(const std::string& core_id, const std::string& addr,
                                                 bridge::AppHandlePtr app);

// Stops the session of `core_id`, if any; no event follows.
void disconnect(const std::string& core_id);

// Stops every session, as disconnect does each; no event follows.  Their threads end by themselves,
// a connection in place after its closing handshake (at most CLOSE_LIMIT).
void stop_all();

// Waits until every session thread has ended or `deadline` has come; true when all have.
[[nodiscard]] bool wait_for_sessions(std::chrono::steady_clock::time_point deadline);

// Queues one text for the session of `core_id`; without a session, or with its queue full, the text
// is dropped.
void send(const std::string& core_id, std::string text);

// The stored token, or the empty text when there is none or the store cannot be read.
[[nodiscard]] std::string token_load(const std::string& core_id);

// Stores the token (an empty one deletes it).  Nothing on success, else the store's error text.
[[nodiscard]] std::optional<std::string> token_store(const std::string& core_id, const std::string& token);

}  // namespace dhd
