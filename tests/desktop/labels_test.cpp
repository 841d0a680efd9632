#include <gtest/gtest.h>

#include "desktop/labels.h"

namespace {

TEST(Labels, RepeatedNamesAreNumbered) {
    EXPECT_EQ(desktop::label_names({"X", "X", "Y", "X", "Y"}),
              (std::vector<std::string>{"X", "X (2)", "Y", "X (3)", "Y (2)"}));
    EXPECT_EQ(desktop::label_names({}), std::vector<std::string>{});
    // A device really called "X (2)" keeps that name, and the numbering steps over it.
    EXPECT_EQ(desktop::label_names({"X (2)", "X", "X"}), (std::vector<std::string>{"X (2)", "X", "X (3)"}));
    EXPECT_EQ(desktop::label_names({"X", "X", "X (2)", "X"}),
              (std::vector<std::string>{"X", "X (3)", "X (2)", "X (4)"}));
}

}  // namespace
