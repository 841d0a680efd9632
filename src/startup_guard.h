#pragma once
// The start-up watchdog and the main window's first showing.  A start whose window has not been
// shown 45 seconds after install() reports it on standard error and ends with exit code 5.
#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/app_handle.h"

namespace startup_guard {

inline constexpr int DELAY_SECONDS = 45;
inline constexpr int EXIT_CODE = 5;

// Set once the main window was shown and focused; never reset.
extern std::atomic<bool> MAIN_SHOWN;

// The watchdog's message for a display name, as written to standard error.
std::string watchdog_message(std::string_view display_name, int seconds);

// Starts the "startup-watchdog" thread; if it cannot start, the program runs without one.  Main thread.
void install(std::string_view display_name);

// Body of show_main_window: shows and focuses "main", then records it and ends the watchdog's
// thread.  Main thread.
[[nodiscard]] std::optional<std::string> show_main_window(bridge::AppHandle& app);

}  // namespace startup_guard
