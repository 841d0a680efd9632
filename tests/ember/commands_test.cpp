// The Ember+ commands through the real command table, with a recording application handle and
// node-emberplus as the console.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "command_call.h"
#include "config/data_dir.h"
#include "config/site_config.h"
#include "ember/ember.h"
#include "peer.h"
#include "recording_app.h"
#include "setup.h"
#include "temp_home.h"

namespace ember::test {
namespace {

using namespace std::chrono_literals;
using emberplus::test::NodePeer;
using nlohmann::json;

// One recorder serves the whole process: it is the handle given to init, and init keeps the first
// handle it gets, so a test can't swap in its own. Tests clear it instead.
std::shared_ptr<RecordingApp> g_app;

// Every test process starts with its own empty home, so init writes surface.cfg afresh.
class EmberEnvironment : public ::testing::Environment {
  public:
    // The home comes first, because TempHome sets HOME and init writes surface.cfg below it. In
    // the other order init would work in the real home of whoever runs the tests.
    void SetUp() override {
        home_ = std::make_unique<TempHome>();
        ASSERT_TRUE(home_->made());
        g_app = std::make_shared<RecordingApp>();
        ember::init(g_app);
    }
    // Clients are stopped before the directory they were configured from is removed. The fixture
    // has already called shutdown after each test, so this call relies on shutdown being
    // repeatable.
    void TearDown() override {
        ember::shutdown();
        home_.reset();
    }

  private:
    // A pointer, as the environment object is built during static initialisation: HOME changes in
    // SetUp and the directory goes in TearDown, not at whatever moment statics are built and
    // destroyed.
    std::unique_ptr<TempHome> home_;
};
// Registration has to happen before main runs the tests, hence the initialiser of a
// namespace-scope constant. GoogleTest takes ownership of the environment, so nothing here deletes
// it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new EmberEnvironment);

// True for a report of a finished scan: the connecting and scanning reports have connected false
// and an empty fader list. The object is const, so operator[] needs all three keys to be present;
// it can't add a missing one.
bool live(const json& s) {
    return s["connected"] == true && s["scanning"] == false && !s["faders"].empty();
}

// These commands answer with no value, so success means both the ok flag and a null result. A
// command that started to return something would fail here.
bool ok(const bridge::Outcome& outcome) {
    return outcome.ok && outcome.value.is_null();
}

// Gives each test an empty recorder at the start and no running client at the end, which lets the
// tests reuse the id "ember-1".
class EmberCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(emberplus::test::peers_installed());
        // A live report left from an earlier test would satisfy wait_state at once, before the new
        // client has connected.
        g_app->clear();
    }
    // Runs after the test body, so also when an ASSERT ended the body early; otherwise a client
    // could go on reporting into the next test.
    void TearDown() override { ember::shutdown(); }

    // The console command travels as a string inside the JSON arguments, so it is parsed
    // separately from them. An ok outcome says that the text was JSON, not that anything was
    // written.
    static bridge::Outcome send(const std::string& core_id, const std::string& text) {
        return call("ember_send", {{"coreId", core_id}, {"text", text}}, g_app);
    }
    // Connects through the command and waits for the console's complete channel list, then for
    // the report of the client's first drain (the second live one), so that writes go out in
    // steady state.
    static void connect_live(const std::string& core_id, const NodePeer& provider) {
        // ASSERT macros return from the function they stand in, which is why this helper returns
        // void.
        ASSERT_TRUE(provider.listening());
        ASSERT_TRUE(ok(call("ember_connect", {{"coreId", core_id}, {"addr", provider.address()}}, g_app)));
        ASSERT_TRUE(g_app->wait_state(core_id, live, 15s)) << "no live report for " << core_id;
        // The count of 2 starts at the beginning of the recording and includes the report matched
        // one line above. It counts per surface id, so a second surface can be connected without
        // clearing the recorder.
        ASSERT_TRUE(g_app->wait_state(core_id, live, 2, 5s)) << "no end of the drain for " << core_id;
    }
    // Returns the console's write lines from index `from` on, in order of arrival. Pass 0 for the
    // whole run, or an earlier lines().size() to see what came after that moment. The loop works
    // on one snapshot, so lines arriving meanwhile are left out.
    static std::vector<std::string> changes(const NodePeer& provider, std::size_t from) {
        std::vector<std::string> found;
        const auto lines = provider.lines();
        for (std::size_t i = from; i < lines.size(); ++i)
            if (lines[i].rfind("CHANGE ", 0) == 0)
                found.push_back(lines[i]);
        return found;
    }
};

