#pragma once
// The core's handle to the running application: emitting events to the page, reaching the main
// window and ending the program.  The window shell and the test bridge each provide one.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace bridge {

class AppHandle {
  public:
    virtual ~AppHandle() = default;

    // Delivers a payload text to every listener of the event name.  Callable from any thread;
    // a failure to deliver is ignored by design.
    virtual void emit(std::string_view event, std::string payload) = 0;

    // Shows and focuses the window labelled "main".  Main thread only.  Nothing on success,
    // otherwise the error text ("main window not found" or the shell's own).
    [[nodiscard]] virtual std::optional<std::string> show_main_window() = 0;

    // Takes "main" out of the minimized state, shows and focuses it, with the launch's activation
    // token where it brought one (empty: none); failures are ignored.  Main thread.
    virtual void bring_main_window_back(std::string_view activation_token) = 0;

    // Asks the event loop to end with the given exit code, delivering the exit event.
    // Callable from any thread.
    virtual void request_exit(int code) = 0;

    // Shows the theme and mode of a settings value being saved on the main window and its pop-ups.
    // Main thread.  A handle without a window has nothing to show them on.
    virtual void follow_settings(const nlohmann::json&) {}
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

// A process-wide slot for a module's copy of the handle: it takes a value once and keeps the
// first one.  Readers on any thread see either nothing or that first handle.
class AppHandleSlot {
  public:
    void set_once(AppHandlePtr handle);
    [[nodiscard]] AppHandlePtr get() const;

  private:
    std::atomic<AppHandlePtr> handle_;
};

}  // namespace bridge
