/*
 * Filters records by a threshold taken from the environment and prints the rest to standard error,
 * one at a time.
 */
#include "logging/log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace logging {
namespace {

int threshold_from_environment() {
    const char* value = std::getenv("TAVILORNE_LOG");
    // With -1 even error, level 0, is above the threshold, so nothing is printed; unknown names do
    // the same.
    if (value == nullptr)
        return -1;
    const std::string level = value;
    if (level == "error")
        return 0;
    if (level == "warn")
        return 1;
    if (level == "info")
        return 2;
    if (level == "debug")
        return 3;
    return -1;
}

}  // namespace

void write(Level level, std::string_view target, std::string_view message) {
    // Read once, at the first record; later changes to the variable have no effect.
    static const int threshold = threshold_from_environment();
    if (static_cast<int>(level) > threshold)
        return;
    static constexpr const char* names[] = {"ERROR", "WARN", "INFO", "DEBUG"};
    static std::mutex lock;
    const std::lock_guard guard(lock);
    std::fprintf(stderr, "[%s %.*s] %.*s\n", names[static_cast<int>(level)], static_cast<int>(target.size()),
                 target.data(), static_cast<int>(message.size()), message.data());
}

}  // namespace logging
