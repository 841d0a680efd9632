/*
 * Holds the JSON writer and reader to exact results in both directions: values become text in one
 * fixed layout, and text becomes a value or is refused. Tables of named cases drive render_json,
 * format_double and parse_json_text, with nlohmann's own parser as the reference for what a text
 * means. Doubles are also checked with random bit patterns, compared bit for bit. One test changes
 * the locale of the whole process and has to put it back, since the other tests share it.
 */
#include "config/json_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale>
#include <random>

#include "scratch_home.h"

namespace {

using nlohmann::json;

// The name appears in failure messages; the expected text is compared whole, so a line break at
// the end of the output would already fail.
struct LayoutCase {
    const char* name;
    const char* input;  // parsed as JSON, so members arrive in this order
    const char* expected;
};

const LayoutCase LAYOUT_CASES[] = {
    {"empty object", "{}", "{}"},
    {"empty array", "[]", "[]"},
    {"null at the top", "null", "null"},
    {"a string at the top", R"("dark")", R"("dark")"},
    {"the ten-line example",
     R"({"mode":"dark","desktopOutputs":{"pgm":"","pfl":"","pgmOnPfl":false,"bufferFrames":0},"coresList":[]})",
     "{\n  \"coresList\": [],\n  \"desktopOutputs\": {\n    \"bufferFrames\": 0,\n    \"pfl\": \"\",\n"
     "    \"pgm\": \"\",\n    \"pgmOnPfl\": false\n  },\n  \"mode\": \"dark\"\n}"},
    {"keys in byte order", R"({"theme":1,"coresList":2,"desktopIds":3,"Zeta":4,"\u00e9":5,"a":6})",
     "{\n  \"Zeta\": 4,\n  \"a\": 6,\n  \"coresList\": 2,\n  \"desktopIds\": 3,\n  \"theme\": 1,\n"
     "  \"\u00e9\": 5\n}"},
    {"arrays of objects", R"([{"b":[1,[]],"a":{}},true])",
     "[\n  {\n    \"a\": {},\n    \"b\": [\n      1,\n      []\n    ]\n  },\n  true\n]"},
    {"escapes", R"(["line\nfeed","q\"uote","back\\slash","tab\tcr\r","\u0001\u001f\b\f"])",
     "[\n  \"line\\nfeed\",\n  \"q\\\"uote\",\n  \"back\\\\slash\",\n  \"tab\\tcr\\r\",\n"
     "  \"\\u0001\\u001f\\b\\f\"\n]"},
    {"no needless escapes", R"(["a/b","\u00e9\u20ac\ud83c\udf9a","\u007f"])",
     "[\n  \"a/b\",\n  \"\u00e9\u20ac\U0001F39A\",\n  \"\x7f\"\n]"},
    {"integers stay integers", R"([0,-5,9223372036854775807,-9223372036854775808,18446744073709551615])",
     "[\n  0,\n  -5,\n  9223372036854775807,\n  -9223372036854775808,\n  18446744073709551615\n]"},
    {"fractions", R"([-12.5,0.1,1.0,1e21,2.5E-7,-0.0])",
     "[\n  -12.5,\n  0.1,\n  1.0,\n  1e+21,\n  2.5e-07,\n  -0.0\n]"},
};

TEST(RenderJson, WritesTheFixedLayout) {
    for (const LayoutCase& c : LAYOUT_CASES) {
        const config::RenderedJson rendered = config::render_json(json::parse(c.input));
        EXPECT_FALSE(rendered.error) << c.name;
        EXPECT_EQ(rendered.text, c.expected) << c.name;
        // The text may differ from the input in spacing, key order and number spelling, as with
        // 2.5E-7 and 2.5e-07, but the parsed values must be equal.
        EXPECT_EQ(json::parse(rendered.text), json::parse(c.input)) << c.name << ": reads back the same";
    }
}

TEST(RenderJson, RefusesWhatJsonCannotHold) {
    // The empty array is already one level, so wrapping it MAX_JSON_DEPTH times gives one level
    // more than allowed: 513 with the limit of 512 that the message names.
    json deep = json::array();
    for (std::size_t i = 0; i < config::MAX_JSON_DEPTH; ++i)
        deep = json::array({std::move(deep)});
    struct Case {
        const char* name;
        json value;
        const char* message;
    } cases[] = {
        {"not a number", {{"gain", std::nan("")}}, "a number that is not finite cannot be written as JSON"},
        {"infinity", json::array({std::numeric_limits<double>::infinity()}),
         "a number that is not finite cannot be written as JSON"},
        {"broken UTF-8 in a value", {{"label", "\xff"}}, "invalid UTF-8 in a string"},
        {"broken UTF-8 in a key", {{"\xc3", 1}}, "invalid UTF-8 in a string"},
        {"too deep", deep, "nesting deeper than 512 levels"},
        {"bytes", json::binary({1, 2}), "a binary value cannot be written as JSON"},
    };
    for (const Case& c : cases) {
        const config::RenderedJson rendered = config::render_json(c.value);
        EXPECT_EQ(rendered.error, c.message) << c.name;
        // A refusal must not hand back the part rendered before the bad value was met, or a caller
        // could store half a document.
        EXPECT_TRUE(rendered.text.empty()) << c.name;
    }
}

