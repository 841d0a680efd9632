// The code words the worker reports for the engine's connect results.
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

}  // namespace
}  // namespace mcu
