// Discovery limits and hostile input, against scripted providers in plain node.
#include <gtest/gtest.h>

#include <algorithm>

#include "emberplus/ember_ffi.h"
#include "peer.h"

namespace emberplus::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Guards g_log, so that a line can be logged from another thread while a test reads.
std::mutex g_log_mu;
std::vector<std::pair<int, std::string>> g_log;

void record_log(int level, const char* text) {
    std::lock_guard lock(g_log_mu);
    g_log.emplace_back(level, text);
}

// Matches text at any level and returns copies in the order of arrival, so tests can check how
// often a line was written.
std::vector<std::string> log_lines(const std::string& needle) {
    std::lock_guard lock(g_log_mu);
    std::vector<std::string> out;
    for (const auto& [level, text] : g_log) {
        if (text.find(needle) != std::string::npos) {
            out.push_back(text);
        }
    }
    return out;
}

// Requests the scripted peer saw: path text and milliseconds since it started listening.
std::vector<std::pair<std::string, long>> requests(const NodePeer& peer) {
    std::vector<std::pair<std::string, long>> out;
    for (const auto& l : peer.lines()) {
        if (l.rfind("GETDIR ", 0) == 0) {
            // The path starts at 7, just after "GETDIR ". "GETDIR 0.1 350" gives the path "0.1"
            // and 350 ms; the root request carries the word "root" as its path.
            const auto space = l.find(' ', 7);
            out.emplace_back(l.substr(7, space - 7), std::stol(l.substr(space + 1)));
        }
    }
    return out;
}

// The peer's output may trail the client's report a little.
std::vector<std::pair<std::string, long>> requests_settled(const NodePeer& peer, std::size_t at_least) {
    // Polls for at most 50 x 20 ms, one second. The further 50 ms lets surplus requests show up,
    // so an exact size check also catches a client that asks too often.
    for (int i = 0; i < 50 && requests(peer).size() < at_least; ++i) {
        std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(50ms);
    return requests(peer);
}

class ScriptedPeerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(peers_installed());
        StateRecorder::instance().install();
        StateRecorder::instance().clear();
        {
            // Emptied before the sink is installed, so the exact line counts below cover this test
            // alone.
            std::lock_guard lock(g_log_mu);
            g_log.clear();
        }
        ember_log_init(record_log);
    }
    void TearDown() override {
        // The client is shut down while the sink is still in place, so its last lines have
        // somewhere to go.
        ember_shutdown();
        ember_log_init(nullptr);
    }
    std::optional<json> wait_error(const std::string& id, const std::string& error,
                                   std::chrono::milliseconds t) {
        return StateRecorder::instance().wait(
            id, [&](const json& s) { return s["error"] == error; }, t);
    }
    std::optional<json> wait_connected(const std::string& id, std::chrono::milliseconds t) {
        return StateRecorder::instance().wait(
            id, [](const json& s) { return s["connected"] == true; }, t);
    }
};

TEST_F(ScriptedPeerTest, SilentNodesAreRetriedOnceInBatchesOf32) {
    NodePeer peer("scripted.js", {"--mode", "silent-nodes"});
    ASSERT_TRUE(peer.listening());
    ember_connect("s-silent", peer.address().c_str());
    ASSERT_TRUE(wait_connected("s-silent", 20s));
    const auto seen = requests_settled(peer, 49);
    // root + 40 first-pass requests + 8 retries.
    ASSERT_EQ(seen.size(), 49u);
    // Index 0 is the root, 1 to 32 the first batch, 33 to 40 the rest of the first pass and 41 to
    // 48 the retries. The summary below leaves out the root and so says 48.
    EXPECT_EQ(seen[0].first, "root");
    // The first batch of 32 goes out at once; the 33rd waits for the batch (its 8 silent nodes
    // keep it open for the full 4 seconds).
    EXPECT_LT(seen[32].second - seen[1].second, 500);
    // 100 ms of slack below the four seconds, as the times are taken by the peer.
    EXPECT_GE(seen[33].second - seen[1].second, 3900);
    // Retries: nodes 0..7 once more, after the second batch.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(seen[41 + i].first, std::to_string(i));
    }
    EXPECT_EQ(log_lines("timed out twice").size(), 8u);
    const auto summary = log_lines("discovery done");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_NE(summary[0].find("48 GetDirectory requests, depth 1/24, 0 recovered on retry, 8 lost"),
              std::string::npos)
        << summary[0];
}

