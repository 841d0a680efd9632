#include "platform/window_shell.h"

#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <utility>

#include "app/documents.h"
#include "app/frame_policy.h"
#include "bridge/event_batch.h"
#include "logging/log.h"
#include "platform/geometry_memory.h"
#include "platform/graphics_probe.h"
#include "platform/quit_signals.h"
#include "platform/window_look.h"

namespace platform {
namespace {

constexpr const char* LOG_TARGET = "window";
// How long an exit waits for the page to save what it still holds: a save is one command on this
// thread, so a few milliseconds normally; a page that hangs never holds the exit up for longer.
constexpr guint PAGE_FLUSH_WAIT_MS = 300;

std::string random_token() {
    std::random_device device;
    std::string token;
    static constexpr char digits[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i)
        token += digits[device() % 16];
    return token;
}

std::string to_json_text(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool starts_with(std::string_view text, std::string_view head) {
    return text.substr(0, head.size()) == head;
}

// Whether a window goes where the program puts it and reports where it is: not on Wayland, where
// the compositor places every window.
bool window_positions_are_ours() {
    return !GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default());
}

// Runs `work` on the main thread (at once when already there).
void on_main_thread(std::function<void()> work) {
    auto* heap = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// One exit's wait for the page's save: whichever comes first, the page's answer or the time-out,
// lets the exit go on, once.
struct PageFlush {
    explicit PageFlush(std::function<void()> then) : next(std::move(then)) {}
    ~PageFlush() { g_object_unref(cancellable); }
    PageFlush(const PageFlush&) = delete;
    PageFlush& operator=(const PageFlush&) = delete;

    void go_on() {
        if (!next)
            return;
        if (timer != 0)
            g_source_remove(timer);
        timer = 0;
        std::exchange(next, nullptr)();
    }

    std::function<void()> next;
    GCancellable* cancellable = g_cancellable_new();
    guint timer = 0;
};
using PageFlushRef = std::shared_ptr<PageFlush>;

class GtkApplication;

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

class GtkApplication final : public Application {
  public:
    GtkApplication(app::AppContext context, SecondLaunchCallback second_launch, GeometryProperties geometry,
                   WindowEventHook window_event, SetupHook setup, CommandHandler command_handler,
                   app::WindowAppearance appearance, std::unique_ptr<SingleInstanceGuard> guard)
        : context_(std::move(context)),
          second_launch_(std::move(second_launch)),
          geometry_properties_(geometry),
          window_event_(std::move(window_event)),
          setup_(std::move(setup)),
          command_handler_(std::move(command_handler)),
          appearance_(std::move(appearance)),
          guard_(std::move(guard)),
          token_(random_token()),
          geometry_file_(geometry_file(context_.identifier)) {}

    [[noreturn]] void run(RunEventHook hook) override {
        run_event_ = std::move(hook);
        handle_ = std::make_shared<GtkAppHandle>(*this);
        if (guard_) {
            guard_->listen([this](SecondLaunch launch) { return take_second_launch(std::move(launch)); });
        }
        quit_on_signals([this] { exit_loop(0); });
        g_idle_add(
            [](gpointer self) -> gboolean {
                static_cast<GtkApplication*>(self)->on_loop_ready();
                return G_SOURCE_REMOVE;
            },
            this);
        gtk_main();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(exit_code_.load());
    }

    // Events reach the page together, at most once a display frame (bridge::EventBatch): the
    // first of a batch arms one delivery on the main thread, the others only join it.
    void emit(std::string_view event, std::string payload) {
        arm_delivery(events_.add(event, std::move(payload)));
    }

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

    void show_appearance(const app::WindowAppearance& appearance) {
        appearance_ = appearance;
        if (look_)
            look_->show(appearance_);
        hand_appearance_to_page();
    }

  private:
    // On the guard's listener thread: the launch is this run's only while the exit has not begun,
    // which the main thread decides.  Once the loop has ended no answer comes, and the launch sees
    // the instance go without one.
    bool take_second_launch(SecondLaunch launch) {
        auto taken = std::make_shared<std::promise<bool>>();
        std::future<bool> answer = taken->get_future();
        on_main_thread([this, taken, launch = std::move(launch)]() mutable {
            if (exiting_) {
                taken->set_value(false);
                return;
            }
            if (second_launch_)
                second_launch_(handle_, std::move(launch));
            taken->set_value(true);
        });
        return answer.get();
    }

    void arm_delivery(std::optional<bridge::EventClock::duration> delay) {
        if (!delay)
            return;
        // Attaching a source to the main context is safe from any thread and wakes the loop.
        const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(*delay).count();
        g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(milliseconds),
                           &GtkApplication::on_events_due, this, nullptr);
    }

    static gboolean on_events_due(gpointer self) {
        static_cast<GtkApplication*>(self)->deliver_batch();
        return G_SOURCE_REMOVE;
    }

    // One batch in flight at most: a web process that runs no script (stopped, or busy for long)
    // would otherwise have a script of every frame's batch queued up for it in this process. The
    // next batch goes once the page has run this one, or once its web process is gone.
    void deliver_batch() {
        const std::vector<bridge::PageEvent> events = events_.take_in_flight();
        if (events.empty())
            return;
        if (view_ == nullptr || exiting_) {
            arm_delivery(events_.landed());
            return;
        }
        webkit_web_view_evaluate_javascript(view_, batch_script(events).c_str(), -1, nullptr, nullptr,
                                            nullptr, &GtkApplication::on_batch_run, this);
    }

    static void on_batch_run(GObject* view, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value != nullptr)
            g_object_unref(value);
        if (error != nullptr)
            g_error_free(error);
        auto* self = static_cast<GtkApplication*>(data);
        self->arm_delivery(self->events_.landed());
    }

