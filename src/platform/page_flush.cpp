#include "platform/page_flush.h"

#include <memory>
#include <utility>

#include "logging/log.h"

namespace platform {
namespace {

constexpr const char* LOG_TARGET = "window";
// How long an exit waits for the page to save what it still holds: a save is one command on this
// thread, so a few milliseconds normally; a page that hangs never holds the exit up for longer.
constexpr guint PAGE_FLUSH_WAIT_MS = 300;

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

gboolean on_flush_overdue(gpointer data) {
    PageFlush& waiting = **static_cast<PageFlushRef*>(data);
    waiting.timer = 0;
    logging::warn(LOG_TARGET, "the page did not save its settings in time for the exit");
    g_cancellable_cancel(waiting.cancellable);
    waiting.go_on();
    return G_SOURCE_REMOVE;
}

void on_flush_answered(GObject* view, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<PageFlushRef> answered(static_cast<PageFlushRef*>(data));
    GError* error = nullptr;
    if (JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
        g_object_unref(value);
    if (error != nullptr)
        g_error_free(error);
    (*answered)->go_on();
}

}  // namespace

void flush_page_then(WebKitWebView* view, std::function<void()> next) {
    if (view == nullptr) {
        next();
        return;
    }
    auto flush = std::make_shared<PageFlush>(std::move(next));
    flush->timer =
        g_timeout_add_full(G_PRIORITY_DEFAULT, PAGE_FLUSH_WAIT_MS, on_flush_overdue, new PageFlushRef(flush),
                           [](gpointer data) { delete static_cast<PageFlushRef*>(data); });
    webkit_web_view_call_async_javascript_function(
        view, "return window.__tavilorne_flush ? window.__tavilorne_flush() : null;", -1, nullptr, nullptr,
        nullptr, flush->cancellable, on_flush_answered, new PageFlushRef(flush));
}

}  // namespace platform
