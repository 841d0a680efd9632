// The steady state's wait: until the next keep-alive, the end of the report window, or 200 ms when
// nothing can wake the worker.
#include <gtest/gtest.h>

#include "client/steady_wait.h"

namespace emberplus::detail {
namespace {

// The wait is the shortest of what applies: 10000 ms after the last keep-alive, 40 ms after the
// last report if a change is waiting, and 200 ms if nothing can wake the worker.
TEST(SteadyWait, NextThingThatFallsDue) {
    const struct {
        const char* name;
        // Fields a case does not name keep their defaults: no change waiting, and a worker that
        // can be woken.
        SteadyTimes times;
        int wait_ms;
    } cases[] = {
        {"idle: the next keep-alive", {.now_ms = 12000, .last_keep_alive_ms = 10000}, 8000},
        {"keep-alive due now", {.now_ms = 20000, .last_keep_alive_ms = 10000}, 0},
        {"keep-alive overdue", {.now_ms = 20500, .last_keep_alive_ms = 10000}, 0},
        {"change waiting: end of the window",
         {.now_ms = 12010, .last_keep_alive_ms = 10000, .last_report_ms = 12000, .change_waiting = true},
         30},
        {"window already over",
         {.now_ms = 12050, .last_keep_alive_ms = 10000, .last_report_ms = 12000, .change_waiting = true},
         0},
        {"keep-alive before the window ends",
         {.now_ms = 19990, .last_keep_alive_ms = 10000, .last_report_ms = 19980, .change_waiting = true},
         10},
        {"no change waiting: the window does not count",
         {.now_ms = 12010, .last_keep_alive_ms = 10000, .last_report_ms = 12000},
         7990},
        {"no wake-up: short turns",
         {.now_ms = 12000, .last_keep_alive_ms = 10000, .can_be_woken = false},
         200},
        {"no wake-up, keep-alive sooner",
         {.now_ms = 19950, .last_keep_alive_ms = 10000, .can_be_woken = false},
         50},
        {"clock before the last keep-alive", {.now_ms = 0, .last_keep_alive_ms = 5000}, 10000},
    };
    // The result stays between 0 and 10000. An overdue keep-alive gives 0 instead of -500, and a
    // clock that reads 0 with the last keep-alive at 5000 gives 10000 instead of 15000.
    for (const auto& c : cases) {
        EXPECT_EQ(steady_wait_ms(c.times), c.wait_ms) << c.name;
    }
}

}  // namespace
}  // namespace emberplus::detail
