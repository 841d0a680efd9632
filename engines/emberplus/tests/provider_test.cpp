// End-to-end through the plain C interface against node-emberplus as the real provider.
#include <gtest/gtest.h>

#include <chrono>

#include "emberplus/ember_ffi.h"
#include "peer.h"

namespace emberplus::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Gives each test an empty recorder and shuts the engine down afterwards. The recorder is shared
// by the process, so the tests also use a different surface id each.
class ProviderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A failure here skips the test body, though TearDown still runs.
        ASSERT_TRUE(peers_installed());
        StateRecorder::instance().install();
        StateRecorder::instance().clear();
    }
    // Runs after the locals of the test body are gone, so a provider declared there is already
    // dead when the engine shuts down.
    void TearDown() override { ember_shutdown(); }

    // Asks for a fader too, since the tests go on to read s["faders"][0].
    static bool live(const json& s) { return s["connected"] == true && !s["faders"].empty(); }
    std::optional<json> wait(const std::string& id, const std::function<bool(const json&)>& match,
                             std::chrono::milliseconds timeout = 15s) {
        return StateRecorder::instance().wait(id, match, timeout);
    }
    static bool connected(const json& s) { return s["connected"] == true; }
    // The end of the drain is the second connected report of a connection (the first comes with
    // the channel list), counted from the last clear().
    ::testing::AssertionResult wait_drained(const std::string& id) {
        // A clear() between connecting and this call would drop the first report and make the wait
        // look for a third.
        if (StateRecorder::instance().wait_nth(id, connected, 2, 15s)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "no report of the end of the drain";
    }
};

