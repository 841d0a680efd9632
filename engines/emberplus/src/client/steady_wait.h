#pragma once
// How long the steady state may wait for the provider before something else falls due: the next
// keep-alive, or the end of the report window while a change waits to be reported. Queued writes
// and a stop end the wait through the client's wake-up; without one the wait is kept short so
// that they still go out soon. Pure.
#include <cstdint>

namespace emberplus::detail {

inline constexpr std::int64_t kKeepAliveIntervalMs = 10000;
inline constexpr std::int64_t kReportWindowMs = 40;
inline constexpr int kUnwokenWaitMs = 200;

struct SteadyTimes {
    std::int64_t now_ms = 0;
    std::int64_t last_keep_alive_ms = 0;
    std::int64_t last_report_ms = 0;
    bool change_waiting = false;
    bool can_be_woken = true;
};

// Milliseconds, never negative.
[[nodiscard]] int steady_wait_ms(const SteadyTimes& times);

}  // namespace emberplus::detail
