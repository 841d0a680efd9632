/*
 * Runs tables of text through the decimal readers. A case expects either the exact number or
 * nullopt, so refused text can never pass as zero or as a clipped value. The first test covers the
 * grammar and the 64-bit limit, the second the caller's own upper bound and the 16-bit reader.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "numbers/decimal.h"

namespace {

TEST(Decimal, ReadsDigitsAfterAtMostOnePlus) {
    const struct {
        const char* text;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"0", 0},
        {"+8080", 8080},
        {"00080", 80},
        {"18446744073709551615", UINT64_MAX},
        {"0018446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++1", std::nullopt},
        {"-0", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"0x50", std::nullopt},
        {"1.5", std::nullopt},
        {"\xd9\xa1", std::nullopt},  // ARABIC-INDIC DIGIT ONE is no decimal digit here
    };
    for (const auto& c : cases)
        EXPECT_EQ(numbers::read_decimal(c.text), c.value) << c.text;
}

TEST(Decimal, LargestBoundsTheValueWithoutWrapping) {
    EXPECT_EQ(numbers::read_decimal("7", 7), 7u);
    EXPECT_EQ(numbers::read_decimal("8", 7), std::nullopt);
    // 9 is above the bound with its very first digit. A limit check that took the digit from the
    // bound first would reach 5 - 9 and wrap to a huge unsigned number.
    EXPECT_EQ(numbers::read_decimal("9", 5), std::nullopt);
    EXPECT_EQ(numbers::read_decimal("0", 0), 0u);
    EXPECT_EQ(numbers::read_u16("65535"), 65535);
    EXPECT_EQ(numbers::read_u16("+00000065535"), 65535);
    // 65536 and 70000 would wrap to 0 and 4464 in 16 bits.
    for (const char* text : {"65536", "70000", "4294967296"})
        EXPECT_EQ(numbers::read_u16(text), std::nullopt) << text;
}

}  // namespace
