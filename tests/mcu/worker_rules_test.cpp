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

TEST(McuWorker, OnlyAStreamOfCommandsIsGathered) {
    using namespace std::chrono_literals;
    const auto now = std::chrono::steady_clock::now();
    struct Case {
        const char* name;
        std::optional<std::chrono::steady_clock::time_point> last_command_wake;
        bool gathers;
    };
    const Case cases[] = {
        {"a first command", std::nullopt, false},
        {"one after a datagram or a timer", std::nullopt, false},
        {"one right after another", now - 20us, true},
        {"one just inside the span", now - GATHER_SPAN + 1us, true},
        {"one a span after the last", now - GATHER_SPAN, false},
        {"one long after the last", now - 25ms, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(starts_gathering(now, c.last_command_wake), c.gathers) << c.name;
}

TEST(McuWorker, GatheringEndsAtItsSpanOrAtTheNextTimer) {
    using namespace std::chrono_literals;
    const auto now = std::chrono::steady_clock::now();
    struct Case {
        int next_timer;
        std::chrono::steady_clock::duration left;
        int time_out;
    };
    const Case cases[] = {
        {-1, 1ms, 1}, {-1, 300us, 1}, {0, 1ms, 0}, {5, 1ms, 1}, {-1, 0us, 0}, {-1, -2ms, 0}, {3, 0us, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gathering_time_out(c.next_timer, now, now + c.left), c.time_out)
            << c.next_timer << " " << std::chrono::duration_cast<std::chrono::microseconds>(c.left).count();
}

}  // namespace
}  // namespace mcu
