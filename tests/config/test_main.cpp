#include <gtest/gtest.h>

#include <cstdlib>

// The config module's log records go to standard error at level info, where tests capture them.
int main(int argc, char** argv) {
    ::setenv("TAVILORNE_LOG", "info", 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
