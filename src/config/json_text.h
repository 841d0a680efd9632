#pragma once
// The text form of settings.json: a strict reader and the one fixed layout it is written in
// (two-space indent, keys in byte order, "{}" and "[]" for empty containers, no final line feed).
// Numbers are formatted without the C locale.  Pure functions, safe from any thread.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace config {

// Deepest nesting the reader accepts and the writer renders.
inline constexpr std::size_t MAX_JSON_DEPTH = 512;

struct RenderedJson {
    std::string text;
    std::optional<std::string> error;  // the writer's message when the value cannot be rendered
};

[[nodiscard]] RenderedJson render_json(const nlohmann::json& value);

// A floating-point number in the shortest form that reads back to the same double, kept
// recognisable as a floating-point number ("1.0", "-0.0", "1e+21").  Nothing for NaN or infinity.
[[nodiscard]] std::optional<std::string> format_double(double value);

// One JSON value with only JSON white space around it, from valid UTF-8 without a byte-order mark,
// within the reader's limits.  Nothing otherwise.
[[nodiscard]] std::optional<nlohmann::json> parse_json_text(std::string_view text);

}  // namespace config