// Reads the file back from disk and parses it, so it covers both that init wrote the defaults and
// that parse_cfg can read them. It needs no console.
TEST_F(EmberCommands, InitLeavesASiteConfigWithTheLawoKeys) {
    std::ifstream file(config::config_dir() + "/surface.cfg");
    ASSERT_TRUE(file) << "surface.cfg was not written";
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const config::SiteConfig entries = config::parse_cfg(text);
    EXPECT_EQ(entries.at("lawo_on"), "MF3");
    EXPECT_EQ(entries.at("lawo_pfl"), "MF4");
}

// Connects by hand instead of through connect_live, and compares payloads as text: key order and
// number format count, so a fader of -20 must not become -20.0.
TEST_F(EmberCommands, ConnectReportsThePhasesThenTheLawoConsole) {
    NodePeer provider("provider.js", {"--tree", "trees/lawo.json"});
    ASSERT_TRUE(provider.listening());
    ASSERT_TRUE(ok(call("ember_connect", {{"coreId", "ember-1"}, {"addr", provider.address()}}, g_app)));
    ASSERT_TRUE(g_app->wait_state("ember-1", live, 15s));

    const std::vector<Emitted> emitted = g_app->emitted();
    // Guards the indexing below: at least the connecting, scanning and live reports must be there.
    ASSERT_GE(emitted.size(), 3u);
    for (const Emitted& e : emitted)
        EXPECT_EQ(e.event, "ember:event");
    EXPECT_EQ(
        emitted[0].payload,
        R"({"type":"state","coreId":"ember-1","connected":false,"scanning":true,"error":"Connecting...",)"
        R"("vendor":"unknown","company":"","product":"","fwVersion":"","faders":[]})");
    EXPECT_EQ(emitted[1].payload,
              R"({"type":"state","coreId":"ember-1","connected":false,"scanning":true,"error":"Scanning...",)"
              R"("vendor":"unknown","company":"","product":"","fwVersion":"","faders":[]})");
    // Searches for the live report rather than taking index 2, so further reports before it do no
    // harm.
    const auto first_live = std::find_if(emitted.begin(), emitted.end(),
                                         [](const Emitted& e) { return live(json::parse(e.payload)); });
    ASSERT_NE(first_live, emitted.end());
    EXPECT_EQ(first_live->payload,
              R"({"type":"state","coreId":"ember-1","connected":true,"scanning":false,"error":"",)"
              R"("vendor":"Lawo","company":"Lawo GmbH","product":"Ruby","fwVersion":"4.2","faders":[)"
              R"({"id":0,"label":"Mic 1","fader":-20,"on":false,"pfl":false,"faderMin":-100,"faderMax":10,)"
              R"("faderWritable":true,"onWritable":true,"pflWritable":true}]})");
}

TEST_F(EmberCommands, SendsReachTheConsole) {
    NodePeer provider("provider.js", {"--tree", "trees/lawo.json"});
    connect_live("ember-1", provider);

    EXPECT_TRUE(ok(send("ember-1", R"({"type":"setFader","ch":0,"value":-10.5})")));
    // The console holds the level in hundredths: -10.5 * 100 = -1050.
    EXPECT_TRUE(provider.wait_prefix("CHANGE 0.1.0.0 -1050", 5s));
    // The new level must also come back to the page in a report. Comparing with == is exact here,
    // since -10.5 has an exact binary form.
    EXPECT_TRUE(g_app->wait_state(
        "ember-1", [](const json& s) { return live(s) && s["faders"][0]["fader"] == -10.5; }, 5s));

    // A Lawo takes ON and PFL as presses of their MF keys (MF3 and MF4 by default).
    EXPECT_TRUE(ok(send("ember-1", R"({"type":"setOn","ch":0,"value":true})")));
    // A press is a true followed by a false. Waiting for the false means the whole press has
    // arrived before the next command is sent, which keeps the order checked below fixed.
    EXPECT_TRUE(provider.wait_prefix("CHANGE 0.1.0.3.0.0 false", 5s));
    EXPECT_TRUE(ok(send("ember-1", R"({"type":"setPfl","ch":0,"value":true})")));
    EXPECT_TRUE(provider.wait_prefix("CHANGE 0.1.0.3.1.0 false", 5s));
    // Compares the complete list, so an extra, missing or reordered write fails even though each
    // wait above succeeded.
    EXPECT_EQ(changes(provider, 0),
              (std::vector<std::string>{"CHANGE 0.1.0.0 -1050", "CHANGE 0.1.0.3.0.0 true",
                                        "CHANGE 0.1.0.3.0.0 false", "CHANGE 0.1.0.3.1.0 true",
                                        "CHANGE 0.1.0.3.1.0 false"}));
}

