#include "platform/web_view.h"

#include <malloc.h>

#include <cstdlib>
#include <utility>

#include "app/context.h"
#include "app/documents.h"
#include "app/frame_policy.h"
#include "platform/graphics_probe.h"

namespace platform {
namespace {

// Every document but the main page comes in a sandbox of its own (app/frame_policy.h).
void sandbox_document(WebKitURISchemeResponse* response, std::string_view key,
                      const std::string& main_page_key) {
    const std::string_view policy = app::document_policy(key, main_page_key);
    if (policy.empty())
        return;
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(policy).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
}

// A decompressed document is the largest short-lived allocation of the core: when WebKit lets it
// go, the freed pages go back to the system instead of staying resident.
GBytes* document_bytes(std::string body) {
    auto* held = new std::string(std::move(body));
    return g_bytes_new_with_free_func(
        held->data(), held->size(),
        [](gpointer data) {
            delete static_cast<std::string*>(data);
            malloc_trim(0);
        },
        held);
}

void serve_scheme_request(WebKitURISchemeRequest* request, gpointer main_page_key) {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const std::string origin(app::DOCUMENT_ORIGIN);
    if (!uri.starts_with(origin + "/") && uri != origin) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown document host");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    app::ServedDocument document = app::serve_document(path != nullptr ? path : "");
    GBytes* bytes = document_bytes(std::move(document.body));
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, document.content_type.c_str());
    sandbox_document(response, document.key, *static_cast<const std::string*>(main_page_key));
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;
}

}  // namespace

WebKitWebContext* serve_documents(std::string main_page_key) {
    // This process never runs a script: its JavaScript engine only wraps the bridge's texts.
    // Without the JIT the engine starts smaller; the page's own engine, in the web process, keeps
    // its options.
    jsc_options_set_boolean(JSC_OPTIONS_USE_JIT, FALSE);
    // Nor does it need WebAssembly, whose objects each global object would otherwise set up.
    jsc_options_set_boolean("useWasm", FALSE);
    WebKitWebContext* web_context = webkit_web_context_get_default();
    const std::string scheme(app::DOCUMENT_SCHEME);
    webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), serve_scheme_request,
                                           new std::string(std::move(main_page_key)),
                                           [](gpointer key) { delete static_cast<std::string*>(key); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    return web_context;
}

WebKitWebView* new_web_view(WebKitWebContext* context, WebKitUserContentManager* content) {
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    choose_rendering_mode(settings);
    // WebKitGTK writes the page's console messages to standard error, whatever the setting's name.
    if (std::getenv("TAVILORNE_PAGE_CONSOLE") != nullptr)
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    // No frame of the page, ours or remote, opens the web view's own menu on a right click.
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    return view;
}

PageAppearance::~PageAppearance() {
    if (script_ != nullptr)
        webkit_user_script_unref(script_);
}

void PageAppearance::show(const app::WindowAppearance& appearance) {
    if (script_ != nullptr) {
        webkit_user_content_manager_remove_script(content_, script_);
        webkit_user_script_unref(script_);
    }
    const std::string allowed_pattern = std::string(app::DOCUMENT_ORIGIN) + "/*";
    const gchar* allow_list[] = {allowed_pattern.c_str(), nullptr};
    script_ = webkit_user_script_new(app::page_appearance_script(appearance).c_str(),
                                     WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content_, script_);
}

}  // namespace platform
