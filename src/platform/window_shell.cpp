/*
 * Builds the GTK application and carries its one main window from start to exit.
 * ApplicationBuilder collects the hooks and build moves them into the shell; run then starts the
 * GTK loop, whose first idle callback creates the view and the window and calls the setup hook.
 * The hooks and the command handler get a shared handle that forwards to the shell. Signals,
 * Ctrl+Q and request_exit all meet in exit_loop, which flushes the page, records the geometry,
 * tells the run hook and ends the loop, after which run ends the process with the stored code.
 */
#include "platform/window_shell.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <utility>

#include "platform/geometry_tracking.h"
#include "platform/instance_handover.h"
#include "platform/main_thread.h"
#include "platform/navigation_policy.h"
#include "platform/page_flush.h"
#include "platform/quit_signals.h"
#include "platform/web_view.h"
#include "platform/window_bridge.h"
#include "platform/window_look.h"

namespace platform {
namespace {

// Declared ahead because the handle refers to the shell while the shell owns the handle; the
// handle's methods are defined below the shell, where its type is complete.
class GtkApplication;

// Holds a plain reference, so a hook that keeps the handle does not keep the shell alive and the
// two form no ownership cycle. The reference stays good because run makes the handle and never
// returns.
class GtkAppHandle final : public bridge::AppHandle {
  public:
    explicit GtkAppHandle(GtkApplication& shell) : shell_(shell) {}
    void emit(std::string_view event, std::string payload) override;
    std::optional<std::string> show_main_window() override;
    void bring_main_window_back(std::string_view activation_token) override;
    void request_exit(int code) override;
    void follow_settings(const nlohmann::json& settings) override;

  private:
    GtkApplication& shell_;
};

// Wires the window's concerns together: the web view (platform/web_view.h), what it may load
// (platform/navigation_policy.h), the command bridge (platform/window_bridge.h), the geometry
// memory (platform/geometry_tracking.h), the exit and the single-instance hand-over.
class GtkApplication final : public Application {
  public:
    // Stores the hooks and makes no window or view. The initialisers run in the order of the
    // members: navigation_ reads the page name from context_, and bridge_ keeps a reference to
    // navigation_, so those three must stay declared in that order. A page named "main.html" gives
    // the key "/main.html".
    GtkApplication(app::AppContext context, SecondLaunchCallback second_launch, GeometryProperties geometry,
                   WindowEventHook window_event, SetupHook setup, CommandHandler command_handler,
                   app::WindowAppearance appearance, std::unique_ptr<SingleInstanceGuard> guard)
        : context_(std::move(context)),
          second_launch_(std::move(second_launch)),
          geometry_properties_(geometry),
          window_event_(std::move(window_event)),
          setup_(std::move(setup)),
          appearance_(std::move(appearance)),
          guard_(std::move(guard)),
          navigation_("/" + context_.main_window.page),
          bridge_(std::move(command_handler), navigation_) {}

    // The hook and the handle are set before anything below can call back, since launches, setup
    // and the exit all pass handle_ on.
    [[noreturn]] void run(RunEventHook hook) override {
        run_event_ = std::move(hook);
        handle_ = std::make_shared<GtkAppHandle>(*this);
        if (guard_)
            take_launches_on_main_thread(
                *guard_, [this](SecondLaunch launch) { return take_launch(std::move(launch)); });
        quit_on_signals([this] { exit_loop(0); });
        // Runs once, from inside the loop, so the window is created and the setup hook called with
        // the main loop already turning.
        g_idle_add(
            [](gpointer self) -> gboolean {
                static_cast<GtkApplication*>(self)->on_loop_ready();
                return G_SOURCE_REMOVE;
            },
            this);
        gtk_main();
        // _exit runs no destructors and no atexit handlers and leaves stdio buffers unwritten, so
        // both streams are flushed by hand first.
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(exit_code_.load());
    }

    void emit(std::string_view event, std::string payload) { bridge_.emit(event, std::move(payload)); }

    // The window exists only after on_loop_ready has run; an earlier call gets the error text. An
    // empty result means success.
    std::optional<std::string> show_main_window() {
        if (window_ == nullptr)
            return "main window not found";
        gtk_widget_show(window_);
        gtk_window_present(GTK_WINDOW(window_));
        return std::nullopt;
    }

