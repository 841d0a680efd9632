#pragma once
// SIGINT and SIGTERM (Ctrl+C in the terminal, the session or a service manager ending the program)
// quit through the same exit path as closing the window, so the window state is saved and the MCU
// peers are told goodbye.  GLib turns the signal into a main-loop event: the quit callback runs on
// the main thread, never inside a signal handler.  Call on the main thread before the loop runs.
#include <functional>

namespace platform {

void quit_on_signals(std::function<void()> quit);

}  // namespace platform
