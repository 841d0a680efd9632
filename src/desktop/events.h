#pragma once
// What the mixer tells the page: the state event (status, outputs, PFL route, channel list), the
// levels event and the output device list.  Objects are generic JSON maps, so keys come out in
// ascending byte order; payloads are compact, with numbers written by std::to_chars (whatever the
// process locale) and whole dB values as "-160.0".
#include <nlohmann/json.hpp>

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "desktop/outputs.h"

namespace desktop {

// The compact text of a JSON value; non-finite numbers become null.
[[nodiscard]] std::string compact_text(const nlohmann::json& value);

// Without an engine: connected false and exactly five keys.  With one: scanning is false.
[[nodiscard]] nlohmann::json state_json(std::string_view core_id, const Engine* engine, bool scanning,
                                        std::string_view error);

[[nodiscard]] nlohmann::json levels_json(std::string_view core_id,
                                         std::span<const std::array<double, 2>> levels);

[[nodiscard]] nlohmann::json device_json(const std::string& label, bool is_default, std::uint32_t rate,
                                         std::uint16_t channels);

}  // namespace desktop
