#pragma once
// Small text rules shared by the service commands.  Pure; safe from any thread.
#include <string>
#include <string_view>

namespace services {

// Without leading and trailing ASCII white space (space, tab, CR, LF, VT, FF).
[[nodiscard]] std::string_view trim(std::string_view text);

// The bytes as UTF-8, each invalid sequence (its longest valid prefix) replaced by U+FFFD, so the
// result can always go into JSON.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

}  // namespace services
