#pragma once
// Levelled diagnostic records, one target per module.  Records are discarded unless a sink is
// attached; TAVILORNE_LOG=error|warn|info|debug attaches standard error at that level.
// Safe to call from any thread.
#include <string_view>

namespace logging {

enum class Level { error = 0, warn = 1, info = 2, debug = 3 };

void write(Level level, std::string_view target, std::string_view message);

inline void error(std::string_view target, std::string_view message) {
    write(Level::error, target, message);
}
inline void warn(std::string_view target, std::string_view message) {
    write(Level::warn, target, message);
}
inline void info(std::string_view target, std::string_view message) {
    write(Level::info, target, message);
}
inline void debug(std::string_view target, std::string_view message) {
    write(Level::debug, target, message);
}

}  // namespace logging
