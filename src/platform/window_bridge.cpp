#include "platform/window_bridge.h"

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/context.h"
#include "logging/log.h"
#include "platform/main_thread.h"

namespace platform {
namespace {

constexpr const char* LOG_TARGET = "window";
constexpr const char* REFUSED = "command bridge refused";

std::string to_json_text(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string batch_script(const std::vector<bridge::PageEvent>& events) {
    return "window.__tavilorne_events&&window.__tavilorne_events(" + bridge::batch_json(events) + ")";
}

// The answer as the page's message handler takes it: the value's JSON text, or the error text.
void return_answer(WebKitScriptMessageReply* reply, JSCContext* js_context, const bridge::Outcome& outcome) {
    if (outcome.ok) {
        const std::string json = outcome.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        JSCValue* result = jsc_value_new_string(js_context, json.c_str());
        webkit_script_message_reply_return_value(reply, result);
        g_object_unref(result);
    } else {
        webkit_script_message_reply_return_error_message(reply, outcome.error.c_str());
    }
}

}  // namespace

WindowBridge::WindowBridge(CommandHandler handler, const NavigationPolicy& navigation)
    : handler_(std::move(handler)), navigation_(navigation), token_(bridge::random_token()) {}

void WindowBridge::listen(WebKitUserContentManager* content) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "tavilorne", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::tavilorne",
                     G_CALLBACK(&WindowBridge::on_script_message), this);
    // Only the main page, in the top frame, learns the token; any other document, a sub-frame or
    // another origin can post to the handler but is never answered.
    const std::string bootstrap = "window.__TAVILORNE__=Object.freeze({token:" + to_json_text(token_) + "});";
    const std::string allowed_pattern = std::string(app::DOCUMENT_ORIGIN) + navigation_.main_page_key();
    const gchar* allow_list[] = {allowed_pattern.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(bootstrap.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

void WindowBridge::attach(WebKitWebView* view, bridge::AppHandlePtr handle) {
    view_ = view;
    handle_ = std::move(handle);
}

void WindowBridge::follow_display_frame(GtkWidget* window) {
    GdkWindow* surface = gtk_widget_get_window(window);
    GdkMonitor* monitor = surface != nullptr
                              ? gdk_display_get_monitor_at_window(gdk_window_get_display(surface), surface)
                              : nullptr;
    events_.set_frame(
        bridge::frame_of_refresh_rate(monitor != nullptr ? gdk_monitor_get_refresh_rate(monitor) : 0));
}

gboolean WindowBridge::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                         WebKitScriptMessageReply* reply, gpointer self_pointer) {
    auto* self = static_cast<WindowBridge*>(self_pointer);
    if (!self->navigation_.main_page_on_top() || !jsc_value_is_string(value)) {
        logging::warn(LOG_TARGET, "refused a command from outside the app's documents");
        webkit_script_message_reply_return_error_message(reply, REFUSED);
        return TRUE;
    }
    char* text = jsc_value_to_string(value);
    std::optional<bridge::PageRequest> parsed = bridge::parse_page_request(text);
    g_free(text);
    if (!parsed || parsed->token != self->token_) {
        logging::warn(LOG_TARGET, "refused a command that did not come from the main window's page");
        webkit_script_message_reply_return_error_message(reply, REFUSED);
        return TRUE;
    }
    self->take_command(std::move(*parsed), value, reply);
    return TRUE;
}

void WindowBridge::take_command(bridge::PageRequest parsed, JSCValue* value,
                                WebKitScriptMessageReply* reply) {
    JSCContext* js_context = jsc_value_get_context(value);
    g_object_ref(js_context);
    webkit_script_message_reply_ref(reply);
    bridge::Request request{std::move(parsed.name), std::move(parsed.payload), nullptr};
    request.respond = bridge::answer_after_events(
        events_, on_main_thread, [this](const std::vector<bridge::PageEvent>& events) { hand_over(events); },
        [reply, js_context](bridge::Outcome outcome) {
            return_answer(reply, js_context, outcome);
            webkit_script_message_reply_unref(reply);
            g_object_unref(js_context);
        });
    const std::string requested = request.name;
    if (!handler_ || !handler_(request, handle_))
        request.respond(bridge::Outcome::failure(bridge::not_found_text(requested)));
}

void WindowBridge::emit(std::string_view event, std::string payload) {
    arm_delivery(events_.add(event, std::move(payload)));
}

void WindowBridge::arm_delivery(std::optional<bridge::EventClock::duration> delay) {
    if (!delay)
        return;
    // Attaching a source to the main context is safe from any thread and wakes the loop.
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(*delay).count();
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(milliseconds), &WindowBridge::on_events_due,
                       this, nullptr);
}

gboolean WindowBridge::on_events_due(gpointer self) {
    static_cast<WindowBridge*>(self)->deliver_batch();
    return G_SOURCE_REMOVE;
}

// One batch in flight at most: a web process that runs no script (stopped, or busy for long) would
// otherwise have a script of every frame's batch queued up for it in this process.  The next batch
// goes once the page has run this one, or once its web process is gone.
void WindowBridge::deliver_batch() {
    const std::vector<bridge::PageEvent> events = events_.take_in_flight();
    if (events.empty())
        return;
    if (view_ == nullptr || stopped_) {
        arm_delivery(events_.landed());
        return;
    }
    webkit_web_view_evaluate_javascript(view_, batch_script(events).c_str(), -1, nullptr, nullptr, nullptr,
                                        &WindowBridge::on_batch_run, this);
}

void WindowBridge::on_batch_run(GObject* view, GAsyncResult* result, gpointer self_pointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value != nullptr)
        g_object_unref(value);
    if (error != nullptr)
        g_error_free(error);
    auto* self = static_cast<WindowBridge*>(self_pointer);
    self->arm_delivery(self->events_.landed());
}

// The events emitted before an answer: one script run for them all, ahead of the answer; the page
// hands each event to its listeners in order.
void WindowBridge::hand_over(const std::vector<bridge::PageEvent>& events) {
    if (view_ == nullptr || stopped_ || events.empty())
        return;
    webkit_web_view_evaluate_javascript(view_, batch_script(events).c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

}  // namespace platform
