// Run with a session bus address that leads nowhere, so the credential store cannot be reached.
#include <gtest/gtest.h>

#include "config/settings.h"
#include "platform/credential_store.h"
#include "scratch_home.h"

namespace {

using config_test::read_bytes;
using config_test::write_bytes;
using nlohmann::json;

class WithoutCredentialStore : public config_test::ScratchHome {
  protected:
    void SetUp() override {
        ScratchHome::SetUp();
        // If a store did answer, the refusals expected below would not occur. A fatal failure in
        // SetUp makes GoogleTest skip the test body, so nothing gets saved to a real store.
        ASSERT_TRUE(platform::credentials::load("dhd-token", "probe").error.has_value())
            << "this suite needs an unreachable credential store";
    }
};

TEST_F(WithoutCredentialStore, SavingStillWritesThePreferences) {
    const json saved = json::parse(R"({"coresList":[{"id":"dhd-1","token":"abc"}],"theme":"dark"})");
    // An error here does not mean that nothing was saved: the file is written without the token,
    // and the next load gives that token as empty text.
    const std::optional<std::string> error = config::save_settings(saved);
    ASSERT_TRUE(error.has_value()) << "the refusal is reported";
    EXPECT_FALSE(error->empty());
    EXPECT_EQ(read_bytes(settings_file()),
              "{\n  \"coresList\": [\n    {\n      \"id\": \"dhd-1\"\n    }\n  ],\n  \"theme\": \"dark\"\n}");
    EXPECT_EQ(config::load_settings(),
              json::parse(R"({"coresList":[{"id":"dhd-1","token":""}],"theme":"dark"})"));
}

TEST_F(WithoutCredentialStore, AFailedMigrationKeepsTheFileAndItsToken) {
    // The first element has a token to move and the second has none. As the store refuses, the
    // file stays byte for byte, yet the loaded value still carries the token.
    const std::string old_file = R"({"coresList":[{"id":"dhd-old","token":"from-the-file"},{"id":"dhd-2"}]})";
    write_bytes(settings_file(), old_file);
    EXPECT_EQ(
        config::load_settings(),
        json::parse(R"({"coresList":[{"id":"dhd-old","token":"from-the-file"},{"id":"dhd-2","token":""}]})"));
    EXPECT_EQ(read_bytes(settings_file()), old_file) << "the file is the only copy of the token";
}

}  // namespace
