// The code words the worker reports for the engine's connect results, and how long it waits.
#include <gtest/gtest.h>

#include "mcu/worker.h"

namespace mcu {
namespace {

TEST(McuWorker, ConnectResultsBecomeCodeWords) {
    const std::pair<int, std::optional<std::string_view>> cases[] = {
        {0, std::nullopt},  {-1, "table-full"},     {-2, "no-port"},       {-3, "connect-failed"},
        {-4, "bad-params"}, {-5, "connect-failed"}, {1, "connect-failed"},
    };
    for (const auto& [result, code] : cases)
        EXPECT_EQ(connect_failure_code(result), code) << result;
}

TEST(McuWorker, WaitEndsAtTheNextTimerOrEveryMillisecondWithoutASignal) {
    struct Case {
        int next_timer;
        bool can_be_woken;
        int time_out;
    };
    const Case cases[] = {
        {-1, true, -1}, {0, true, 0}, {999, true, 999}, {-1, false, 1}, {0, false, 0}, {999, false, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wait_time_out(c.next_timer, c.can_be_woken), c.time_out)
            << c.next_timer << " " << c.can_be_woken;
}

}  // namespace
}  // namespace mcu
