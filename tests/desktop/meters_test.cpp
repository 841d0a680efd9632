#include <gtest/gtest.h>

#include <cmath>

#include "desktop/meters.h"

namespace {

using desktop::MeterSide;

TEST(Meters, RoundingToOneDecimal) {
    struct Case {
        double in, out;
    };
    for (const Case& c : {Case{-12.35F, -12.4}, Case{-59.96F, -60.0}, Case{-6.0206, -6.0}, Case{0.05, 0.1},
                          Case{-0.05, -0.1}, Case{-160.0, -160.0}, Case{9.94, 9.9}, Case{0.0, 0.0}}) {
        EXPECT_DOUBLE_EQ(desktop::round1(c.in), c.out) << c.in;
    }
}

TEST(Meters, PeakToDecibels) {
    EXPECT_EQ(desktop::peak_db(1.0F), 0.0F);
    EXPECT_NEAR(desktop::peak_db(0.5F), -6.0206F, 1e-4F);
    EXPECT_EQ(desktop::peak_db(0.0F), -160.0F);
    EXPECT_EQ(desktop::peak_db(1e-9F), -160.0F);
    EXPECT_EQ(desktop::peak_db(1e-8F), -160.0F);
    EXPECT_NEAR(desktop::peak_db(2e-8F), -153.98F, 0.01F);
    EXPECT_NEAR(desktop::peak_db(2.0F), 6.0206F, 1e-4F);
}

TEST(Meters, RiseAtOnceAndFallByTheClock) {
    MeterSide side;
    EXPECT_TRUE(side.step(0.5F, 0.04F));
    EXPECT_DOUBLE_EQ(side.emitted, -6.0);
    EXPECT_FALSE(side.step(0.5F, 0.04F));

    MeterSide full;
    ASSERT_TRUE(full.step(1.0F, 0.04F));
    EXPECT_DOUBLE_EQ(full.emitted, 0.0);
    EXPECT_TRUE(full.step(0.0F, 0.04F));
    EXPECT_NEAR(full.shown, -0.5333F, 1e-4F);
    double seconds = 0.04;
    while (full.shown > -160.0F && seconds < 20.0) {
        full.step(0.0F, 0.04F);
        seconds += 0.04;
    }
    EXPECT_NEAR(seconds, 7.5, 0.05);  // falls to -100 in 7.5 s, then jumps to silence
    EXPECT_DOUBLE_EQ(full.emitted, -160.0);
    EXPECT_FALSE(full.step(0.0F, 0.04F));
}

TEST(Meters, SilenceSettlesAtOnce) {
    MeterSide side;
    EXPECT_TRUE(side.step(0.0F, 0.04F));  // the first cycle always reports
    EXPECT_DOUBLE_EQ(side.emitted, -160.0);
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(side.step(1e-9F, 0.04F));
}

}  // namespace
