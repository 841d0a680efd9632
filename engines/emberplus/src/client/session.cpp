#include "session.h"

#include "emberplus/ember_log.h"
#include "emberplus/s101.h"
#include "steady_wait.h"

namespace emberplus::detail {

void Session::keep_alive_check() {
    if (clock.now_ms() - last_keep_alive_ms < kKeepAliveIntervalMs) {
        return;
    }
    try {
        send(s101::keep_alive_frame(s101::kCommandKeepAliveRequest));
    } catch (const std::exception&) {
        // The next receive tells whether the connection is gone.
    }
    last_keep_alive_ms = clock.now_ms();
    ember_log_safe(4, "EmberPlus: proactive KA sent to " + target.host);
}

}  // namespace emberplus::detail
