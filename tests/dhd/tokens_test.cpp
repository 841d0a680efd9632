/*
 * Checks that tokens are kept in the desktop keyring and that they stay out of logs and events.
 * The first test stores, loads and deletes through the commands and looks at the same item with
 * the separate secret-tool program. The second takes a token through a whole session, from storing
 * to authenticating to the end, while standard error is captured. Both need a working keyring
 * service and remove what they stored.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support.h"

namespace dhd::test {
namespace {

// Every record goes to standard error, so the test below sees whatever the module would log.
const bool LOG_EVERYTHING = ::setenv("TAVILORNE_LOG", "debug", 1) == 0;

// The account becomes part of a shell command as it is, so it must be a single plain word. An
// empty result can mean that there is no such item or that the tool could not run.
std::string secret_tool_lookup(const std::string& account) {
    const std::string command = "secret-tool lookup kind dhd-token account " + account;
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            out += buffer;
        ::pclose(pipe);
    }
    return out;
}

TEST(DhdTokens, StoreLoadAndDeleteThroughTheCommands) {
    // The process id keeps parallel runs from touching each other's items.
    const std::string id = "dhd-token-" + std::to_string(::getpid());
    const nlohmann::json args = {{"coreId", id}};
    EXPECT_EQ(call("dhd_token_load", args).value, "") << "nothing stored yet";
    // Storing an empty token is how an item gets deleted.
    EXPECT_TRUE(call("dhd_token_store", {{"coreId", id}, {"token", ""}}).ok) << "deleting nothing is fine";

    ASSERT_TRUE(call("dhd_token_store", {{"coreId", id}, {"token", "abc"}}).ok);
    EXPECT_EQ(call("dhd_token_load", args).value, "abc");
    EXPECT_EQ(secret_tool_lookup(id), "abc") << "filed in the real keyring";
    ASSERT_TRUE(call("dhd_token_store", {{"coreId", id}, {"token", " with spaces "}}).ok);
    EXPECT_EQ(call("dhd_token_load", args).value, " with spaces ") << "kept exactly as typed";
    // The longer id begins with the stored one, so this also rules out a match by prefix.
    EXPECT_EQ(call("dhd_token_load", {{"coreId", id + "-other"}}).value, "") << "one item per surface";

    ASSERT_TRUE(call("dhd_token_store", {{"coreId", id}, {"token", ""}}).ok);
    EXPECT_EQ(call("dhd_token_load", args).value, "");
    // Asked outside the program as well, to show that the item is gone and not just stored as an
    // empty text.
    EXPECT_EQ(secret_tool_lookup(id), "");
}

TEST(DhdTokens, TheTokenAppearsInNoLogAndNoEvent) {
    ASSERT_TRUE(LOG_EVERYTHING);
    const std::string token = "s3cr3t-token-" + std::to_string(::getpid());
    const std::string id = "t-secret";
    // The core is told which token to expect, so its success reply later proves that the right one
    // was sent.
    ScriptedCore core(nlohmann::json{{"token", token}});
    ASSERT_TRUE(core.running());
    auto app = std::make_shared<RecordingApp>();

    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(call("dhd_token_store", {{"coreId", id}, {"token", token}}).ok);
    EXPECT_EQ(call("dhd_token_load", {{"coreId", id}}).value, token);
    ASSERT_TRUE(call("dhd_connect", {{"coreId", id}, {"addr", core.address()}}, app).ok);
    ASSERT_TRUE(app->wait_type(id, "connected"));
    // The token goes into the JSON without escaping, which works because it has only letters,
    // digits and hyphens.
    const std::string auth = R"({"msgID":1,"method":"auth","token":")" + token + R"("})";
    ASSERT_TRUE(call("dhd_send", {{"coreId", id}, {"text", auth}}).ok);
    ASSERT_TRUE(app->wait_type(id, "message"));
    // The core ends the session here because a stop from this side would produce no disconnected
    // event to wait for.
    core.command({{"close", true}});
    ASSERT_TRUE(app->wait_type(id, "disconnected"));
    ASSERT_TRUE(call("dhd_token_store", {{"coreId", id}, {"token", ""}}).ok);
    const std::string logged = ::testing::internal::GetCapturedStderr();

    // Checked first, since an empty log would satisfy the search for the token without proving
    // anything.
    EXPECT_NE(logged.find("[INFO dhd] t-secret: connected"), std::string::npos) << "the log was on";
    EXPECT_EQ(logged.find(token), std::string::npos) << logged;
    for (const Event& event : app->events())
        EXPECT_EQ(event.payload.find(token), std::string::npos) << event.payload;
    // Index 0 is the connected event, so index 1 is the reply to the auth text.
    EXPECT_EQ(app->events_of(id).at(1).parsed["text"], R"({"msgID":1,"success":true})")
        << "the core accepted the token it was sent";
}

}  // namespace
}  // namespace dhd::test
