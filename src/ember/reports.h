#pragma once
// What the engine's reports become on the way out: event payloads must be valid UTF-8, and the
// engine's numeric log levels map onto the core's levels.  Pure functions.
#include <string>
#include <string_view>

#include "logging/log.h"

namespace ember {

// The text with every maximal ill-formed UTF-8 subsequence replaced by U+FFFD (one per subpart,
// as Unicode recommends); valid text comes back unchanged.
[[nodiscard]] std::string lossy_utf8(std::string_view text);

// 1 error, 2 warning, 4 debug, every other value (3 included) information.
[[nodiscard]] logging::Level log_level_for(int engine_level);

}  // namespace ember