TEST_F(EmberCommands, WrongValuesAndChannelsChangeNothing) {
    NodePeer provider("provider.js", {"--tree", "trees/lawo.json"});
    connect_live("ember-1", provider);
    // ON and PFL set first, so that a wrong value read as false would press the keys again.
    ASSERT_TRUE(ok(send("ember-1", R"({"type":"setOn","ch":0,"value":true})")));
    ASSERT_TRUE(ok(send("ember-1", R"({"type":"setPfl","ch":0,"value":true})")));
    ASSERT_TRUE(provider.wait_prefix("CHANGE 0.1.0.3.1.0 false", 5s));
    // Gives late lines and reports of the set-up time to arrive, so that they fall before the mark
    // and the clear.
    std::this_thread::sleep_for(300ms);
    const std::size_t mark = provider.lines().size();
    g_app->clear();

    // Each text is valid JSON that must write nothing. The channels of plus and minus 2^32 would
    // become 0, an existing channel, if cut to 32 bits. The level -30 differs from the console's
    // -20, so a write that slipped through would show up as a change.
    for (const char* text : {
             R"({"type":"setFader","ch":0,"value":"x"})",
             R"({"type":"setFader","ch":0,"value":null})",
             R"({"type":"setFader","ch":0,"value":true})",
             R"({"type":"setFader","ch":0})",
             R"({"type":"setOn","ch":0,"value":0})",
             R"({"type":"setOn","ch":0})",
             R"({"type":"setPfl","ch":0,"value":"false"})",
             R"({"type":"setPfl","ch":0})",
             R"({"type":"setFader","ch":4294967296,"value":-30})",
             R"({"type":"setFader","ch":-4294967296,"value":-30})",
             R"({"type":"setOn","ch":4294967296,"value":false})",
             R"({"type":"setPfl","ch":4294967296,"value":false})",
             R"({"type":"setFader","ch":0.0,"value":-30})",
             R"({"type":"setfader","ch":0,"value":-30})",
             R"([{"type":"setFader","ch":0,"value":-30}])",
         }) {
        EXPECT_TRUE(ok(send("ember-1", text))) << text;
    }
    // A valid write afterwards bounds the wait: the provider sees it and nothing before it.
    ASSERT_TRUE(ok(send("ember-1", R"({"type":"setFader","ch":0,"value":-7})")));
    ASSERT_TRUE(provider.wait_prefix("CHANGE 0.1.0.0 -700", 5s));
    // From the mark on, the console may have seen nothing but the last write, -7 * 100 = -700.
    EXPECT_EQ(changes(provider, mark), (std::vector<std::string>{"CHANGE 0.1.0.0 -700"}));
    // Looks at each report since the clear, so a state that flipped to false and back would be
    // noticed too.
    for (const json& state : g_app->states("ember-1")) {
        ASSERT_FALSE(state["faders"].empty());
        EXPECT_EQ(state["faders"][0]["on"], true) << state.dump();
        EXPECT_EQ(state["faders"][0]["pfl"], true) << state.dump();
    }
}

