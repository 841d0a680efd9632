#pragma once
// Which events bound for the page are meter levels, and which meter each is of: a newer level of
// the same meter shows everything the older one did, so a page that is behind needs only the
// newer.  Every other event, and any payload that does not read as a plain level, has no meter.
// Pure functions, safe from any thread.
#include <optional>
#include <string>
#include <string_view>

namespace bridge {

// The meter an event is a level of, as a key that is the same for every level of that meter and
// nothing else; none for an event that is no level.  Levels are a Desktop mixer's "levels" (all
// strips at once), an MCU surface's meter message for one strip, and a DHD core's push that carries
// meters only (the same faders' same meters).
[[nodiscard]] std::optional<std::string> level_meter(std::string_view name, std::string_view payload);

}  // namespace bridge