// Contrast with the silent nodes above: 8 unanswered of 40 still end in a connected state, while a
// level with no answer at all ends the session with an error.
TEST_F(ScriptedPeerTest, WholeLevelSilentIsDiscoveryFailed) {
    NodePeer peer("scripted.js", {"--mode", "dead-level"});
    ASSERT_TRUE(peer.listening());
    ember_connect("s-dead", peer.address().c_str());
    ASSERT_TRUE(wait_error("s-dead", "Discovery failed", 20s));
    EXPECT_EQ(log_lines("entire level of 3 requests timed out — session dead").size(), 1u);
}

TEST_F(ScriptedPeerTest, WalkStopsAtTheLevelLimit) {
    NodePeer peer("scripted.js", {"--mode", "deep"});
    ASSERT_TRUE(peer.listening());
    ember_connect("s-deep", peer.address().c_str());
    ASSERT_TRUE(wait_connected("s-deep", 15s));
    const auto summary = log_lines("discovery done");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_NE(summary[0].find("24 GetDirectory requests, depth 24/24"), std::string::npos) << summary[0];
    // The root request comes on top of the 24 counted in the summary. A walk that went one level
    // deeper would show here as a 26th request.
    EXPECT_EQ(requests_settled(peer, 25).size(), 25u);
}

TEST_F(ScriptedPeerTest, RequestBudgetEndsTheWalk) {
    NodePeer peer("scripted.js", {"--mode", "budget"});
    ASSERT_TRUE(peer.listening());
    ember_connect("s-budget", peer.address().c_str());
    ASSERT_TRUE(wait_connected("s-budget", 60s));
    // 1 request for the first level, then whole batches of 32 until 5000 is reached.
    EXPECT_EQ(requests_settled(peer, 5026).size(), 1u + 1u + 157u * 32u);
    EXPECT_EQ(log_lines("GetDirectory budget (5000) exhausted — stopping discovery").size(), 1u);
    const auto summary = log_lines("discovery done");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_NE(summary[0].find("5025 GetDirectory requests, depth 2/24"), std::string::npos) << summary[0];
}

TEST_F(ScriptedPeerTest, OnlyConfiguredMfKeysAreWalked) {
    // Set before connecting, so discovery already knows them. The spellings differ from the peer's
    // MF_3 and MF_4 on purpose: case, spaces and underscores must not matter.
    ember_set_lawo_on_key("MF 3");
    ember_set_lawo_pfl_key("mf_4");
    NodePeer peer("scripted.js", {"--mode", "mfkeys"});
    ASSERT_TRUE(peer.listening());
    ember_connect("s-mf", peer.address().c_str());
    auto state = StateRecorder::instance().wait(
        "s-mf", [](const json& s) { return s["connected"] == true && !s["faders"].empty(); }, 15s);
    ASSERT_TRUE(state);
    const auto mf_keys = [&peer] {
        std::vector<std::string> keys;
        for (const auto& [path, ms] : requests(peer)) {
            // The trailing dot leaves out the request for 0.1.1 itself and keeps those for the
            // keys beneath it.
            if (path.rfind("0.1.1.", 0) == 0) {
                keys.push_back(path);
            }
        }
        return keys;
    };
    // The peer's output may trail the client's report: wait for the two walks, then for stragglers.
    for (int i = 0; i < 250 && mf_keys().size() < 2; ++i) {
        std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(50ms);
    const std::vector<std::string> keys = mf_keys();
    // MF_3 and MF_4 sit at 0.1.1.2 and 0.1.1.3.
    EXPECT_EQ(keys, (std::vector<std::string>{"0.1.1.2", "0.1.1.3"}));
    EXPECT_EQ((*state)["faders"][0]["onWritable"], true);
    EXPECT_EQ((*state)["faders"][0]["pflWritable"], true);
    ember_set_lawo_on_key(nullptr);
    ember_set_lawo_pfl_key(nullptr);
}

// The bad input must not cost the session its data: the fader and vendor still arrive. How often
// each kind of damage is logged is left open, so the checks ask only for at least one line.
TEST_F(ScriptedPeerTest, HostileInputIsBoundedCountedAndSurvived) {
    NodePeer peer("scripted.js", {"--mode", "hostile"});
    ASSERT_TRUE(peer.listening());
    ember_connect("s-hostile", peer.address().c_str());
    auto state = StateRecorder::instance().wait(
        "s-hostile", [](const json& s) { return s["connected"] == true && !s["faders"].empty(); }, 20s);
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["faders"][0]["fader"], -20);
    EXPECT_EQ((*state)["vendor"], "Lawo");
    EXPECT_FALSE(log_lines("dropped S101 frames with a bad CRC").empty());
    EXPECT_FALSE(log_lines("dropped oversized S101 frames").empty());
    EXPECT_FALSE(log_lines("dropped undecodable BER").empty());
}

}  // namespace
}  // namespace emberplus::test
