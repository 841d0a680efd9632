/*
 * Checks the two text helpers on bytes: valid accepts strictly formed UTF-8 only, and trim takes
 * Unicode white space off both ends and leaves inner blanks alone.
 */
#include "config/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The bytes are held as std::string because one case contains a zero byte. Its length of 3 is
// given, since a plain literal would end after the "a".
TEST(Utf8, ValidatesStrictly) {
    const struct {
        const char* name;
        std::string bytes;
        bool valid;
    } cases[] = {
        {"ASCII", "key = value", true},
        {"two, three and four bytes", "\u00e9\u2014\U0001F39A", true},
        {"highest code point", "\xF4\x8F\xBF\xBF", true},
        {"zero byte", std::string("a\0b", 3), true},
        {"lone continuation", "\x80", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"overlong four bytes", "\xF0\x80\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"cut short", "\xE2\x80", false},
        {"lead byte then ASCII", "\xC3x", false},
        {"Latin-1", "caf\xE9", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(config::utf8::valid(c.bytes), c.valid) << c.name;
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
    const struct {
        const char* text;
        const char* trimmed;
    } cases[] = {
        {"  a b  ", "a b"},
        {"\t\r\n\v\fa\f", "a"},
        {"\u00a0a\u00a0", "a"},
        {"\u3000\u2028\u2029\u202f\u205f\u1680\u0085a\u2000\u200a", "a"},
        {"\u200ba\u200b", "\u200ba\u200b"},  // zero width space is not White_Space
        {"\u00e9", "\u00e9"},
        {" \u00a0 ", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(config::utf8::trim(c.text), c.trimmed) << c.text;
}

}  // namespace
