#pragma once
// The command bridge inside the window.  Only the main page, in the top frame, learns the run's
// token; a command reaches the command handler only with that token and only while the main page
// is the view's committed top document (platform/navigation_policy.h), and its answer follows the
// events emitted before it (bridge/page_request.h).  Events reach the page together, at most once
// a display frame, in one script run, with one batch in flight at most (bridge/event_batch.h).
// Main thread only, except emit.
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/app_handle.h"
#include "bridge/event_batch.h"
#include "bridge/page_request.h"
#include "platform/navigation_policy.h"
#include "platform/window_shell.h"

namespace platform {

class WindowBridge {
  public:
    WindowBridge(CommandHandler handler, const NavigationPolicy& navigation);
    WindowBridge(const WindowBridge&) = delete;
    WindowBridge& operator=(const WindowBridge&) = delete;

    // Takes the page's messages posted to `content`, and hands the token to the main page's loads.
    void listen(WebKitUserContentManager* content);
    // The view whose page the events go to; `handle` goes with every command.
    void attach(WebKitWebView* view, bridge::AppHandlePtr handle);
    // Deliveries follow the refresh rate of the display the window opens on.
    void follow_display_frame(GtkWidget* window);

    // From any thread: the first event of a batch arms one delivery on the main thread, the others
    // only join it.
    void emit(std::string_view event, std::string payload);
    // The exit has begun: the page runs no more of the bridge's scripts.
    void stop() { stopped_ = true; }

  private:
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer self);
    void take_command(bridge::PageRequest parsed, JSCValue* value, WebKitScriptMessageReply* reply);
    void arm_delivery(std::optional<bridge::EventClock::duration> delay);
    static gboolean on_events_due(gpointer self);
    void deliver_batch();
    static void on_batch_run(GObject* view, GAsyncResult* result, gpointer self);
    void hand_over(const std::vector<bridge::PageEvent>& events);

    CommandHandler handler_;
    const NavigationPolicy& navigation_;
    std::string token_;
    WebKitWebView* view_ = nullptr;
    bridge::AppHandlePtr handle_;
    bool stopped_ = false;
    bridge::EventBatch events_;
};

}  // namespace platform
