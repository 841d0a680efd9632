#pragma once
// The UTF-8 rules the data directory's files are read by: strict validation (no overlong forms,
// no surrogates, nothing above U+10FFFF) and trimming of Unicode White_Space.  Pure functions.
#include <string_view>

namespace config::utf8 {

[[nodiscard]] bool valid(std::string_view text);

// Removes leading and trailing White_Space characters (tab to carriage return, space, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).  Expects valid UTF-8.
[[nodiscard]] std::string_view trim(std::string_view text);

}  // namespace config::utf8
