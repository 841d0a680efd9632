/*
 * Both calls go through GLib's default main context, the second adding a promise to wait on.
 */
#include "platform/main_thread.h"

#include <glib.h>

#include <future>
#include <memory>
#include <utility>

namespace platform {

void on_main_thread(std::function<void()> work) {
    // The heap copy outlives this call; GLib's destroy callback deletes it after the run.
    auto* heap = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool ask_main_thread(std::function<bool()> question) {
    // std::function needs copyable captures and a promise is not, hence the shared pointer.
    auto answered = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = answered->get_future();
    on_main_thread([answered, question = std::move(question)] { answered->set_value(question()); });
    return answer.get();
}

}  // namespace platform