    static std::string batch_script(const std::vector<bridge::PageEvent>& events) {
        return "window.__tavilorne_events&&window.__tavilorne_events(" + bridge::batch_json(events) + ")";
    }

    // One script run for the whole batch; the page hands each event to its listeners in order.
    void hand_over(const std::vector<bridge::PageEvent>& events) {
        if (view_ == nullptr || exiting_ || events.empty())
            return;
        webkit_web_view_evaluate_javascript(view_, batch_script(events).c_str(), -1, nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

    // Deliveries follow the refresh rate of the display the window opens on.
    void follow_display_frame() {
        GdkWindow* surface = gtk_widget_get_window(window_);
        GdkMonitor* monitor =
            surface != nullptr ? gdk_display_get_monitor_at_window(gdk_window_get_display(surface), surface)
                               : nullptr;
        events_.set_frame(
            bridge::frame_of_refresh_rate(monitor != nullptr ? gdk_monitor_get_refresh_rate(monitor) : 0));
    }

    void on_loop_ready() {
        create_main_window();
        if (setup_)
            setup_(handle_);
    }

    void create_main_window() {
        const app::MainWindowDescription& description = context_.main_window;
        GdkPixbuf* icon = gdk_pixbuf_new_from_data(context_.default_icon_rgba, GDK_COLORSPACE_RGB, TRUE, 8,
                                                   32, 32, 32 * 4, nullptr, nullptr);
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);

        // This process never runs a script: its JavaScript engine only wraps the bridge's texts.
        // Without the JIT the engine starts smaller; the page's own engine, in the web process,
        // keeps its options.
        jsc_options_set_boolean(JSC_OPTIONS_USE_JIT, FALSE);
        // Nor does it need WebAssembly, whose objects each global object would otherwise set up.
        jsc_options_set_boolean("useWasm", FALSE);
        WebKitWebContext* web_context = webkit_web_context_get_default();
        webkit_web_context_register_uri_scheme(web_context, std::string(app::DOCUMENT_SCHEME).c_str(),
                                               &GtkApplication::serve_scheme_request, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
        webkit_security_manager_register_uri_scheme_as_secure(security,
                                                              std::string(app::DOCUMENT_SCHEME).c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(
            security, std::string(app::DOCUMENT_SCHEME).c_str());

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "tavilorne", nullptr);
        g_signal_connect(content, "script-message-with-reply-received::tavilorne",
                         G_CALLBACK(&GtkApplication::on_script_message), this);
        // Only the main page, in the top frame, learns the token; any other document, a sub-frame
        // or another origin can post to the handler but is never answered.
        const std::string bootstrap =
            "window.__TAVILORNE__=Object.freeze({token:" + to_json_text(token_) + "});";
        const std::string allowed_pattern = std::string(app::DOCUMENT_ORIGIN) + main_page_key();
        const gchar* allow_list[] = {allowed_pattern.c_str(), nullptr};
        WebKitUserScript* script =
            webkit_user_script_new(bootstrap.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        content_ = content;
        hand_appearance_to_page();

        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                             "user-content-manager", content, nullptr));
        g_object_unref(content);
        WebKitSettings* settings = webkit_web_view_get_settings(view_);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        choose_rendering_mode(settings);
        // WebKitGTK writes the page's console messages to standard error, whatever the setting's name.
        if (std::getenv("TAVILORNE_PAGE_CONSOLE") != nullptr) {
            webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
        }
        g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkApplication::on_decide_policy), this);
        g_signal_connect(view_, "create", G_CALLBACK(&GtkApplication::on_create), this);
        g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkApplication::on_load_changed), this);
        g_signal_connect(view_, "load-failed", G_CALLBACK(&GtkApplication::on_load_failed), nullptr);
        // No frame of the page, ours or remote, opens the web view's own menu on a right click.
        g_signal_connect(view_, "context-menu", G_CALLBACK(&GtkApplication::on_context_menu), nullptr);

        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        // The window shows the page's splash colour until the web process has painted, so a start
        // flashes neither GTK's default nor another theme's colour.
        look_ = std::make_unique<WindowLook>(window_);
        look_->show(appearance_);
        gtk_window_set_title(GTK_WINDOW(window_), description.title.c_str());
        gtk_window_set_resizable(GTK_WINDOW(window_), description.resizable);
        GdkGeometry hints{};
        hints.min_width = description.min_width;
        hints.min_height = description.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
        gtk_window_set_default_size(GTK_WINDOW(window_), description.width, description.height);
        restore_geometry();
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show(GTK_WIDGET(view_));
        g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkApplication::on_delete), this);
        g_signal_connect(window_, "key-press-event", G_CALLBACK(&GtkApplication::on_key_press), this);
        g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkApplication::on_configure), this);
        g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkApplication::on_window_state), this);

        load_main_page();
        // The window's X resources are made while the web process starts, which leaves this
        // thread idle; the page's request for the window then only maps it.
        gtk_widget_realize(window_);
        follow_display_frame();
    }

    void restore_geometry() {
        const GeometryRecord record = load_geometry(geometry_file_);
        const auto it = record.find(context_.main_window.label);
        if (it == record.end())
            return;
        const WindowGeometry& saved = it->second;
        if (geometry_properties_.size) {
            current_.width = std::max(saved.width, context_.main_window.min_width);
            current_.height = std::max(saved.height, context_.main_window.min_height);
            gtk_window_set_default_size(GTK_WINDOW(window_), current_.width, current_.height);
        }
        if (geometry_properties_.position && window_positions_are_ours() && saved.x && saved.y) {
            current_.x = saved.x;
            current_.y = saved.y;
            gtk_window_move(GTK_WINDOW(window_), *saved.x, *saved.y);
        }
        if (geometry_properties_.maximized && saved.maximized)
            gtk_window_maximize(GTK_WINDOW(window_));
        if (geometry_properties_.fullscreen && saved.fullscreen)
            gtk_window_fullscreen(GTK_WINDOW(window_));
    }

    void record_geometry() {
        if (window_ == nullptr || !gtk_widget_get_realized(window_))
            return;
        GeometryRecord record = load_geometry(geometry_file_);
        WindowGeometry geometry = current_;
        if (geometry.width <= 0)
            gtk_window_get_size(GTK_WINDOW(window_), &geometry.width, &geometry.height);
        geometry.maximized = geometry_properties_.maximized && maximized_;
        geometry.fullscreen = geometry_properties_.fullscreen && fullscreen_;
        if (!geometry_properties_.position)
            geometry.x = geometry.y = std::nullopt;
        else if (!window_positions_are_ours())
            geometry = with_stored_position(geometry, record, context_.main_window.label);
        record[context_.main_window.label] = geometry;
        if (!save_geometry(geometry_file_, record))
            logging::warn(LOG_TARGET, "window geometry not saved");
    }

    // The page paints first in the appearance that the window shows (app/window_appearance.h); the
    // script is set anew whenever the stored appearance changes, for a later load of the page.
    void hand_appearance_to_page() {
        if (content_ == nullptr)
            return;
        if (appearance_script_ != nullptr) {
            webkit_user_content_manager_remove_script(content_, appearance_script_);
            webkit_user_script_unref(appearance_script_);
        }
        const std::string allowed_pattern = std::string(app::DOCUMENT_ORIGIN) + "/*";
        const gchar* allow_list[] = {allowed_pattern.c_str(), nullptr};
        appearance_script_ = webkit_user_script_new(
            app::page_appearance_script(appearance_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(content_, appearance_script_);
    }

    void exit_loop(int code) {
        if (exiting_)
            return;
        exiting_ = true;
        exit_code_ = code;
        flush_page_then([this] { finish_exit(); });
    }

    // Before the exit goes on, the page saves what it still holds (a preference whose delayed save
    // has not run yet): it is asked to, and the exit waits for its answer, or PAGE_FLUSH_WAIT_MS.
    // The page's save reaches the command handler on this thread while the loop waits.
    void flush_page_then(std::function<void()> next) {
        if (view_ == nullptr) {
            next();
            return;
        }
        auto flush = std::make_shared<PageFlush>(std::move(next));
        flush->timer = g_timeout_add_full(
            G_PRIORITY_DEFAULT, PAGE_FLUSH_WAIT_MS,
            [](gpointer data) -> gboolean {
                PageFlush& waiting = **static_cast<PageFlushRef*>(data);
                waiting.timer = 0;
                logging::warn(LOG_TARGET, "the page did not save its settings in time for the exit");
                g_cancellable_cancel(waiting.cancellable);
                waiting.go_on();
                return G_SOURCE_REMOVE;
            },
            new PageFlushRef(flush), [](gpointer data) { delete static_cast<PageFlushRef*>(data); });
        webkit_web_view_call_async_javascript_function(
            view_, "return window.__tavilorne_flush ? window.__tavilorne_flush() : null;", -1, nullptr,
            nullptr, nullptr, flush->cancellable,
            [](GObject* view, GAsyncResult* result, gpointer data) {
                const std::unique_ptr<PageFlushRef> answered(static_cast<PageFlushRef*>(data));
                GError* error = nullptr;
                if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                        WEBKIT_WEB_VIEW(view), result, &error))
                    g_object_unref(value);
                if (error != nullptr)
                    g_error_free(error);
                (*answered)->go_on();
            },
            new PageFlushRef(flush));
    }

    // The guard keeps its name until the process is gone: a launch made during the exit waits for
    // that and then starts the next instance, which finds nothing of this one left.
    void finish_exit() {
        record_geometry();
        if (run_event_)
            run_event_(handle_, RunEvent::exit);
        gtk_main_quit();
    }

    static void serve_scheme_request(WebKitURISchemeRequest* request, gpointer self_pointer) {
        const std::string uri = webkit_uri_scheme_request_get_uri(request);
        if (!starts_with(uri, std::string(app::DOCUMENT_ORIGIN) + "/") && uri != app::DOCUMENT_ORIGIN) {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown document host");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        const char* path = webkit_uri_scheme_request_get_path(request);
        app::ServedDocument document = app::serve_document(path != nullptr ? path : "");
        // A decompressed document is the largest short-lived allocation of the core: when WebKit
        // lets it go, the freed pages go back to the system instead of staying resident.
        auto* body = new std::string(std::move(document.body));
        GBytes* bytes = g_bytes_new_with_free_func(
            body->data(), body->size(),
            [](gpointer data) {
                delete static_cast<std::string*>(data);
                malloc_trim(0);
            },
            body);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
        webkit_uri_scheme_response_set_content_type(response, document.content_type.c_str());
        static_cast<GtkApplication*>(self_pointer)->sandbox_document(response, document.key);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    // Every document but the main page comes in a sandbox of its own (app/frame_policy.h).
    void sandbox_document(WebKitURISchemeResponse* response, std::string_view key) const {
        const std::string_view policy = app::document_policy(key, main_page_key());
        if (policy.empty())
            return;
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Security-Policy", std::string(policy).c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);
    }

    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer self_pointer) {
        auto* self = static_cast<GtkApplication*>(self_pointer);
        if (!self->main_page_on_top_ || !jsc_value_is_string(value)) {
            logging::warn(LOG_TARGET, "refused a command from outside the app's documents");
            webkit_script_message_reply_return_error_message(reply, "command bridge refused");
            return TRUE;
        }
        char* text = jsc_value_to_string(value);
        const auto message = nlohmann::json::parse(text, nullptr, false);
        g_free(text);
        const auto token = message.is_object() ? message.find("token") : message.end();
        const auto name = message.is_object() ? message.find("cmd") : message.end();
        if (!message.is_object() || token == message.end() || !token->is_string() || *token != self->token_ ||
            name == message.end() || !name->is_string()) {
            logging::warn(LOG_TARGET, "refused a command that did not come from the main window's page");
            webkit_script_message_reply_return_error_message(reply, "command bridge refused");
            return TRUE;
        }
        bridge::Request request;
        request.name = name->get<std::string>();
        if (const auto raw = message.find("raw");
            raw != message.end() && raw->is_boolean() && raw->get<bool>()) {
            request.payload.raw_bytes = true;
        } else if (const auto args = message.find("args"); args != message.end()) {
            request.payload.value = *args;
        } else {
            request.payload.value = nlohmann::json::object();
        }
        JSCContext* js_context = jsc_value_get_context(value);
        g_object_ref(js_context);
        webkit_script_message_reply_ref(reply);
        auto answered = std::make_shared<std::atomic<bool>>(false);
        request.respond = [self, reply, js_context, answered](bridge::Outcome outcome) {
            if (answered->exchange(true))
                return;
            // The events emitted before the answer reach the page before it.
            const std::uint64_t emitted = self->events_.mark();
            on_main_thread([self, emitted, reply, js_context, outcome = std::move(outcome)] {
                self->hand_over(self->events_.take_until(emitted));
                if (outcome.ok) {
                    const std::string json =
                        outcome.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                    JSCValue* result = jsc_value_new_string(js_context, json.c_str());
                    webkit_script_message_reply_return_value(reply, result);
                    g_object_unref(result);
                } else {
                    webkit_script_message_reply_return_error_message(reply, outcome.error.c_str());
                }
                webkit_script_message_reply_unref(reply);
                g_object_unref(js_context);
            });
        };
        const std::string requested = request.name;
        if (!self->command_handler_ || !self->command_handler_(request, self->handle_)) {
            request.respond(bridge::Outcome::failure(bridge::not_found_text(requested)));
        }
        return TRUE;
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self_pointer) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE &&
            !static_cast<GtkApplication*>(self_pointer)
                 ->may_become_top_document(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            const std::string_view target = uri != nullptr ? uri : "";
            // Frames may show remote pages; nothing may open local files or other schemes.
            const bool allowed = starts_with(target, std::string(app::DOCUMENT_ORIGIN) + "/") ||
                                 starts_with(target, "https://") || starts_with(target, "http://") ||
                                 target == "about:blank" || target == "about:srcdoc";
            if (!allowed || !static_cast<GtkApplication*>(self_pointer)->may_enter_documents(target)) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
        }
        return FALSE;
    }

    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) {
        return TRUE;
    }

    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    // The main page is the window's only top document. A load of the top frame towards anything
    // else (a link dropped onto the window, a page's own navigation) is stopped before its
    // document arrives, and the main page stays as it is; were another document ever to get in,
    // it is replaced by the main page at once, and the bridge answers nobody meanwhile.
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self_pointer) {
        if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_COMMITTED)
            return;
        auto* self = static_cast<GtkApplication*>(self_pointer);
        const char* uri = webkit_web_view_get_uri(view);
        const bool main_page = uri != nullptr && app::is_main_page(uri, self->main_page_key());
        if (event == WEBKIT_LOAD_COMMITTED)
            self->main_page_on_top_ = main_page;
        if (main_page)
            return;
        logging::warn(LOG_TARGET,
                      "refused a navigation of the window to another document than the main page");
        webkit_web_view_stop_loading(view);
        if (event == WEBKIT_LOAD_COMMITTED)
            self->load_main_page();
    }

    // The response of a load in the top frame: only the main page's may become its document.
    bool may_become_top_document(WebKitResponsePolicyDecision* decision) const {
        if (!webkit_response_policy_decision_is_main_frame_main_resource(decision))
            return true;
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
        return uri != nullptr && app::is_main_page(uri, main_page_key());
    }

    // A refused or stopped load of the top frame leaves the main page in place: no error page
    // takes its place.
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer) {
        return TRUE;
    }

    std::string main_page_key() const { return "/" + context_.main_window.page; }

    // The only way into the main page: every other navigation there is refused (may_enter_documents).
    void load_main_page() {
        ++main_page_loads_;
        const std::string page = std::string(app::DOCUMENT_ORIGIN) + main_page_key();
        webkit_web_view_load_uri(view_, page.c_str());
    }

    // A navigation into the app's own documents, of the top frame or of any frame below it: the
    // main page only as this shell loads it, a frame only to the documents the panels frame.
    // Other targets are the caller's to judge.
    bool may_enter_documents(std::string_view target) {
        const std::optional<std::string> path = app::document_path(target);
        if (!path)
            return true;
        const std::string key = app::answering_key(*path);
        const bool loaded_by_shell = main_page_loads_ > 0 && key == main_page_key();
        if (loaded_by_shell)
            --main_page_loads_;
        if (app::may_enter_document(key, main_page_key(), loaded_by_shell))
            return true;
        logging::warn(LOG_TARGET, "refused a frame's navigation into the app's documents");
        return false;
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self_pointer) {
        auto* self = static_cast<GtkApplication*>(self_pointer);
        if (self->window_event_) {
            self->window_event_(self->context_.main_window.label, WindowEvent::close_requested,
                                self->handle_);
        }
        return TRUE;
    }

    static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self_pointer) {
        const bool control = (event->state & GDK_CONTROL_MASK) != 0;
        if (control && (event->keyval == GDK_KEY_q || event->keyval == GDK_KEY_Q)) {
            static_cast<GtkApplication*>(self_pointer)->exit_loop(0);
            return TRUE;
        }
        return FALSE;
    }

    static gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer self_pointer) {
        auto* self = static_cast<GtkApplication*>(self_pointer);
        const app::MainWindowDescription& description = self->context_.main_window;
        int width = 0, height = 0, x = 0, y = 0;
        gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
        // Without a window manager nobody enforces the size hints, so refuse a smaller size here.
        if (width < description.min_width || height < description.min_height) {
            gdk_window_resize(gtk_widget_get_window(widget), std::max(width, description.min_width),
                              std::max(height, description.min_height));
            return FALSE;
        }
        if (!self->maximized_ && !self->fullscreen_) {
            gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
            self->current_.width = width;
            self->current_.height = height;
            if (gtk_widget_get_visible(widget)) {
                self->current_.x = x;
                self->current_.y = y;
            }
        }
        return FALSE;
    }

    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self_pointer) {
        auto* self = static_cast<GtkApplication*>(self_pointer);
        self->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        self->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        return FALSE;
    }

    app::AppContext context_;
    SecondLaunchCallback second_launch_;
    GeometryProperties geometry_properties_;
    WindowEventHook window_event_;
    SetupHook setup_;
    CommandHandler command_handler_;
    app::WindowAppearance appearance_;
    RunEventHook run_event_;
    std::unique_ptr<SingleInstanceGuard> guard_;
    std::string token_;
    std::filesystem::path geometry_file_;
    std::shared_ptr<GtkAppHandle> handle_;
    GtkWidget* window_ = nullptr;
    std::unique_ptr<WindowLook> look_;
    WebKitWebView* view_ = nullptr;
    // The view's content manager (the view holds it) and the appearance script set on it.
    WebKitUserContentManager* content_ = nullptr;
    WebKitUserScript* appearance_script_ = nullptr;
    WindowGeometry current_;
    bool maximized_ = false;
    bool fullscreen_ = false;
    bool exiting_ = false;
    // Loads of the main page this shell has started and the policy has not yet seen.
    int main_page_loads_ = 0;
    // Whether the top frame's committed document is the main page: the bridge serves nothing else.
    bool main_page_on_top_ = false;
    std::atomic<int> exit_code_{0};
    bridge::EventBatch events_;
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

std::variant<std::unique_ptr<Application>, std::string> ApplicationBuilder::build(app::AppContext context) {
    std::unique_ptr<SingleInstanceGuard> guard;
    if (second_launch_) {
        guard = std::make_unique<SingleInstanceGuard>(context.identifier);
        switch (guard->claim(this_launch())) {
            case SingleInstanceGuard::Outcome::handed_over:
                std::fflush(stdout);
                _exit(0);
            case SingleInstanceGuard::Outcome::no_guard:
                guard.reset();
                break;
            case SingleInstanceGuard::Outcome::first_instance:
                break;
        }
    }
    g_set_prgname(std::string(app::EXECUTABLE_NAME).c_str());
    g_set_application_name(context.product_name.c_str());
    if (!gtk_init_check(nullptr, nullptr))
        return std::string("cannot open the display");
    return std::unique_ptr<Application>(std::make_unique<GtkApplication>(
        std::move(context), std::move(second_launch_), geometry_, std::move(window_event_), std::move(setup_),
        std::move(command_handler_), std::move(appearance_), std::move(guard)));
}

}  // namespace platform