    void bring_main_window_back(std::string_view activation_token) {
        if (window_ == nullptr)
            return;
        // The launch's token goes with the next focus request: a Wayland compositor restores and
        // raises a window only for a token, an X window manager takes the launch's time from it.
        if (!activation_token.empty())
            gtk_window_set_startup_id(GTK_WINDOW(window_), std::string(activation_token).c_str());
        gtk_window_deiconify(GTK_WINDOW(window_));
        gtk_widget_show(window_);
        gtk_window_present(GTK_WINDOW(window_));
    }

    void request_exit(int code) {
        on_main_thread([this, code] { exit_loop(code); });
    }

    // The appearance is stored first, so a change that arrives before the view or the window
    // exists is not lost: create_view and create_window read appearance_ when they build.
    void show_appearance(const app::WindowAppearance& appearance) {
        appearance_ = appearance;
        if (look_)
            look_->show(appearance_);
        if (page_appearance_)
            page_appearance_->show(appearance_);
    }

  private:
    // The launch is this run's only while the exit has not begun.  Once the loop has ended no
    // answer comes, and the launch sees the instance go without one.
    bool take_launch(SecondLaunch launch) {
        if (exiting_)
            return false;
        if (second_launch_)
            second_launch_(handle_, std::move(launch));
        return true;
    }

    // The window is created, though not shown, before the setup hook runs, so the hook can already
    // show it through the handle.
    void on_loop_ready() {
        create_main_window();
        if (setup_)
            setup_(handle_);
    }

    void create_main_window() {
        // The icon is 32 by 32 pixels of four bytes, so a row takes 128 bytes and the whole 4096.
        // The pixbuf uses the pixels in place and has no function to free them, so
        // default_icon_rgba must outlive the icon.
        GdkPixbuf* icon = gdk_pixbuf_new_from_data(context_.default_icon_rgba, GDK_COLORSPACE_RGB, TRUE, 8,
                                                   32, 32, 32 * 4, nullptr, nullptr);
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
        // The view comes first because create_window puts it into the window. The load comes after
        // both, when the token script, the appearance script and the navigation guard are already
        // in place for the first document.
        create_view();
        create_window();
        navigation_.load_main_page();
        // The window's X resources are made while the web process starts, which leaves this
        // thread idle; the page's request for the window then only maps it.
        gtk_widget_realize(window_);
        // Needs the realized window: before that the widget has no GDK window, and the bridge
        // would work from a refresh rate of 0.
        bridge_.follow_display_frame(window_);
    }

    void create_view() {
        WebKitWebContext* web_context = serve_documents(navigation_.main_page_key());
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        bridge_.listen(content);
        page_appearance_ = std::make_unique<PageAppearance>(content);
        page_appearance_->show(appearance_);
        view_ = new_web_view(web_context, content);
        navigation_.guard(view_);
        bridge_.attach(view_, handle_);
    }

    void create_window() {
        const app::MainWindowDescription& description = context_.main_window;
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        // The window shows the page's splash colour until the web process has painted, so a start
        // flashes neither GTK's default nor another theme's colour.
        look_ = std::make_unique<WindowLook>(window_);
        look_->show(appearance_);
        gtk_window_set_title(GTK_WINDOW(window_), description.title.c_str());
        gtk_window_set_resizable(GTK_WINDOW(window_), description.resizable);
        // Only GDK_HINT_MIN_SIZE is passed, so GTK reads the two minimum fields and ignores the
        // zeroed rest.
        GdkGeometry hints{};
        hints.min_width = description.min_width;
        hints.min_height = description.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
        gtk_window_set_default_size(GTK_WINDOW(window_), description.width, description.height);
        geometry_ = std::make_unique<GeometryTracking>(window_, description, geometry_properties_,
                                                       geometry_file(context_.identifier));
        // Restoring follows the default size, so the default cannot overwrite what is restored.
        geometry_->restore();
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show(GTK_WIDGET(view_));
        g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkApplication::on_delete), this);
        g_signal_connect(window_, "key-press-event", G_CALLBACK(&GtkApplication::on_key_press), this);
    }

    // Before the exit goes on, the page saves what it still holds (platform/page_flush.h).
    void exit_loop(int code) {
        // The first exit wins: after request_exit(3), a Ctrl+Q during the flush changes nothing
        // and the process still ends with 3. The flag is set before the flush because the loop may
        // keep turning while the page saves, and take_launch must refuse launches from then on.
        if (exiting_)
            return;
        exiting_ = true;
        bridge_.stop();
        exit_code_ = code;
        flush_page_then(view_, [this] { finish_exit(); });
    }

