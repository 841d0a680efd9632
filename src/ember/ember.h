#pragma once
// Ember+ surfaces in the core: hands the page's requests to the Ember+ engine, one client per
// surface id, and turns the engine's state reports into "ember:event" payloads and its diagnostics
// into log records.  Every call here is a hand-over; the clients work on their own threads.
//
// Threads: init, connect, disconnect, send and shutdown run on the main thread.  connect and
// disconnect wait until a stopped client's worker has ended.  on_state and on_log are called by
// the engine on any thread, several at once; reports that come before init holds the application
// handle are dropped.
#include <optional>
#include <string>
#include <string_view>

#include "bridge/app_handle.h"

namespace ember {

// Keeps the first handle it is given, registers the callbacks below with the engine, completes
// surface.cfg and passes its Lawo MF key names (PFL, then ON) to the engine.  Never fails.
void init(const bridge::AppHandlePtr& app);

// The engine's state callback: emits the text as the "ember:event" payload, invalid UTF-8 replaced.
void on_state(const char* core_id, const char* state_text);
// The engine's log callback: 1 error, 2 warning, 4 debug, anything else information.
void on_log(int level, const char* text);

// Each returns the command's error text, or nothing once the request has been handed on.
// A text holding a NUL character is refused ("invalid coreId", "invalid addr").
[[nodiscard]] std::optional<std::string> connect(std::string_view core_id, std::string_view addr);
[[nodiscard]] std::optional<std::string> disconnect(std::string_view core_id);
// `text` is a console command ({"type","ch","value"}); one that is not JSON fails with the JSON
// reader's description, one that names no channel, no known type or no value of the right kind
// changes nothing and succeeds.
[[nodiscard]] std::optional<std::string> send(std::string_view core_id, std::string_view text);

// Stops every client and waits for their workers; the exit hook calls it.
void shutdown();

}  // namespace ember
