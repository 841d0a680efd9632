// The whole module against a real AppleMIDI peer (npm "rtpmidi"): commands in, "mcu:event" out,
// and the end-session message at shutdown.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "mcu/events.h"
#include "mcu/mcu.h"
#include "mcu/worker.h"
#include "npm_peer.h"
#include "recording_app.h"

namespace mcu {
namespace {

using namespace std::chrono_literals;
using rtpmidi::test::NpmPeer;

TEST(McuPeer, ConnectsExchangesMidiAndSaysGoodbyeAtShutdown) {
    NpmPeer peer;
    ASSERT_TRUE(peer.started());
    peer.command("listen 5004 Workstation");
    ASSERT_TRUE(peer.wait_for("ready", 5s, nullptr));

    mcu::start_session(test::recorder());
    ASSERT_EQ(mcu::connect("desktop-1", "127.0.0.1", "Surface"), std::nullopt);
    EXPECT_EQ(test::recorder()->take("\"connected\"", 5s).value_or(""),
              R"({"coreId":"desktop-1","peer":"Workstation","type":"connected"})");
    ASSERT_TRUE(peer.wait_for("synced", 6s, nullptr));

    // Workstation to surface: a master fader move, a lit Rec button, a device query.
    peer.command("send 232 127 127");
    EXPECT_EQ(test::recorder()->take("\"midi\"", 3s).value_or(""),
              R"({"bytes":[232,127,127],"coreId":"desktop-1","type":"midi"})");
    peer.command("send 144 0 127");
    EXPECT_EQ(test::recorder()->take("\"midi\"", 3s).value_or(""),
              R"({"bytes":[144,0,127],"coreId":"desktop-1","type":"midi"})");
    peer.command("send 240 0 0 102 20 0 247");
    EXPECT_EQ(test::recorder()->take("\"midi\"", 3s).value_or(""),
              R"({"bytes":[240,0,0,102,20,0,247],"coreId":"desktop-1","type":"midi"})");

    // Surface to workstation: touch, move and release of the third fader.
    ASSERT_EQ(mcu::send("desktop-1", {0x90, 0x6A, 0x7F}), std::nullopt);
    ASSERT_EQ(mcu::send("desktop-1", {0xE2, 0x00, 0x60}), std::nullopt);
    ASSERT_EQ(mcu::send("desktop-1", {0x90, 0x6A, 0x00}), std::nullopt);
    EXPECT_TRUE(peer.wait_for("midi 144 106 127", 3s, nullptr));
    EXPECT_TRUE(peer.wait_for("midi 226 0 96", 3s, nullptr));
    EXPECT_TRUE(peer.wait_for("midi 144 106 0", 3s, nullptr));

    peer.skip_seen();
    const auto asked = std::chrono::steady_clock::now();
    mcu::shutdown();
    const auto returned = std::chrono::steady_clock::now() - asked;
    EXPECT_LT(returned, 500ms);
    ASSERT_TRUE(peer.wait_for("control end", 1s, nullptr));
    EXPECT_LE(std::chrono::steady_clock::now() - asked, 500ms);
    EXPECT_TRUE(peer.wait_for("disconnected", 1s, nullptr));

    // Later calls change nothing: the worker has ended and nothing answers any more.
    const auto again = std::chrono::steady_clock::now();
    mcu::shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - again, 50ms);
}

// A peer that answers each control invitation twice, as when our repeated invitation crosses its
// first answer, is healthy: its second answer is dropped without any warning reaching the surface.
TEST(McuPeer, AnAnswerThatCountsForNothingPutsNoWarningOnTheSurface) {
    NpmPeer peer;
    ASSERT_TRUE(peer.started());
    peer.command("listen 5004 Workstation answer-twice");
    ASSERT_TRUE(peer.wait_for("ready", 5s, nullptr));

    set_app(test::recorder());
    test::recorder()->clear();
    CommandQueue queue;
    std::thread worker([&queue] { run_worker(queue); });
    ASSERT_TRUE(queue.push(Connect{"desktop-1", "127.0.0.1", "Surface", 5004}).queued);
    EXPECT_EQ(test::recorder()->take("\"connected\"", 5s).value_or(""),
              R"({"coreId":"desktop-1","peer":"Workstation","type":"connected"})");
    EXPECT_TRUE(peer.wait_for("synced", 6s, nullptr));
    ASSERT_TRUE(queue.push(Send{"desktop-1", {0x90, 0x6A, 0x7F}}).queued);
    EXPECT_TRUE(peer.wait_for("midi 144 106 127", 3s, nullptr));

    Shutdown shutdown;
    auto confirmed = shutdown.reply.get_future();
    ASSERT_TRUE(queue.push(std::move(shutdown)).queued);
    ASSERT_EQ(confirmed.wait_for(2s), std::future_status::ready);
    worker.join();

    std::vector<std::string> reports;
    for (const auto& payload : test::recorder()->payloads()) {
        if (payload.find(R"("type":"warning")") != std::string::npos ||
            payload.find(R"("type":"error")") != std::string::npos)
            reports.push_back(payload);
    }
    EXPECT_EQ(reports, std::vector<std::string>{});
}

}  // namespace
}  // namespace mcu