    // The guard keeps its name until the process is gone: a launch made during the exit waits for
    // that and then starts the next instance, which finds nothing of this one left.
    void finish_exit() {
        // An exit can come before the window was created, hence the check. The hook must run
        // before the loop is ended, as run goes straight on to _exit.
        if (geometry_)
            geometry_->record();
        if (run_event_)
            run_event_(handle_, RunEvent::exit);
        gtk_main_quit();
    }

    // TRUE keeps GTK from destroying the window, so window_ and view_ stay valid after a close
    // request; what closing means is left to the hook.
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self_pointer) {
        auto* self = static_cast<GtkApplication*>(self_pointer);
        if (self->window_event_)
            self->window_event_(self->context_.main_window.label, WindowEvent::close_requested,
                                self->handle_);
        return TRUE;
    }

    // This handler runs before GTK passes the key to the focused web view, so TRUE for Ctrl+Q
    // keeps it from the page and FALSE lets other keys through. Both key values are tested because
    // Shift or Caps Lock turns q into Q.
    static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self_pointer) {
        const bool control = (event->state & GDK_CONTROL_MASK) != 0;
        if (control && (event->keyval == GDK_KEY_q || event->keyval == GDK_KEY_Q)) {
            static_cast<GtkApplication*>(self_pointer)->exit_loop(0);
            return TRUE;
        }
        return FALSE;
    }

    app::AppContext context_;
    SecondLaunchCallback second_launch_;
    GeometryProperties geometry_properties_;
    WindowEventHook window_event_;
    SetupHook setup_;
    app::WindowAppearance appearance_;
    RunEventHook run_event_;
    std::unique_ptr<SingleInstanceGuard> guard_;
    NavigationPolicy navigation_;
    WindowBridge bridge_;
    std::shared_ptr<GtkAppHandle> handle_;
    GtkWidget* window_ = nullptr;
    std::unique_ptr<WindowLook> look_;
    WebKitWebView* view_ = nullptr;
    std::unique_ptr<PageAppearance> page_appearance_;
    std::unique_ptr<GeometryTracking> geometry_;
    bool exiting_ = false;
    std::atomic<int> exit_code_{0};
};

void GtkAppHandle::emit(std::string_view event, std::string payload) {
    shell_.emit(event, std::move(payload));
}
std::optional<std::string> GtkAppHandle::show_main_window() {
    return shell_.show_main_window();
}
void GtkAppHandle::bring_main_window_back(std::string_view activation_token) {
    shell_.bring_main_window_back(activation_token);
}
void GtkAppHandle::request_exit(int code) {
    shell_.request_exit(code);
}
void GtkAppHandle::follow_settings(const nlohmann::json& settings) {
    shell_.show_appearance(app::window_appearance(settings));
}

}  // namespace

// Setting a callback is also what turns the check on: without one, build claims no name and run
// listens for no launches.
ApplicationBuilder& ApplicationBuilder::single_instance(SecondLaunchCallback callback) {
    second_launch_ = std::move(callback);
    return *this;
}

ApplicationBuilder& ApplicationBuilder::window_geometry(GeometryProperties properties) {
    geometry_ = properties;
    return *this;
}

ApplicationBuilder& ApplicationBuilder::on_window_event(WindowEventHook hook) {
    window_event_ = std::move(hook);
    return *this;
}

ApplicationBuilder& ApplicationBuilder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

ApplicationBuilder& ApplicationBuilder::command_handler(CommandHandler handler) {
    command_handler_ = std::move(handler);
    return *this;
}

ApplicationBuilder& ApplicationBuilder::appearance(app::WindowAppearance appearance) {
    appearance_ = std::move(appearance);
    return *this;
}

// The instance is claimed before GTK starts, so a second launch ends without opening the display.
// The program name is set before GTK starts too, as GDK takes the window class from it. The hooks
// are moved out at the end, so a builder serves for one application.
std::variant<std::unique_ptr<Application>, std::string> ApplicationBuilder::build(app::AppContext context) {
    std::unique_ptr<SingleInstanceGuard> guard;
    if (second_launch_)
        guard = claim_single_instance(context.identifier);
    g_set_prgname(std::string(app::EXECUTABLE_NAME).c_str());
    g_set_application_name(context.product_name.c_str());
    if (!gtk_init_check(nullptr, nullptr))
        return std::string("cannot open the display");
    return std::unique_ptr<Application>(std::make_unique<GtkApplication>(
        std::move(context), std::move(second_launch_), geometry_, std::move(window_event_), std::move(setup_),
        std::move(command_handler_), std::move(appearance_), std::move(guard)));
}

}  // namespace platform
