/*
 * Works out the window's first look from the saved settings and the embedded colour table, and
 * writes the script that hands the same choice to the page. Missing or malformed input is not an
 * error: each step falls back to a default, or leaves the background as WindowAppearance
 * initialises it.
 */
#include "app/window_appearance.h"

#include <algorithm>

#include "app/documents.h"

namespace app {
namespace {

constexpr std::string_view DEFAULT_THEME = "illetes";

const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    return found != object.end() ? &*found : nullptr;
}

std::string text_member(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = member(object, key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// The table is our own build's output; a value in any other form is not handed to the style sheet.
bool is_colour(std::string_view text) {
    // Only the form "#1a2b3c" passes; upper-case digits and the short "#abc" are refused.
    return text.size() == 7 && text[0] == '#' && std::all_of(text.begin() + 1, text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

WindowAppearance window_appearance(const nlohmann::json& colours, const nlohmann::json& settings) {
    WindowAppearance appearance;
    // Dark is the default: a missing mode, a non-text one or an unknown word all count as dark.
    appearance.dark = text_member(settings, "mode") != "light";
    appearance.theme = text_member(settings, "theme");
    const nlohmann::json* theme = member(colours, appearance.theme);
    // The name is replaced along with the entry, so the script later stores the theme whose colour
    // was looked up, not the unknown one.
    if (theme == nullptr || !theme->is_object()) {
        appearance.theme = DEFAULT_THEME;
        theme = member(colours, DEFAULT_THEME);
    }
    if (theme == nullptr)
        return appearance;
    std::string colour = text_member(*theme, appearance.dark ? "dark" : "light");
    if (is_colour(colour))
        appearance.background = std::move(colour);
    return appearance;
}

WindowAppearance window_appearance(const nlohmann::json& settings) {
    const std::optional<std::string> table = lookup_document(START_COLOURS_KEY);
    // With exceptions off, a parse failure gives a discarded value. That is no object, so member
    // finds nothing in it and the defaults hold.
    const nlohmann::json colours = table ? nlohmann::json::parse(*table, nullptr, false) : nlohmann::json();
    return window_appearance(colours, settings);
}

std::string page_appearance_script(const WindowAppearance& appearance) {
    const nlohmann::json theme = appearance.theme;
    // Dumping the name as JSON quotes and escapes it for the script, so a quote inside it cannot
    // end the string early. The replace handler substitutes invalid UTF-8 where dump would
    // otherwise throw, and the catch lets the page go on when storage is unavailable.
    return "try{localStorage.setItem(\"tvl.theme\"," +
           theme.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
           ");localStorage.setItem(\"tvl.mode\"," + (appearance.dark ? "\"dark\"" : "\"light\"") +
           ")}catch(e){}";
}

}  // namespace app
