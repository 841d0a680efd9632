/*
 * Feeds stored settings and a table of theme colours to the function that picks a window's
 * background, darkness and theme name. Most cases pass a small table of their own, so they do not
 * depend on the real palette; the last test leaves the table out and thereby reads the embedded
 * one. Theme and mode fall back separately, so a bad theme does not discard a valid mode.
 */
#include "app/window_appearance.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using nlohmann::json;

// Besides two good themes, "broken" holds a light value that would close a style rule and open
// another, and a dark value that is a number. "odd" is a bare string instead of a light and dark
// pair.
const json COLOURS = json::parse(R"({
  "illetes": {"light": "#f3f1ea", "dark": "#1a1a15"},
  "soller": {"light": "#f1f1f1", "dark": "#171717"},
  "broken": {"light": "red; } * { color: red", "dark": 7},
  "odd": "#123456"
})");

// The settings are JSON text, parsed anew in each test; the last three fields are the expected
// result.
struct Case {
    const char* name;
    const char* settings;
    const char* background;
    bool dark;
    const char* theme;
};

class WindowAppearanceTest : public testing::TestWithParam<Case> {};

TEST_P(WindowAppearanceTest, FollowsTheStoredThemeAndMode) {
    const Case& c = GetParam();
    // A theme that is a pair but holds an unusable colour keeps its name and gets an empty
    // background. A theme that is unknown or no pair is replaced by "illetes" altogether.
    const app::WindowAppearance appearance = app::window_appearance(COLOURS, json::parse(c.settings));
    EXPECT_EQ(appearance.background, c.background);
    EXPECT_EQ(appearance.dark, c.dark);
    EXPECT_EQ(appearance.theme, c.theme);
}

// The case name becomes part of the test's name, where GoogleTest takes only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowAppearanceTest,
    testing::Values(
        Case{"nothing_stored", "{}", "#1a1a15", true, "illetes"},
        Case{"not_an_object", "[1, 2]", "#1a1a15", true, "illetes"},
        Case{"a_light_theme", R"({"theme": "soller", "mode": "light"})", "#f1f1f1", false, "soller"},
        Case{"a_dark_theme", R"({"theme": "soller", "mode": "dark"})", "#171717", true, "soller"},
        Case{"no_mode_is_dark", R"({"theme": "soller"})", "#171717", true, "soller"},
        Case{"only_exactly_light_is_light", R"({"theme": "soller", "mode": "Light"})", "#171717", true,
             "soller"},
        Case{"mode_of_another_type", R"({"theme": "soller", "mode": true})", "#171717", true, "soller"},
        Case{"unknown_theme_takes_the_default", R"({"theme": "nowhere", "mode": "light"})", "#f3f1ea", false,
             "illetes"},
        Case{"theme_of_another_type", R"({"theme": 3, "mode": "dark"})", "#1a1a15", true, "illetes"},
        Case{"an_entry_that_is_no_pair", R"({"theme": "odd", "mode": "dark"})", "#1a1a15", true, "illetes"},
        Case{"no_colour_text_reaches_the_style_sheet", R"({"theme": "broken", "mode": "light"})", "", false,
             "broken"},
        Case{"a_colour_that_is_no_text", R"({"theme": "broken", "mode": "dark"})", "", true, "broken"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A null table knows no theme, so even "soller" becomes "illetes" with no background, while the
// stored light mode still counts.
TEST(WindowAppearance, WithoutATableTheShellKeepsItsOwnColour) {
    EXPECT_EQ(app::window_appearance(json(), json::parse(R"({"theme": "soller", "mode": "light"})")),
              (app::WindowAppearance{"", false, "illetes"}));
}

// The table the user interface's build embeds: the splash card colour, surface 100 or 900.
TEST(WindowAppearance, TheEmbeddedTableHoldsEveryThemesSplashColour) {
    EXPECT_EQ(app::window_appearance(json::object()), (app::WindowAppearance{"#1a1a15", true, "illetes"}));
    EXPECT_EQ(app::window_appearance(json::parse(R"({"theme": "soller", "mode": "light"})")),
              (app::WindowAppearance{"#f1f1f1", false, "soller"}));
    EXPECT_EQ(app::window_appearance(json::parse(R"({"theme": "alaro", "mode": "dark"})")),
              (app::WindowAppearance{"#040c22", true, "alaro"}));
}

}  // namespace
