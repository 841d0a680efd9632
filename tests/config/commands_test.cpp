/*
 * Runs save_settings and load_settings through the real command table, with a scratch folder as
 * home. call() turns the answering callback into a promise and waits for it, so the tests read top
 * to bottom. Each checks the answer, and the first also looks at the bytes on disk.
 */
#include <gtest/gtest.h>

#include <future>

#include "bridge/command_table.h"
#include "commands.h"
#include "scratch_home.h"

namespace {

using bridge::Outcome;
using nlohmann::json;

Outcome call(const std::string& name, json arguments) {
    static bridge::TaskRuntime runtime(1);
    std::promise<Outcome> answer;
    bridge::Request request{
        name, {false, std::move(arguments)}, [&answer](Outcome o) { answer.set_value(o); }};
    EXPECT_TRUE(bridge::dispatch(commands::table(), request, nullptr, runtime)) << name;
    return answer.get_future().get();
}

class SettingsCommands : public config_test::ScratchHome {};

TEST_F(SettingsCommands, SaveAndLoadGoThroughTheTable) {
    const json settings = json::parse(R"({"coresList":[{"id":"dhd-cmd","token":"t0ken"}],"lang":"fr"})");
    const Outcome saved = call("save_settings", {{"settings", settings}});
    ASSERT_TRUE(saved.ok) << saved.error;
    EXPECT_TRUE(saved.value.is_null());
    // The token must not be readable in the file, although loading gives it back unchanged below.
    EXPECT_EQ(config_test::read_bytes(settings_file()).find("t0ken"), std::string::npos);

    const Outcome loaded = call("load_settings", json::object());
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.value, settings);

    const Outcome cleared = call("save_settings", {{"settings", {{"coresList", json::array()}}}});
    EXPECT_TRUE(cleared.ok) << cleared.error;
}

TEST_F(SettingsCommands, SaveNeedsItsArgumentAndPassesErrorsUnchanged) {
    const Outcome missing = call("save_settings", json::object());
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(missing.error.starts_with("invalid args `settings` for command `save_settings`: "))
        << missing.error;

    // A plain file in place of the folder makes creation fail with "Not a directory" even for
    // root, whom permissions would not stop.
    config_test::write_bytes(home_ / "Library", "in the way");
    const Outcome refused = call("save_settings", {{"settings", nullptr}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "create " + data_dir().string() + ": Not a directory");
}

}  // namespace
