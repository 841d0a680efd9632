#pragma once
// How the main window looks before its page has painted: the splash colour of the stored theme and
// light/dark mode, and whether the window's own pop-ups take the desktop theme's dark variant.
// The colours come from the table that the user interface's build leaves among the documents, so
// the page and the window share one source.  Pure functions, callable from any thread.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace app {

inline constexpr std::string_view START_COLOURS_KEY = "/start_colours.json";

struct WindowAppearance {
    // "#rrggbb", or empty when the table holds no colour for it (the shell's own colour shows).
    std::string background;
    bool dark = true;
    // The theme id the colour belongs to: the stored one, or the default theme in its place.
    std::string theme = "illetes";

    bool operator==(const WindowAppearance&) const = default;
};

// The appearance for the `theme` and `mode` of a settings value, looked up in a table of the form
// {"<theme>": {"light": "#rrggbb", "dark": "#rrggbb"}}.  A theme the table does not hold counts as
// the default theme "illetes"; a mode other than exactly "light" counts as dark.
[[nodiscard]] WindowAppearance window_appearance(const nlohmann::json& colours,
                                                 const nlohmann::json& settings);

// The same with the embedded table.
[[nodiscard]] WindowAppearance window_appearance(const nlohmann::json& settings);

// A script for the page's start, run before any script of its own: it leaves the appearance's theme
// and mode where the page's pre-paint script reads them (local storage), so the page paints first
// in the appearance the window shows, whatever the web view's storage held before.
[[nodiscard]] std::string page_appearance_script(const WindowAppearance& appearance);

}  // namespace app