// One connection goes through discovery, writes in both directions and disconnecting. The steps
// build on each other: the switch checks near the end start from the ON and PFL set by the key
// presses.
TEST_F(ProviderTest, LawoConsoleIsDiscoveredFollowedAndWritten) {
    NodePeer provider("provider.js", {"--tree", "trees/lawo.json"});
    ASSERT_TRUE(provider.listening());
    ember_connect("ember-1", provider.address().c_str());

    auto state =
        wait("ember-1", [](const json& s) { return s["connected"] == true && !s["faders"].empty(); });
    ASSERT_TRUE(state) << "no connected report";
    // The first two reports are the connection phases.
    const auto reports = StateRecorder::instance().reports();
    // Two phase reports and the connected one; the assertion protects the indexing below.
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports[0].state["error"], "Connecting...");
    EXPECT_EQ(reports[0].state["scanning"], true);
    EXPECT_EQ(reports[1].state["error"], "Scanning...");
    EXPECT_EQ(reports[1].state["connected"], false);

    EXPECT_EQ((*state)["vendor"], "Lawo");
    EXPECT_EQ((*state)["company"], "Lawo GmbH");
    EXPECT_EQ((*state)["product"], "Ruby");
    EXPECT_EQ((*state)["fwVersion"], "4.2");
    ASSERT_EQ((*state)["faders"].size(), 1u);
    const json& ch = (*state)["faders"][0];
    EXPECT_EQ(ch["id"], 0);
    EXPECT_EQ(ch["label"], "Mic 1");
    // JSON numbers compare by value, so -20 matches whether the report holds an integer or a real.
    // The integers in the tree count in hundredths.
    EXPECT_EQ(ch["fader"], -20);
    EXPECT_EQ(ch["faderMin"], -100);
    EXPECT_EQ(ch["faderMax"], 10);
    EXPECT_EQ(ch["on"], false);
    EXPECT_EQ(ch["pfl"], false);
    EXPECT_EQ(ch["faderWritable"], true);
    EXPECT_EQ(ch["onWritable"], true);
    EXPECT_EQ(ch["pflWritable"], true);

    // Keeps the first write clear of the initial values; a write during the drain has its own test
    // below.
    ASSERT_TRUE(wait_drained("ember-1"));
    ember_set_fader("ember-1", 0, -10.5);
    // -10.5 goes out scaled back to hundredths, as -1050.
    EXPECT_TRUE(provider.wait_prefix("CHANGE 0.1.0.0 -1050", 5s));
    EXPECT_TRUE(wait(
        "ember-1", [](const json& s) { return live(s) && s["faders"][0]["fader"] == -10.5; }, 5s));

    // ON goes through the MF3 key: press, then release; the state shows ON at once.
    StateRecorder::instance().clear();
    ember_set_on("ember-1", 0, true);
    // There is no wait here: the report has to exist when ember_set_on returns. After the clear()
    // above, the first entry belongs to this press.
    const auto now = StateRecorder::instance().reports();
    ASSERT_FALSE(now.empty()) << "the MF key press reports on the caller's thread";
    EXPECT_EQ(now[0].state["faders"][0]["on"], true);
    // The release is the second of the two writes, so once its line is here, the line of the press
    // has been stored as well.
    ASSERT_TRUE(provider.wait_prefix("CHANGE 0.1.0.3.0.0 false", 5s));
    std::vector<std::string> key_changes;
    // lines() goes back to the start of the run, so the exact comparison also shows that nothing
    // wrote to this key during discovery.
    for (const auto& l : provider.lines()) {
        if (l.rfind("CHANGE 0.1.0.3.0.0", 0) == 0) {
            key_changes.push_back(l);
        }
    }
    EXPECT_EQ(key_changes, (std::vector<std::string>{"CHANGE 0.1.0.3.0.0 true", "CHANGE 0.1.0.3.0.0 false"}));
    // PFL goes through MF4 the same way.
    ember_set_pfl("ember-1", 0, true);
    EXPECT_TRUE(provider.wait_prefix("CHANGE 0.1.0.3.1.0 false", 5s));

    // Changes made at the provider reach the state.
    provider.send_line("set 0.1.0.0 -500");
    // -500 hundredths show up as -5.
    EXPECT_TRUE(wait(
        "ember-1", [](const json& s) { return live(s) && s["faders"][0]["fader"] == -5; }, 5s));
    // The MF key presses set ON and PFL locally; the console's own switches now move back.
    provider.send_line("set 0.1.0.1 true");
    provider.send_line("set 0.1.0.2 true");
    provider.send_line("set 0.1.0.1 false");
    provider.send_line("set 0.1.0.2 false");
    EXPECT_TRUE(wait(
        "ember-1",
        [](const json& s) {
            return live(s) && s["faders"][0]["on"] == false && s["faders"][0]["pfl"] == false;
        },
        5s));

    // Leaves only reports from the disconnect on, which must be delivered before ember_disconnect
    // returns, as nothing waits for them.
    StateRecorder::instance().clear();
    ember_disconnect("ember-1");
    const auto last = StateRecorder::instance().reports();
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.back().state["error"], "Disconnected");
    // A disconnected surface keeps neither its strips nor its vendor.
    EXPECT_TRUE(last.back().state["faders"].empty());
    EXPECT_EQ(last.back().state["vendor"], "unknown");
}

