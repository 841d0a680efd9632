/*
 * Checks that a command name leads to the right body and that its answer comes back unchanged. The
 * helper call() builds a request, hands it to bridge::dispatch and waits for the outcome, so
 * commands on the main thread and on the task runtime are tested alike. Some tests use the real
 * command table, others a small table defined here whose bodies read arguments or fail on purpose.
 */
#include <gtest/gtest.h>

#include <future>

#include "bridge/command_table.h"
#include "commands.h"

namespace {

using bridge::Outcome;
using nlohmann::json;

// Stands in for the shell. It counts requests to show the window and returns whatever error a test
// has set; no error means success.
class RecordingApp : public bridge::AppHandle {
  public:
    void emit(std::string_view, std::string) override {}
    std::optional<std::string> show_main_window() override {
        ++shown;
        return show_error;
    }
    void bring_main_window_back(std::string_view) override {}
    void request_exit(int) override {}
    int shown = 0;
    std::optional<std::string> show_error;
};

// The outcome has meaning only when handled is true. For an unknown name it keeps its initial
// state.
struct Answer {
    bool handled = false;
    Outcome outcome;
};

Answer call(std::span<const bridge::Command> table, const std::string& name, bridge::Payload payload,
            bridge::AppHandlePtr app = std::make_shared<RecordingApp>()) {
    // One runtime serves all calls of the test program, so it is not started anew for each of
    // them.
    static bridge::TaskRuntime runtime(2);
    // The promise is shared with the callback, which may run on another thread, so it lives until
    // both sides are done with it.
    auto promise = std::make_shared<std::promise<Outcome>>();
    bridge::Request request{name, std::move(payload),
                            [promise](Outcome o) { promise->set_value(std::move(o)); }};
    Answer answer;
    answer.handled = bridge::dispatch(table, request, app, runtime);
    // For an unknown name nobody answers, and waiting on the future would block forever.
    if (answer.handled)
        answer.outcome = promise->get_future().get();
    return answer;
}

bridge::Payload args(const char* text) {
    return {false, json::parse(text)};
}

TEST(CommandTable, NamesMatchExactly) {
    for (const char* name : {"App_version", "app_version ", " app_version", "app", "no_such_command"}) {
        EXPECT_FALSE(call(commands::table(), name, args("{}")).handled) << name;
    }
    // The name goes into the text as it came, so its trailing blank shows up as two blanks before
    // "not found".
    EXPECT_EQ(bridge::not_found_text("app_version "), "Command app_version  not found");
}

TEST(CommandTable, ConstantsAnswerWhateverTheArguments) {
    // These commands read no argument, so even a payload of raw bytes, which fails every read,
    // does not disturb them.
    const Answer version = call(commands::table(), "app_version", {true, nullptr});
    ASSERT_TRUE(version.handled);
    EXPECT_EQ(version.outcome.value, "35.1016");
    for (const bridge::Payload& payload : {args("{}"), args(R"({"x":1})"), bridge::Payload{true, nullptr}}) {
        const Answer status = call(commands::table(), "mcu_status", payload);
        ASSERT_TRUE(status.handled);
        EXPECT_TRUE(status.outcome.ok);
        EXPECT_TRUE(status.outcome.value.is_null());
    }
}

TEST(CommandTable, ShowMainWindowPassesTheShellsError) {
    auto app = std::make_shared<RecordingApp>();
    app->show_error = "focus refused";
    const Answer failed = call(commands::table(), "show_main_window", args("{}"), app);
    EXPECT_FALSE(failed.outcome.ok);
    EXPECT_EQ(failed.outcome.error, "focus refused");
    app->show_error.reset();
    EXPECT_TRUE(call(commands::table(), "show_main_window", args("{}"), app).outcome.ok);
    // The refused call counts too: the command reached the shell both times.
    EXPECT_EQ(app->shown, 2);
}

// Reading stops at the first failing argument and the body never runs.
Outcome connect_body(const bridge::ArgumentReader& reader, const bridge::AppHandlePtr&) {
    // Counts the bodies that got past all three reads. Both "connect" entries share it.
    static int runs = 0;
    const std::string core = reader.text("coreId");
    const std::string address = reader.text("addr");
    const std::string name = reader.text("name");
    return Outcome::success(++runs);
}

Outcome failing_body(const bridge::ArgumentReader&, const bridge::AppHandlePtr&) {
    return Outcome::failure("invalid port");
}

constexpr bridge::Command TEST_TABLE[] = {
    {"connect", bridge::Runs::main_thread, connect_body},
    {"connect_async", bridge::Runs::task_runtime, connect_body},
    {"failing", bridge::Runs::main_thread, failing_body},
};

TEST(CommandTable, FirstFailingArgumentWins) {
    // Here coreId has the wrong type and name is missing, but only coreId is reported, because it
    // is read first.
    const Answer both_wrong = call(TEST_TABLE, "connect", args(R"({"coreId":7,"addr":"h"})"));
    EXPECT_EQ(both_wrong.outcome.error,
              "invalid args `coreId` for command `connect`: invalid type: integer `7`, expected a string");
    // The same body on the task runtime must report its failure in the same way, with its own
    // command name in the text.
    const Answer missing_name = call(TEST_TABLE, "connect_async", args(R"({"coreId":"a","addr":"h"})"));
    EXPECT_EQ(
        missing_name.outcome.error,
        "invalid args `name` for command `connect_async`: command connect_async missing required key name");
    const Answer ok = call(TEST_TABLE, "connect", args(R"({"coreId":"a","addr":"h","name":"n","x":[]})"));
    EXPECT_TRUE(ok.outcome.ok);
    // The count is 1 because the two calls before it failed while reading. A successful call added
    // above would shift this number.
    EXPECT_EQ(ok.outcome.value, 1);
}

TEST(CommandTable, BodyErrorsPassUnchanged) {
    // The body reads nothing, so its own error appears and not the one about raw bytes.
    const Answer answer = call(TEST_TABLE, "failing", {true, nullptr});
    EXPECT_FALSE(answer.outcome.ok);
    EXPECT_EQ(answer.outcome.error, "invalid port");
}

}  // namespace
