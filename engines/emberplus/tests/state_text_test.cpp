/*
 * Checks the JSON text that describes a client's state, comparing whole strings, so field order
 * and spacing count as much as the values. build_state_text is tested on an empty and on a filled
 * channel list; format_number and append_escaped are tested alone for the number and string cases
 * that are easy to get wrong.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "emberplus/ember_state_text.h"

namespace emberplus {
namespace {

TEST(StateText, EmptyClientWhileConnecting) {
    EXPECT_EQ(build_state_text("desktop-1", {}, false, true, "Connecting...", DeviceIdentity{}),
              "{\"type\":\"state\",\"coreId\":\"desktop-1\",\"connected\":false,\"scanning\":true,"
              "\"error\":\"Connecting...\",\"vendor\":\"unknown\",\"company\":\"\",\"product\":\"\","
              "\"fwVersion\":\"\",\"faders\":[]}");
}

TEST(StateText, ChannelsInOrderWithAllFields) {
    auto a = EmberChannelState::make(0);
    a.fader = -12.5;
    a.on = true;
    a.fader_min = -100;
    auto b = EmberChannelState::make(1);
    // JSON has no infinity, so a fader at minus infinity is written as -160.
    b.fader = -std::numeric_limits<double>::infinity();
    b.pfl_writable = false;
    DeviceIdentity id{EmberVendor::Lawo, "Lawo GmbH", "Ruby", "4.2"};
    EXPECT_EQ(build_state_text("c", {a, b}, true, false, "", id),
              "{\"type\":\"state\",\"coreId\":\"c\",\"connected\":true,\"scanning\":false,\"error\":\"\","
              "\"vendor\":\"Lawo\",\"company\":\"Lawo "
              "GmbH\",\"product\":\"Ruby\",\"fwVersion\":\"4.2\",\"faders\":["
              "{\"id\":0,\"label\":\"Ch 1\",\"fader\":-12.5,\"on\":true,\"pfl\":false,\"faderMin\":-100,"
              "\"faderMax\":10,\"faderWritable\":true,\"onWritable\":true,\"pflWritable\":true},"
              "{\"id\":1,\"label\":\"Ch 2\",\"fader\":-160,\"on\":false,\"pfl\":false,\"faderMin\":-60,"
              "\"faderMax\":10,\"faderWritable\":true,\"onWritable\":true,\"pflWritable\":false}]}");
}

TEST(StateText, NumbersLikePercentGWithoutTheLocale) {
    // A desktop with a comma as decimal separator must not change the text.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied into a string because the next setlocale call may overwrite the text behind the
    // pointer.
    const std::string saved = old != nullptr ? old : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    // Six significant digits as with %g: 1234567 is rounded to 1.23457e+06, and the exponent form
    // starts below 0.0001. NaN and plus infinity also become -160.
    const std::pair<double, const char*> cases[] = {
        {-60, "-60"},
        {-12.5, "-12.5"},
        {0.1, "0.1"},
        {1234567, "1.23457e+06"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {-0.0, "-0"},
        {100000, "100000"},
        {-10.5, "-10.5"},
        {std::nan(""), "-160"},
        {std::numeric_limits<double>::infinity(), "-160"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(format_number(value), text) << value;
    }
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(StateText, Escaping) {
    const std::pair<std::string, std::string> cases[] = {
        {"a\"b", "\"a\\\"b\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"t\tn\nr\r", "\"t\\tn\\nr\\r\""},
        {std::string("\x07\x1b", 2), "\"\\u0007\\u001b\""},
        {"M\xC3\xBCller", "\"M\xC3\xBCller\""},
        {"\x7f\xff", "\"\x7f\xff\""},
    };
    for (const auto& [in, out] : cases) {
        std::string text;
        append_escaped(text, in);
        EXPECT_EQ(text, out);
    }
}

}  // namespace
}  // namespace emberplus
