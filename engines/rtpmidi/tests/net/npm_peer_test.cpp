// The engine against a real AppleMIDI peer (npm "rtpmidi"), through the C interface.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "ffi_recorder.h"
#include "npm_peer.h"

namespace rtpmidi::test {
namespace {

using namespace std::chrono_literals;

class NpmPeerTest : public FfiTest {
  protected:
    void start_peer() {
        ASSERT_TRUE(peer_.started());
        peer_.command("listen 5004 Workstation");
        ASSERT_TRUE(peer_.wait_for("ready", 5s, tick));
    }
    void send(std::initializer_list<std::uint8_t> bytes) {
        const std::vector<std::uint8_t> v(bytes);
        rtpmidi_send("desktop-1", v.data(), v.size());
    }
    NpmPeer peer_;
};

TEST_F(NpmPeerTest, WeInviteTheWorkstationAndMidiFlowsBothWays) {
    ASSERT_NO_FATAL_FAILURE(start_peer());
    ASSERT_EQ(rtpmidi_connect("desktop-1", "127.0.0.1", 5004, "Surface"), RTPMIDI_OK);
    // IN to the control port, then to the data port; then our clock round.
    ASSERT_TRUE(peer_.wait_for("control invitation", 3s, tick));
    ASSERT_TRUE(peer_.wait_for("control invitation", 3s, tick));
    ASSERT_TRUE(peer_.wait_for("connected", 3s, tick));
    EXPECT_EQ(wait_event("connected", 3000).value_or(""), "connected desktop-1 Workstation");
    ASSERT_TRUE(peer_.wait_for("control synchronization", 3s, tick));
    // The host connection query reaches the workstation as soon as it connects.
    const auto query = peer_.wait_for("midi 240 0 0 102 20 1", 3s, tick);
    ASSERT_TRUE(query);
    EXPECT_EQ(std::count(query->begin(), query->end(), ' '), 18);
    ASSERT_TRUE(peer_.wait_for("synced", 5s, tick));

    send({0x91, 60, 100});
    EXPECT_TRUE(peer_.wait_for("midi 145 60 100", 3s, tick));
    send({0xE0, 0x00, 0x40});
    EXPECT_TRUE(peer_.wait_for("midi 224 0 64", 3s, tick));

    peer_.command("send 224 127 127");
    EXPECT_EQ(wait_event("midi", 3000).value_or(""), "midi desktop-1 E0 7F 7F");
    peer_.command("send 159 104 127");
    EXPECT_EQ(wait_event("midi", 3000).value_or(""), "midi desktop-1 9F 68 7F");

    // Device queries get their fixed answers; the queries reach the core as MIDI too.
    peer_.command("send 240 0 0 102 20 0 247");
    const auto reply = peer_.wait_for("midi 240 0 0 102 20 2", 3s, tick);
    ASSERT_TRUE(reply);
    EXPECT_EQ(std::count(reply->begin(), reply->end(), ' '), 18);
    EXPECT_EQ(wait_event("midi", 3000).value_or(""), "midi desktop-1 F0 00 00 66 14 00 F7");
    peer_.command("send 240 0 0 102 20 19 0 247");
    const auto version = peer_.wait_for("midi 240 0 0 102 20 20", 3s, tick);
    ASSERT_TRUE(version);
    EXPECT_EQ(std::count(version->begin(), version->end(), ' '), 11);
    peer_.command("send 240 0 0 102 20 2 1 2 3 4 5 6 7 8 9 10 11 247");
    EXPECT_TRUE(peer_.wait_for("midi 240 0 0 102 20 3 247", 3s, tick));

    rtpmidi_disconnect("desktop-1");
    EXPECT_TRUE(peer_.wait_for("control end", 3s, nullptr));
    EXPECT_TRUE(peer_.wait_for("disconnected", 3s, nullptr));
}

TEST_F(NpmPeerTest, TheWorkstationInvitesUs) {
    ASSERT_NO_FATAL_FAILURE(start_peer());
    // The session exists for an unreachable workstation; the real one invites it.
    ASSERT_EQ(rtpmidi_connect("desktop-1", "127.0.0.1", 6000, "Surface"), RTPMIDI_OK);
    peer_.command("invite 127.0.0.1 5100");
    EXPECT_EQ(wait_event("connected", 5000).value_or(""), "connected desktop-1 Workstation");
    ASSERT_TRUE(peer_.wait_for("synced", 6s, tick));
    peer_.command("send 144 60 100");
    EXPECT_EQ(wait_event("midi", 3000).value_or(""), "midi desktop-1 90 3C 64");
    send({0x80, 60, 0});
    EXPECT_TRUE(peer_.wait_for("midi 128 60 0", 3s, tick));
}

TEST_F(NpmPeerTest, InvitedAgainFiveSecondsAfterTheWorkstationEndsTheSession) {
    ASSERT_NO_FATAL_FAILURE(start_peer());
    ASSERT_EQ(rtpmidi_connect("desktop-1", "127.0.0.1", 5004, "Surface"), RTPMIDI_OK);
    ASSERT_TRUE(wait_event("connected", 5000));
    peer_.command("bye");
    ASSERT_TRUE(wait_event("disconnected", 3000));
    peer_.skip_seen();
    const auto ended = std::chrono::steady_clock::now();
    ASSERT_TRUE(peer_.wait_for("control invitation", 8s, tick));
    const auto waited = std::chrono::steady_clock::now() - ended;
    EXPECT_GE(waited, 4900ms);
    EXPECT_LE(waited, 6500ms);
    EXPECT_EQ(wait_event("connected", 5000).value_or(""), "connected desktop-1 Workstation");
}

}  // namespace
}  // namespace rtpmidi::test
