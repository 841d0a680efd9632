#include "platform/quit_signals.h"

#include <glib-unix.h>

#include <csignal>

namespace platform {

void quit_on_signals(std::function<void()> quit) {
    // Both sources share one callback for the life of the process.
    static std::function<void()> callback;
    callback = std::move(quit);
    const auto on_signal = [](gpointer) -> gboolean {
        callback();
        return G_SOURCE_CONTINUE;
    };
    g_unix_signal_add(SIGINT, on_signal, nullptr);
    g_unix_signal_add(SIGTERM, on_signal, nullptr);
}

}  // namespace platform
