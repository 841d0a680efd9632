/*
 * Checks the conversion of samples between their stored types and float, where full scale runs
 * from -1 to 1. `to_float` and `from_float` are first compared with fixed values one direction at
 * a time, then chained in round trips whose allowed error follows the resolution of the type.
 * Unsigned types are centred on the middle of their range, so their silence is not zero, and NaN
 * ends up as silence in both directions. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "desktop/samples.h"

namespace {

using desktop::from_float;
using desktop::silence;
using desktop::to_float;

// Exact comparison works here because the divisor is a power of two: 64 / 128 is 0.5 with no
// rounding. The range is lopsided, so the lowest value reaches -1 while the highest 8-bit value
// stops one step short, at 127 / 128. Unsigned values have their midpoint taken off first: 49152 -
// 32768 = 16384, and 16384 / 32768 = 0.5.
TEST(SampleConversion, IntegersMapOntoMinusOneToOne) {
    EXPECT_EQ(to_float(std::int8_t{-128}), -1.0F);
    EXPECT_EQ(to_float(std::int8_t{64}), 0.5F);
    EXPECT_EQ(to_float(std::int8_t{127}), 127.0F / 128.0F);
    EXPECT_EQ(to_float(std::uint8_t{0}), -1.0F);
    EXPECT_EQ(to_float(std::uint8_t{128}), 0.0F);
    EXPECT_EQ(to_float(std::uint8_t{255}), 127.0F / 128.0F);
    EXPECT_EQ(to_float(std::int16_t{-32768}), -1.0F);
    EXPECT_EQ(to_float(std::int16_t{16384}), 0.5F);
    EXPECT_EQ(to_float(std::uint16_t{32768}), 0.0F);
    EXPECT_EQ(to_float(std::uint16_t{0}), -1.0F);
    EXPECT_EQ(to_float(std::uint16_t{49152}), 0.5F);
    // The wide types are rounded to single precision first, so their largest values reach 1.0.
    EXPECT_EQ(to_float(std::numeric_limits<std::int32_t>::max()), 1.0F);
    EXPECT_EQ(to_float(std::numeric_limits<std::int32_t>::min()), -1.0F);
    EXPECT_EQ(to_float(std::int32_t{1 << 30}), 0.5F);
    EXPECT_EQ(to_float(std::uint32_t{0x80000000U}), 0.0F);
    EXPECT_EQ(to_float(std::numeric_limits<std::uint32_t>::max()), 1.0F);
    EXPECT_EQ(to_float(std::uint32_t{0}), -1.0F);
    EXPECT_EQ(to_float(std::numeric_limits<std::int64_t>::max()), 1.0F);
    EXPECT_EQ(to_float(std::int64_t{1} << 62), 0.5F);
    EXPECT_EQ(to_float(std::uint64_t{0x8000000000000000ULL}), 0.0F);
    EXPECT_EQ(to_float(std::uint64_t{0}), -1.0F);
    EXPECT_EQ(to_float(std::numeric_limits<std::uint64_t>::max()), 1.0F);
    EXPECT_EQ(to_float(0.25F), 0.25F);
    // The double is rounded to the nearest float, so the expected value is `0.1F` and not the
    // double 0.1.
    EXPECT_EQ(to_float(0.1), 0.1F);
}

// Infinity is not held at full scale: it becomes 0, just like NaN.
TEST(SampleConversion, NonFiniteInputIsSilence) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    for (float x : {std::numeric_limits<float>::quiet_NaN(), inf, -inf})
        EXPECT_EQ(to_float(x), 0.0F) << x;
    // The last two values are finite as doubles but lie beyond the largest float, about 3.4e38, so
    // they have to count as non-finite too.
    for (double x :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -1e300, 1e39})
        EXPECT_EQ(to_float(x), 0.0F) << x;
    // Still within float's range, so it passes through; `to_float` does not limit finite values to
    // the range from -1 to 1.
    EXPECT_EQ(to_float(3.0e38), 3.0e38F);
}

// Scaling 1.0 gives one more than a signed type can hold, 128 for `int8_t`, so the top has to
// saturate at 127. Inputs beyond full scale, such as 3.0 and -7.0, saturate the same way instead
// of wrapping round.
TEST(SampleConversion, FloatsToEachType) {
    EXPECT_EQ(from_float<std::uint8_t>(0.0F), 128);
    EXPECT_EQ(from_float<std::uint8_t>(1.0F), 255);
    EXPECT_EQ(from_float<std::uint8_t>(-1.0F), 0);
    EXPECT_EQ(from_float<std::int8_t>(1.0F), 127);
    EXPECT_EQ(from_float<std::int8_t>(-1.0F), -128);
    EXPECT_EQ(from_float<std::int8_t>(0.999F), 127);  // 127.87 truncated
    // -127.87 is cut towards zero; rounding down would give -128.
    EXPECT_EQ(from_float<std::int8_t>(-0.999F), -127);
    EXPECT_EQ(from_float<std::int16_t>(1.0F), 32767);
    EXPECT_EQ(from_float<std::int16_t>(-1.0F), -32768);
    EXPECT_EQ(from_float<std::int16_t>(0.5F), 16384);
    EXPECT_EQ(from_float<std::int16_t>(3.0F), 32767);
    EXPECT_EQ(from_float<std::uint16_t>(0.0F), 32768);
    EXPECT_EQ(from_float<std::uint16_t>(-1.0F), 0);
    // Float cannot represent 2147483647 and rounds it to 2147483648, so a limit applied in float
    // alone would still overflow the integer.
    EXPECT_EQ(from_float<std::int32_t>(1.0F), 2147483647);
    EXPECT_EQ(from_float<std::int32_t>(-1.0F), -2147483647 - 1);
    EXPECT_EQ(from_float<std::int32_t>(0.5F), 1 << 30);
    EXPECT_EQ(from_float<std::int32_t>(-7.0F), -2147483647 - 1);
    EXPECT_EQ(from_float<std::uint32_t>(0.0F), 0x80000000U);
    EXPECT_EQ(from_float<std::uint32_t>(1.0F), 0xFFFFFFFFU);
    EXPECT_EQ(from_float<std::int64_t>(1.0F), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(from_float<std::int64_t>(-1.0F), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(from_float<std::int64_t>(0.5F), std::int64_t{1} << 62);
    EXPECT_EQ(from_float<std::uint64_t>(0.0F), 0x8000000000000000ULL);
    EXPECT_EQ(from_float<std::uint64_t>(-1.0F), 0U);
    EXPECT_EQ(from_float<float>(0.3F), 0.3F);
    EXPECT_EQ(from_float<double>(0.3F), static_cast<double>(0.3F));
}

// NaN compares false with both ends of a range, so limiting by comparison does not catch it, and
// converting it to an integer is undefined in C++. The result must be the type's own midpoint: 0
// in an unsigned type would be full negative scale.
TEST(SampleConversion, NanBecomesEachTypesSilence) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(from_float<std::int8_t>(nan), 0);
    EXPECT_EQ(from_float<std::uint8_t>(nan), 128);
    EXPECT_EQ(from_float<std::int16_t>(nan), 0);
    EXPECT_EQ(from_float<std::uint16_t>(nan), 32768);
    EXPECT_EQ(from_float<std::int32_t>(nan), 0);
    EXPECT_EQ(from_float<std::uint32_t>(nan), 0x80000000U);
    EXPECT_EQ(from_float<std::int64_t>(nan), 0);
    EXPECT_EQ(from_float<std::uint64_t>(nan), 0x8000000000000000ULL);
    EXPECT_EQ(silence<std::uint8_t>(), 128);
    EXPECT_EQ(silence<std::uint16_t>(), 32768);
    EXPECT_EQ(silence<std::uint32_t>(), 0x80000000U);
    EXPECT_EQ(silence<std::uint64_t>(), 0x8000000000000000ULL);
    EXPECT_EQ(silence<float>(), 0.0F);
}

// `step` is the distance between test inputs, not the resolution of `T`. The tolerance is one
// 8-bit step, so wider types need the tighter limits used in the test below.
template <class T>
void expect_round_trip(float step) {
    for (float x = -1.0F; x < 1.0F; x += step) {
        const float back = to_float(from_float<T>(x));
        // Truncation can lose nearly a whole step, not just half: 0.999 becomes 127, which reads
        // back as 0.9922, an error of 0.0068 against the 0.0078 allowed.
        EXPECT_NEAR(back, x, 1.0F / 128.0F + 1e-6F) << x;
        EXPECT_LE(std::fabs(back), 1.0F);
    }
}

TEST(SampleConversion, RoundTripsStayWithinOneStepOfTheType) {
    expect_round_trip<std::int8_t>(0.001F);
    expect_round_trip<std::uint8_t>(0.001F);
    for (float x = -1.0F; x < 1.0F; x += 0.0001F) {
        EXPECT_NEAR(to_float(from_float<std::int16_t>(x)), x, 1.0F / 32768.0F);
        EXPECT_NEAR(to_float(from_float<std::uint16_t>(x)), x, 1.0F / 32768.0F);
        // From 32 bits up, float is the coarser side: its values just below 1 lie about 6e-8
        // apart, so 1e-7 leaves room for one such step.
        EXPECT_NEAR(to_float(from_float<std::int32_t>(x)), x, 1e-7F);
        EXPECT_NEAR(to_float(from_float<std::uint32_t>(x)), x, 1e-7F);
        EXPECT_NEAR(to_float(from_float<std::int64_t>(x)), x, 1e-7F);
        EXPECT_NEAR(to_float(from_float<std::uint64_t>(x)), x, 1e-7F);
        EXPECT_EQ(to_float(from_float<double>(x)), x);
    }
}

}  // namespace