TEST(FormatDouble, ShortestFormThatReadsBackAsAFloat) {
    // 0.1 needs one digit to read back exactly, but 0.30000000000000004 needs all seventeen,
    // because 0.3 is a neighbouring double. The last two rows are the smallest positive and the
    // largest finite double.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.1, "0.1"},
        {-12.5, "-12.5"},
        {1.0, "1.0"},
        {100.0, "100.0"},
        {-0.0, "-0.0"},
        {0.30000000000000004, "0.30000000000000004"},
        {123456789.125, "123456789.125"},
        {1e21, "1e+21"},
        {1e-7, "1e-07"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(config::format_double(c.value), c.text) << c.text;
    EXPECT_EQ(config::format_double(std::nan("")), std::nullopt);
    EXPECT_EQ(config::format_double(-std::numeric_limits<double>::infinity()), std::nullopt);
}

TEST(FormatDouble, EveryFiniteDoubleRoundTrips) {
    // The fixed seed makes each run test the same values, so a failure can be repeated.
    std::mt19937_64 bits(20251016);
    int checked = 0;
    while (checked < 200000) {
        // Taking all 64 bits as a double spreads the values over the whole exponent range,
        // including subnormals, which a uniform distribution over numbers would hardly reach.
        const std::uint64_t pattern = bits();
        double value;
        std::memcpy(&value, &pattern, sizeof value);
        // Patterns with all exponent bits set are NaN or infinity, about one in 2048; they are
        // skipped without counting towards the 200000.
        if (!std::isfinite(value))
            continue;
        const std::string text = *config::format_double(value);
        const json back = json::parse(text);
        // A whole number written without ".0" would parse as an integer, and get_ref below would
        // then throw instead of comparing.
        ASSERT_TRUE(back.is_number_float()) << text;
        // Bytes are compared because -0.0 == 0.0 holds, so a lost sign would slip past the
        // equality operator.
        ASSERT_EQ(std::memcmp(&value, &back.get_ref<const double&>(), sizeof value), 0) << text;
        ++checked;
    }
}

// A desktop in a language that writes decimal commas must still produce JSON numbers.
TEST(FormatDouble, IgnoresTheLocale) {
    const std::filesystem::path locales = config_test::make_scratch_dir("locales");
    const std::string build =
        "localedef -i de_DE -f UTF-8 '" + (locales / "de_DE.UTF-8").string() + "' 2>/dev/null";
    if (std::system(build.c_str()) != 0) {
        std::filesystem::remove_all(locales);
        GTEST_SKIP() << "localedef cannot build de_DE.UTF-8 (Debian package `locales`)";
    }
    ::setenv("LOCPATH", locales.c_str(), 1);
    // LOCPATH has to be set before this call, as glibc looks there for the locale that was just
    // built.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    const std::locale previous = std::locale::global(std::locale("de_DE.UTF-8"));
    char comma[16];
    // Proves that printf-style formatting now writes a comma; without this the check that follows
    // could pass simply because the locale had not changed.
    std::snprintf(comma, sizeof comma, "%.1f", 1.5);
    EXPECT_STREQ(comma, "1,5") << "the locale is in effect";

    EXPECT_EQ(config::render_json(json::parse(R"({"gain":-12.5,"big":1e21})")).text,
              "{\n  \"big\": 1e+21,\n  \"gain\": -12.5\n}");

    // Both the C++ and the C locale are process-wide, so they are put back before the folder
    // holding the locale data is deleted.
    std::locale::global(previous);
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
    std::filesystem::remove_all(locales);
}

TEST(ParseJsonText, AcceptsOneValueWithJsonWhiteSpaceAround) {
    const struct {
        const char* text;
        const char* value;
    } accepted[] = {
        {"{}", "{}"},
        {" \t\r\n{\"a\":[1,2]}\n\n", R"({"a":[1,2]})"},
        {"[1,\"x\"]", R"([1,"x"])"},
        {"-3.25", "-3.25"},
        {"null", "null"},
        {"\"\u00e9\"", "\"\u00e9\""},
    };
    for (const auto& c : accepted) {
        const std::optional<json> value = config::parse_json_text(c.text);
        ASSERT_TRUE(value) << c.text;
        EXPECT_EQ(*value, json::parse(c.value)) << c.text;
    }
}

TEST(ParseJsonText, RefusesEverythingElse) {
    // One bracket past the limit must be refused and exactly the limit accepted, so an off-by-one
    // in the depth count fails on one side or the other.
    std::string too_deep(config::MAX_JSON_DEPTH + 1, '[');
    too_deep += std::string(config::MAX_JSON_DEPTH + 1, ']');
    std::string deepest(config::MAX_JSON_DEPTH, '[');
    deepest += std::string(config::MAX_JSON_DEPTH, ']');
    EXPECT_TRUE(config::parse_json_text(deepest)) << "the deepest nesting accepted";
    EXPECT_TRUE(config::parse_json_text(R"(["[[[[", "\"{{{"])")) << "brackets inside strings do not count";

    // A valid value at the start is not enough: "{} x" and "{} {}" fail because of what follows
    // it. 1e400 is well-formed JSON but lies beyond the largest double, about 1.8e308, and is
    // refused rather than read as infinity.
    const struct {
        const char* name;
        std::string text;
    } refused[] = {
        {"empty", ""},
        {"only white space", " \n"},
        {"broken", "{\"a\":"},
        {"trailing text", "{} x"},
        {"two values", "{} {}"},
        {"byte-order mark", "\xEF\xBB\xBF{}"},
        {"not UTF-8", "{\"a\":\"\xff\"}"},
        {"comment", "{} // note"},
        {"form feed is not JSON white space", "\f{}"},
        {"beyond double range", "[1e400]"},
        {"too deep", too_deep},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(config::parse_json_text(c.text)) << c.name;
}

}  // namespace
