#include "startup_guard.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/thread_name.h"

namespace startup_guard {

std::atomic<bool> MAIN_SHOWN{false};

namespace {

// The watchdog thread, ended and joined as soon as the main window is shown.  Started and stood
// down on the main thread.
class Watchdog {
  public:
    ~Watchdog() { stand_down(); }

    void start(std::string display_name) {
        const std::lock_guard guard(lock_);
        if (thread_.joinable())
            return;
        thread_ = std::thread([this, name = std::move(display_name)] { watch(name); });
        platform::name_thread(thread_.native_handle(), "startup-watchdog");
    }

    void stand_down() {
        {
            const std::lock_guard guard(lock_);
            shown_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

  private:
    void watch(const std::string& name) {
        std::unique_lock guard(lock_);
        if (wake_.wait_for(guard, std::chrono::seconds(DELAY_SECONDS), [this] { return shown_; }))
            return;
        if (MAIN_SHOWN.load())
            return;
        const std::string message = watchdog_message(name, DELAY_SECONDS);
        std::fwrite(message.data(), 1, message.size(), stderr);
        std::fflush(stderr);
        _exit(EXIT_CODE);
    }

    std::mutex lock_;
    std::condition_variable wake_;
    bool shown_ = false;
    std::thread thread_;
};

Watchdog& watchdog() {
    static Watchdog WATCHDOG;
    return WATCHDOG;
}

}  // namespace

std::string watchdog_message(std::string_view display_name, int seconds) {
    // The second line names the web view this build really uses.
    return std::string(display_name) + " could not bring up its window within " + std::to_string(seconds) +
           " seconds and will close.\n\nPlease start it again. If this keeps happening, check that WebKitGTK "
           "(libwebkit2gtk-4.1) is installed and working.\n";
}

void install(std::string_view display_name) {
    try {
        watchdog().start(std::string(display_name));
    } catch (const std::system_error&) {
        // Without a watchdog the program still runs; nothing to report.
    }
}

std::optional<std::string> show_main_window(bridge::AppHandle& app) {
    if (auto error = app.show_main_window())
        return error;
    MAIN_SHOWN.exchange(true);
    watchdog().stand_down();
    return std::nullopt;
}

}  // namespace startup_guard