// Covers a real-valued fader, whose numbers pass unscaled in both directions, and a strip where ON
// can be written but PFL cannot. The values are exact in binary (20.5, 3.25), so they can be
// compared for equality.
TEST_F(ProviderTest, RealFaderAndReadOnlySwitch) {
    NodePeer provider("provider.js", {"--tree", "trees/real.json"});
    ASSERT_TRUE(provider.listening());
    ember_connect("ember-real", provider.address().c_str());
    auto state = wait("ember-real", live);
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["vendor"], "DHD");
    const json& ch = (*state)["faders"][0];
    EXPECT_EQ(ch["label"], "Studio 1");
    EXPECT_EQ(ch["fader"], -20.5);
    EXPECT_EQ(ch["faderMin"], -60.5);
    EXPECT_EQ(ch["faderMax"], 10.5);
    EXPECT_EQ(ch["on"], true);
    EXPECT_EQ(ch["onWritable"], true);
    EXPECT_EQ(ch["pflWritable"], false);
    ASSERT_TRUE(wait_drained("ember-real"));
    // The real goes out as 09 03 C0 03 15 and the provider must read -10.5 from it.
    ember_set_fader("ember-real", 0, -10.5);
    EXPECT_TRUE(provider.wait_prefix("CHANGE 0.1.0 -10.5", 5s));
    ember_set_fader("ember-real", 0, 3.25);
    EXPECT_TRUE(provider.wait_prefix("CHANGE 0.1.0 3.25", 5s));
    // The written value must also come back in the state, not just reach the provider.
    EXPECT_TRUE(wait(
        "ember-real", [](const json& s) { return live(s) && s["faders"][0]["fader"] == 3.25; }, 5s));
    // Here the new value itself is written, to 0.1.1.
    ember_set_on("ember-real", 0, false);
    EXPECT_TRUE(provider.wait_prefix("CHANGE 0.1.1 false", 5s));
}

TEST_F(ProviderTest, WriteBetweenConnectedAndTheEndOfTheDrainIsSent) {
    NodePeer provider("provider.js", {"--tree", "trees/lawo.json"});
    ASSERT_TRUE(provider.listening());
    ember_connect("ember-early", provider.address().c_str());
    // live is met by the first connected report, the one that brings the strips, so the drain is
    // still running when this returns.
    ASSERT_TRUE(wait("ember-early", live));
    // node-emberplus sends no values on subscribe, so the drain runs its full second: the user
    // moves the fader while the strip is already shown but the initial values are still awaited.
    ember_set_fader("ember-early", 0, -10.5);
    // Checked after the write: a count still at 1 proves that the second connected report had not
    // come, so the write really fell into the drain. Otherwise the test would pass without testing
    // this case.
    ASSERT_EQ(StateRecorder::instance().count("ember-early", connected), 1u) << "the drain ended first";
    EXPECT_TRUE(provider.wait_prefix("CHANGE 0.1.0.0 -1050", 5s));
    // The early write must not keep the drain from ending, and the end of the drain must not bring
    // the old fader value back.
    EXPECT_TRUE(wait_drained("ember-early"));
    EXPECT_TRUE(wait(
        "ember-early", [](const json& s) { return live(s) && s["faders"][0]["fader"] == -10.5; }, 5s));
}

// Measures how long ember_disconnect blocks while the worker has nothing to do.
TEST_F(ProviderTest, StopInIdleSteadyStateEndsTheWorkerAtOnce) {
    NodePeer provider("provider.js", {"--tree", "trees/lawo.json"});
    ASSERT_TRUE(provider.listening());
    ember_connect("ember-idle", provider.address().c_str());
    ASSERT_TRUE(wait_drained("ember-idle"));
    // Nothing is due for seconds (the next keep-alive); the stop itself has to end the wait.
    std::this_thread::sleep_for(300ms);
    const auto t0 = std::chrono::steady_clock::now();
    ember_disconnect("ember-idle");
    // The limit is far below the seconds left until the next keep-alive, so a stop that is noticed
    // only when a timer runs out fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 250ms);
    EXPECT_EQ(StateRecorder::instance().reports().back().state["error"], "Disconnected");
}

TEST_F(ProviderTest, ConnectFailureIsReportedAndRetried) {
    // Nothing is expected to listen on port 1, so the connection attempt itself fails.
    ember_connect("ember-fail", "127.0.0.1:1");
    auto failed = wait(
        "ember-fail", [](const json& s) { return s["error"] == "connect 127.0.0.1:1 failed"; }, 5s);
    ASSERT_TRUE(failed);
    EXPECT_EQ((*failed)["connected"], false);
    EXPECT_EQ((*failed)["scanning"], false);
    const auto t0 = std::chrono::steady_clock::now();
    // Drops the "Connecting..." of the first attempt, which would satisfy the next wait at once.
    StateRecorder::instance().clear();
    ASSERT_TRUE(wait(
        "ember-fail", [](const json& s) { return s["error"] == "Connecting..."; }, 8s));
    const auto waited = std::chrono::steady_clock::now() - t0;
    // The two bounds enclose a retry delay of about 5 s: not sooner, and not much later on a busy
    // machine.
    EXPECT_GE(waited, 4500ms);
    EXPECT_LE(waited, 6500ms);
}

