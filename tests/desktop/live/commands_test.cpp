// The five desktop commands through the real command table: names, threads, argument kinds.
#include <gtest/gtest.h>

#include <future>

#include "bridge/command_table.h"
#include "commands.h"
#include "desktop/desktop.h"
#include "recording_app.h"

namespace {

using bridge::Outcome;
using nlohmann::json;

std::shared_ptr<probe::RecordingApp> app() {
    static const auto recording = [] {
        auto handle = std::make_shared<probe::RecordingApp>();
        desktop::APP.set_once(handle);
        return handle;
    }();
    return recording;
}

Outcome dispatch(const std::string& name, bridge::Payload payload) {
    static bridge::TaskRuntime runtime(2);
    auto promise = std::make_shared<std::promise<Outcome>>();
    bridge::Request request{name, std::move(payload),
                            [promise](Outcome outcome) { promise->set_value(std::move(outcome)); }};
    EXPECT_TRUE(bridge::dispatch(commands::table(), request, app(), runtime)) << name;
    return promise->get_future().get();
}

Outcome call(const std::string& name, const char* arguments) {
    return dispatch(name, {false, json::parse(arguments)});
}

const bridge::Command* find(std::string_view name) {
    for (const bridge::Command& command : commands::table()) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

TEST(DesktopCommands, WhereEachRuns) {
    for (const char* name : {"desktop_connect", "desktop_disconnect", "desktop_output_devices"}) {
        ASSERT_NE(find(name), nullptr) << name;
        EXPECT_EQ(find(name)->runs, bridge::Runs::task_runtime) << name;
    }
    for (const char* name : {"desktop_send", "desktop_set_outputs"}) {
        ASSERT_NE(find(name), nullptr) << name;
        EXPECT_EQ(find(name)->runs, bridge::Runs::main_thread) << name;
    }
}

TEST(DesktopCommands, ArgumentKinds) {
    struct Case {
        const char* name;
        const char* arguments;
        const char* error;
    };
    for (const Case& c : {
             Case{"desktop_connect", R"({"pgm":""})",
                  "invalid args `coreId` for command `desktop_connect`: command desktop_connect missing "
                  "required key "
                  "coreId"},
             Case{"desktop_connect", R"({"coreId":"d","pgm":5})",
                  "invalid args `pgm` for command `desktop_connect`: invalid type: integer `5`, expected a "
                  "string"},
             Case{"desktop_connect", R"({"coreId":"d","bufferFrames":-1})",
                  "invalid args `bufferFrames` for command `desktop_connect`: invalid value: integer `-1`, "
                  "expected "
                  "u32"},
             Case{"desktop_set_outputs", R"({"coreId":"d","pfl":"","pgmOnPfl":false})",
                  "invalid args `pgm` for command `desktop_set_outputs`: command desktop_set_outputs missing "
                  "required key pgm"},
             Case{"desktop_set_outputs", R"({"coreId":"d","pgm":"","pfl":""})",
                  "invalid args `pgmOnPfl` for command `desktop_set_outputs`: command desktop_set_outputs "
                  "missing "
                  "required key pgmOnPfl"},
             Case{"desktop_send", R"({"coreId":"d"})",
                  "invalid args `text` for command `desktop_send`: command desktop_send missing required key "
                  "text"},
             Case{
                 "desktop_disconnect", R"({})",
                 "invalid args `coreId` for command `desktop_disconnect`: command desktop_disconnect missing "
                 "required key coreId"},
         }) {
        const Outcome outcome = call(c.name, c.arguments);
        EXPECT_FALSE(outcome.ok) << c.name << " " << c.arguments;
        EXPECT_EQ(outcome.error, c.error);
    }
}

TEST(DesktopCommands, ASessionThroughTheTable) {
    const Outcome devices = call("desktop_output_devices", "{}");
    ASSERT_TRUE(devices.ok) << devices.error;
    EXPECT_EQ(devices.value.at(0)["name"], "PGM_Out");

    EXPECT_TRUE(
        call("desktop_set_outputs", R"({"coreId":"d","pgm":"","pfl":"","pgmOnPfl":true,"bufferFrames":null})")
            .ok);
    const Outcome connected = call("desktop_connect", R"({"coreId":"desktop-1","pfl":null})");
    ASSERT_TRUE(connected.ok) << connected.error;
    EXPECT_EQ(connected.value, nullptr);
    ASSERT_TRUE(app()->wait_for([](const json& event) { return event.value("connected", false); }));
    EXPECT_EQ(call("desktop_connect", R"({"coreId":"dhd-1"})").error, "busy");
    const Outcome refused =
        call("desktop_send", R"({"coreId":"desktop-1","text":"{\"type\":\"x\",\"ch\":0}"})");
    EXPECT_EQ(refused.error, "unknown message type 'x'");
    EXPECT_TRUE(call("desktop_send",
                     R"({"coreId":"desktop-1","text":"{\"type\":\"setOn\",\"ch\":0,\"value\":true}"})")
                    .ok);
    EXPECT_TRUE(call("desktop_disconnect", R"({"coreId":"desktop-1"})").ok);
    EXPECT_EQ(app()->events().back()["connected"], false);
}

}  // namespace
