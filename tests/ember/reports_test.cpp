/*
 * Checks two helpers for what the engine reports: lossy_utf8, which makes any bytes valid UTF-8,
 * and log_level_for, which turns the engine's numeric levels into the core's.
 */
#include "ember/reports.h"

#include <gtest/gtest.h>

namespace ember {
namespace {

// A cut-off sequence that began well gives one U+FFFD: E2 82 is one subpart. In ED A0 80 the A0
// can't follow ED, so each byte is replaced by itself, three in all. Some literals are split
// because a hex escape swallows following hex digits, such as the c of "che".
TEST(LossyUtf8, ReplacesEachMaximalIllFormedSubpart) {
    const struct {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {"", ""},
        {"Mic 1", "Mic 1"},
        {"K\xC3\xBC"
         "che \xE2\x82\xAC \xF0\x9F\x8E\x9A",
         "K\xC3\xBC"
         "che \xE2\x82\xAC \xF0\x9F\x8E\x9A"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // lone continuation bytes
        {"\xC3", "\xEF\xBF\xBD"},                  // cut at the end
        {"\xE2\x82", "\xEF\xBF\xBD"},              // one subpart, one replacement
        {"\xE2\x82"
         "x",
         "\xEF\xBF\xBD"
         "x"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong
        {"\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong three-byte form
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
        {"\xF0\x9F\x8E", "\xEF\xBF\xBD"},
        {"\xF5", "\xEF\xBF\xBD"},
        {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lossy_utf8(c.in), c.out) << testing::PrintToString(std::string(c.in));
}

TEST(LogLevel, EngineLevelsMapOntoTheCoresLevels) {
    EXPECT_EQ(log_level_for(1), logging::Level::error);
    EXPECT_EQ(log_level_for(2), logging::Level::warn);
    EXPECT_EQ(log_level_for(3), logging::Level::info);
    EXPECT_EQ(log_level_for(4), logging::Level::debug);
    // Numbers outside 1 to 4, on either side, fall back to info.
    for (int other : {0, 5, -1, 99})
        EXPECT_EQ(log_level_for(other), logging::Level::info) << other;
}

}  // namespace
}  // namespace ember
