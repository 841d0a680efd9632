#include "platform/navigation_policy.h"

#include <optional>

#include "app/context.h"
#include "app/documents.h"
#include "app/frame_policy.h"
#include "logging/log.h"

namespace platform {
namespace {

constexpr const char* LOG_TARGET = "window";

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

// A refused or stopped load of the top frame leaves the main page in place: no error page takes
// its place.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer) {
    return TRUE;
}

}  // namespace

void NavigationPolicy::guard(WebKitWebView* view) {
    view_ = view;
    g_signal_connect(view, "decide-policy", G_CALLBACK(&NavigationPolicy::on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&NavigationPolicy::on_load_changed), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
}

void NavigationPolicy::load_main_page() {
    ++main_page_loads_;
    const std::string page = std::string(app::DOCUMENT_ORIGIN) + main_page_key_;
    webkit_web_view_load_uri(view_, page.c_str());
}

gboolean NavigationPolicy::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                            WebKitPolicyDecisionType type, gpointer self_pointer) {
    auto* self = static_cast<NavigationPolicy*>(self_pointer);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE &&
        !self->may_become_top_document(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string_view target = uri != nullptr ? uri : "";
        if (!app::is_navigable_target(target) || !self->may_enter_documents(target)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

// A load of the top frame towards anything but the main page (a link dropped onto the window, a
// page's own navigation) is stopped before its document arrives, and the main page stays as it
// is; were another document ever to get in, it is replaced by the main page at once, and the
// bridge answers nobody meanwhile.
void NavigationPolicy::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self_pointer) {
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_COMMITTED)
        return;
    auto* self = static_cast<NavigationPolicy*>(self_pointer);
    const char* uri = webkit_web_view_get_uri(view);
    const bool main_page = uri != nullptr && app::is_main_page(uri, self->main_page_key_);
    if (event == WEBKIT_LOAD_COMMITTED)
        self->main_page_on_top_ = main_page;
    if (main_page)
        return;
    logging::warn(LOG_TARGET, "refused a navigation of the window to another document than the main page");
    webkit_web_view_stop_loading(view);
    if (event == WEBKIT_LOAD_COMMITTED)
        self->load_main_page();
}

// The response of a load in the top frame: only the main page's may become its document.
bool NavigationPolicy::may_become_top_document(WebKitResponsePolicyDecision* decision) const {
    if (!webkit_response_policy_decision_is_main_frame_main_resource(decision))
        return true;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
    return uri != nullptr && app::is_main_page(uri, main_page_key_);
}

// A navigation into the app's own documents, of the top frame or of any frame below it: the main
// page only as this policy loads it, a frame only to the documents the panels frame.  Other
// targets are the caller's to judge.
bool NavigationPolicy::may_enter_documents(std::string_view target) {
    const std::optional<std::string> path = app::document_path(target);
    if (!path)
        return true;
    const std::string key = app::answering_key(*path);
    const bool loaded_by_shell = main_page_loads_ > 0 && key == main_page_key_;
    if (loaded_by_shell)
        --main_page_loads_;
    if (app::may_enter_document(key, main_page_key_, loaded_by_shell))
        return true;
    logging::warn(LOG_TARGET, "refused a frame's navigation into the app's documents");
    return false;
}

}  // namespace platform
