#pragma once
// The desktop window shell over GTK 3 and WebKitGTK: one main window whose web view loads the
// embedded documents from the app's own scheme, carries commands from the page to the command
// handler and events back, and offers the single-instance guard and window-geometry memory.
// Everything here runs on the main thread except AppHandle::emit and request_exit.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "app/context.h"
#include "app/window_appearance.h"
#include "bridge/app_handle.h"
#include "bridge/command_table.h"
#include "platform/geometry_memory.h"
#include "platform/single_instance.h"

namespace platform {

enum class WindowEvent { close_requested, other };
enum class RunEvent { exit, other };

using SecondLaunchCallback = std::function<void(const bridge::AppHandlePtr&, SecondLaunch)>;
using WindowEventHook = std::function<void(std::string_view label, WindowEvent, const bridge::AppHandlePtr&)>;
using SetupHook = std::function<void(const bridge::AppHandlePtr&)>;
// Reports whether the name was in the table; the shell answers "Command {} not found" otherwise.
using CommandHandler = std::function<bool(bridge::Request&, const bridge::AppHandlePtr&)>;
using RunEventHook = std::function<void(const bridge::AppHandlePtr&, RunEvent)>;

class Application {
  public:
    virtual ~Application() = default;
    // Runs the event loop on the calling (main) thread and ends the process when it ends.
    [[noreturn]] virtual void run(RunEventHook hook) = 0;
};

class ApplicationBuilder {
  public:
    ApplicationBuilder& single_instance(SecondLaunchCallback callback);
    ApplicationBuilder& window_geometry(GeometryProperties properties);
    ApplicationBuilder& on_window_event(WindowEventHook hook);
    ApplicationBuilder& setup(SetupHook hook);
    ApplicationBuilder& command_handler(CommandHandler handler);
    // How the window looks until its page has painted (the stored theme's splash colour).
    ApplicationBuilder& appearance(app::WindowAppearance appearance);

    // Opens the display and makes the single-instance check; a second launch ends the process here
    // with code 0.  The shell's error text when the application cannot be built.
    std::variant<std::unique_ptr<Application>, std::string> build(app::AppContext context);

  private:
    SecondLaunchCallback second_launch_;
    GeometryProperties geometry_;
    WindowEventHook window_event_;
    SetupHook setup_;
    CommandHandler command_handler_;
    app::WindowAppearance appearance_;
};

}  // namespace platform