// The connection succeeds here, so the failure has to come from the waits for an answer and not
// from connecting.
TEST_F(ProviderTest, SilentListenerGivesDiscoveryFailed) {
    NodePeer silent("silent.js", {});
    ASSERT_TRUE(silent.listening());
    const auto t0 = std::chrono::steady_clock::now();
    ember_connect("ember-silent", silent.address().c_str());
    auto failed = wait(
        "ember-silent", [](const json& s) { return s["error"] == "Discovery failed"; }, 10s);
    ASSERT_TRUE(failed);
    const auto waited = std::chrono::steady_clock::now() - t0;
    // The two waits add up to 4.5 s; the bound leaves half a second of slack.
    EXPECT_GE(waited, 4000ms);  // 0.5 s keep-alive wait + 4 s root wait
    EXPECT_EQ((*failed)["connected"], false);
}

TEST_F(ProviderTest, ProviderKilledThenRestartedComesBackLive) {
    // Held by pointer so that the second process can replace the first within the test.
    auto provider =
        std::make_unique<NodePeer>("provider.js", std::vector<std::string>{"--tree", "trees/lawo.json"});
    ASSERT_TRUE(provider->listening());
    // The surface keeps the address it was given, so the restarted provider has to take the same
    // port.
    const int port = provider->port();
    ember_connect("ember-restart", provider->address().c_str());
    ASSERT_TRUE(wait_drained("ember-restart"));
    // Drops the live reports of the first connection, which would otherwise satisfy the last wait
    // below.
    StateRecorder::instance().clear();
    provider->kill_hard();
    auto gone = wait(
        "ember-restart", [](const json& s) { return s["error"] == "Disconnected"; }, 5s);
    ASSERT_TRUE(gone);
    EXPECT_TRUE((*gone)["faders"].empty());
    // The new process starts before the old object is destroyed. That works because kill_hard()
    // has already ended and reaped the old process, which releases the port.
    provider = std::make_unique<NodePeer>(
        "provider.js", std::vector<std::string>{"--tree", "trees/lawo.json", "--port", std::to_string(port)});
    ASSERT_TRUE(provider->listening());
    // No second ember_connect: the engine has to reconnect by itself.
    EXPECT_TRUE(wait("ember-restart", live, 15s));
}

TEST_F(ProviderTest, ReconnectingTheSameSurfaceLeavesOneClient) {
    NodePeer provider("provider.js", {"--tree", "trees/lawo.json"});
    ASSERT_TRUE(provider.listening());
    ember_connect("ember-twice", provider.address().c_str());
    ember_connect("ember-twice", provider.address().c_str());
    ASSERT_TRUE(wait("ember-twice", live));
    // Leaves time for the provider to print the lines of a connection that is being dropped.
    std::this_thread::sleep_for(500ms);
    int connections = 0;
    int disconnects = 0;
    for (const auto& l : provider.lines()) {
        // Each comparison adds 0 or 1. Two connections and one disconnect leave 1, and so does a
        // first client stopped before it got through.
        connections += l.rfind("CONNECTION", 0) == 0;
        disconnects += l.rfind("DISCONNECT", 0) == 0;
    }
    EXPECT_EQ(connections - disconnects, 1);
    ember_disconnect("ember-twice");
    // An unknown id must be ignored by both calls; returning normally is the whole check.
    ember_disconnect("never-connected");
    ember_set_fader("never-connected", 0, 1.0);
}

}  // namespace
}  // namespace emberplus::test
