#include "startup_guard.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/thread_name.h"

namespace startup_guard {

std::atomic<bool> MAIN_SHOWN{false};

std::string watchdog_message(std::string_view display_name, int seconds) {
    // The second line names the web view this build really uses.
    return std::string(display_name) + " could not bring up its window within " + std::to_string(seconds) +
           " seconds and will close.\n\nPlease start it again. If this keeps happening, check that WebKitGTK "
           "(libwebkit2gtk-4.1) is installed and working.\n";
}

void install(std::string_view display_name) {
    try {
        std::thread watchdog([name = std::string(display_name)] {
            std::this_thread::sleep_for(std::chrono::seconds(DELAY_SECONDS));
            if (MAIN_SHOWN.load())
                return;
            const std::string message = watchdog_message(name, DELAY_SECONDS);
            std::fwrite(message.data(), 1, message.size(), stderr);
            std::fflush(stderr);
            _exit(EXIT_CODE);
        });
        platform::name_thread(watchdog.native_handle(), "startup-watchdog");
        watchdog.detach();
    } catch (const std::system_error&) {
        // Without a watchdog the program still runs; nothing to report.
    }
}

std::optional<std::string> show_main_window(bridge::AppHandle& app) {
    if (auto error = app.show_main_window())
        return error;
    MAIN_SHOWN.exchange(true);
    return std::nullopt;
}

}  // namespace startup_guard