TEST_F(EmberCommands, TextsTheEngineCannotTakeAreRefused) {
    // The explicit length keeps the NUL and the x behind it: 5 + 1 + 1 = 7. Built from the bare
    // literal, the string would end at "ember".
    const std::string nul_id("ember\0x", 7);
    // The first entry has both a bad id and a bad address and expects the id's error, which fixes
    // the order of the checks. The others have one bad text each.
    const struct {
        const char* command;
        json args;
        std::string error;
    } refused[] = {
        {"ember_connect", {{"coreId", nul_id}, {"addr", std::string("127.0.0.1\0", 10)}}, "invalid coreId"},
        {"ember_connect",
         {{"coreId", "ember-1"}, {"addr", std::string("127.0.0.1\0:9000", 15)}},
         "invalid addr"},
        {"ember_disconnect", {{"coreId", nul_id}}, "invalid coreId"},
        {"ember_send",
         {{"coreId", nul_id}, {"text", R"({"type":"setOn","ch":0,"value":true})"}},
         "invalid coreId"},
    };
    for (const auto& r : refused) {
        const bridge::Outcome outcome = call(r.command, r.args, g_app);
        EXPECT_FALSE(outcome.ok) << r.command;
        EXPECT_EQ(outcome.error, r.error) << r.command << " " << r.args.dump();
    }
    // A console command that is not JSON fails with the reader's text, before the surface id is looked at.
    for (const std::string& id : {std::string("ember-1"), nul_id}) {
        const bridge::Outcome outcome = send(id, "{not json");
        EXPECT_FALSE(outcome.ok);
        EXPECT_NE(outcome.error.find("parse error"), std::string::npos) << outcome.error;
    }
    // Nothing was connected, so nothing was reported.
    std::this_thread::sleep_for(200ms);
    // Checked after a pause, because a client started by mistake would report from its own thread
    // some time after the command returned.
    EXPECT_TRUE(g_app->emitted().empty());
}

TEST_F(EmberCommands, DisconnectEndsTheLinkWithAFinalReport) {
    NodePeer provider("provider.js", {"--tree", "trees/lawo.json"});
    connect_live("ember-1", provider);
    g_app->clear();
    EXPECT_TRUE(ok(call("ember_disconnect", {{"coreId", "ember-1"}}, g_app)));
    // Read without waiting: the final report must already be recorded when the command returns.
    const auto states = g_app->states("ember-1");
    ASSERT_FALSE(states.empty()) << "the stopped client reports before the command returns";
    EXPECT_EQ(states.back()["error"], "Disconnected");
    EXPECT_EQ(states.back()["connected"], false);
    EXPECT_TRUE(states.back()["faders"].empty());
    // The console notices the closed link in its own time, so this one is waited for.
    EXPECT_TRUE(provider.wait_prefix("DISCONNECT ", 5s));
    // Unknown surfaces and writes to a stopped one do nothing.
    g_app->clear();
    EXPECT_TRUE(ok(call("ember_disconnect", {{"coreId", "ember-1"}}, g_app)));
    EXPECT_TRUE(ok(call("ember_disconnect", {{"coreId", "nobody"}}, g_app)));
    EXPECT_TRUE(ok(send("ember-1", R"({"type":"setFader","ch":0,"value":-3})")));
    // That nothing happens can't be waited for, so the test allows a fixed time for a stray write
    // or report to appear.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(changes(provider, 0).empty());
    EXPECT_TRUE(g_app->emitted().empty());
}

// Two surfaces on one console hold two links, so a hook that stopped just one client would leave
// the count at 1.
TEST_F(EmberCommands, ExitHookStopsEveryClient) {
    NodePeer provider("provider.js", {"--tree", "trees/lawo.json"});
    connect_live("ember-1", provider);
    connect_live("ember-2", provider);
    setup::run_exit_hook();
    const auto disconnects = [&] {
        const auto lines = provider.lines();
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.rfind("DISCONNECT ", 0) == 0; });
    };
    // Polls for at most 50 * 100 ms = 5 s and stops as soon as both links are closed.
    for (int i = 0; i < 50 && disconnects() < 2; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(disconnects(), 2);
    // Drops what the clients reported while they were being stopped; anything recorded after this
    // would come from one still running.
    g_app->clear();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(g_app->emitted().empty()) << "no client is left to report";
}

// Calls on_state directly, without a client. The stray byte FF becomes U+FFFD (EF BF BD), while
// the valid pair C3 BC and the rest of the text stay as they are. The null text emits nothing,
// hence exactly one event.
TEST_F(EmberCommands, StateTextsReachThePageAsValidUtf8) {
    ember::on_state("ember-1", "{\"coreId\":\"ember-1\",\"label\":\"Mic \xFF\xC3\xBC\"}");
    ember::on_state("ember-1", nullptr);
    const auto emitted = g_app->emitted();
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].event, "ember:event");
    EXPECT_EQ(emitted[0].payload, "{\"coreId\":\"ember-1\",\"label\":\"Mic \xEF\xBF\xBD\xC3\xBC\"}");
}

}  // namespace
}  // namespace ember::test
