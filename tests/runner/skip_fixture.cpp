// A GoogleTest program with one test that runs and one that skips, for the runner's tests.
#include <gtest/gtest.h>

TEST(Fixture, Runs) {
    EXPECT_EQ(1 + 1, 2);
}

TEST(Fixture, Skips) {
    GTEST_SKIP() << "needs the frobnicator";
}
