/*
 * Takes the shortest of the times left until something falls due and limits it to the range from 0
 * to the keep-alive interval.
 */
#include "steady_wait.h"

#include <algorithm>

namespace emberplus::detail {

int steady_wait_ms(const SteadyTimes& t) {
    std::int64_t wait = t.last_keep_alive_ms + kKeepAliveIntervalMs - t.now_ms;
    // With the last report at 1000 and now at 1010, a waiting change cuts the wait to 30 ms.
    if (t.change_waiting) {
        wait = std::min(wait, t.last_report_ms + kReportWindowMs - t.now_ms);
    }
    if (!t.can_be_woken) {
        wait = std::min<std::int64_t>(wait, kUnwokenWaitMs);
    }
    // A deadline already past gives a negative time, which becomes 0: poll without waiting.
    return static_cast<int>(std::clamp<std::int64_t>(wait, 0, kKeepAliveIntervalMs));
}

}  // namespace emberplus::detail
