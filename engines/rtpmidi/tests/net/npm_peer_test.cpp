// The engine against a real AppleMIDI peer (npm "rtpmidi"), through the C interface
// or, where the peer is stopped for long, through a slot table on a fake clock.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "ffi_recorder.h"
#include "npm_peer.h"
#include "rtpmidi/slots.h"

namespace rtpmidi::test {
namespace {

using namespace std::chrono_literals;

// What reached the peer's control port other than invitations and goodbyes (its
// "datagram" trace): clock rounds or MIDI there mean a wrong data port.
std::vector<std::string> strays_at_control_port(const NpmPeer& peer) {
    std::vector<std::string> strays;
    for (const auto& line : peer.lines()) {
        if (line.rfind("datagram control ", 0) == 0 && line != "datagram control IN" &&
            line != "datagram control BY") {
            strays.push_back(line);
        }
    }
    return strays;
}

// Whether the trace from line `from` on shows a clock round at the data port
// after the data port's last invitation.
bool clock_round_at_data_port_after_its_invitation(const NpmPeer& peer, std::size_t from = 0) {
    const auto& lines = peer.lines();
    bool invited = false;
    bool round = false;
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (lines[i] == "datagram data IN") {
            invited = true;
            round = false;
        } else if (lines[i] == "datagram data CK") {
            round = invited;
        }
    }
    return round;
}

// The warnings and errors recorded so far: answers that count for nothing
// (repeated, crossed or late) are no fault of the peer and raise none.
std::vector<std::string> reports() {
    std::vector<std::string> found;
    for (const auto& line : ffi_events()) {
        if (line.rfind("warning ", 0) == 0 || line.rfind("error ", 0) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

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

TEST_F(NpmPeerTest, APeerAnsweringEachControlInvitationTwiceGetsClockRoundsAndMidiOnItsDataPort) {
    ASSERT_TRUE(peer_.started());
    peer_.command("listen 5004 Workstation answer-twice trace");
    ASSERT_TRUE(peer_.wait_for("ready", 5s, tick));
    ASSERT_EQ(rtpmidi_connect("desktop-1", "127.0.0.1", 5004, "Surface"), RTPMIDI_OK);
    EXPECT_EQ(wait_event("connected", 3000).value_or(""), "connected desktop-1 Workstation");
    ASSERT_TRUE(peer_.wait_for("synced", 5s, tick));
    send({0x91, 60, 100});
    ASSERT_TRUE(peer_.wait_for("midi 145 60 100", 3s, tick));
    ASSERT_TRUE(peer_.wait_for("datagram data midi", 3s, tick));
    EXPECT_TRUE(clock_round_at_data_port_after_its_invitation(peer_));
    EXPECT_EQ(strays_at_control_port(peer_), std::vector<std::string>{});
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

// The engine on a fake clock over real sockets: a peer stopped for 100 s costs
// no waiting, while the datagrams sent to it meanwhile queue at its sockets as
// they would at a real one's.
class StoppedPeerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ffi_events().clear();
        table_.set_callbacks({record_midi, record_connected, record_disconnected, record_error});
    }
    void TearDown() override { (void)table_.end(); }

    // While the test waits, the fake clock runs about as fast as the real one.
    void pump() {
        clock_.now += 1;
        (void)table_.tick();
    }
    void advance_to(std::uint64_t when) {
        while (clock_.now < when) {
            clock_.now = std::min<std::uint64_t>(clock_.now + 100, when);
            (void)table_.tick();
        }
    }
    [[nodiscard]] std::size_t recorded(const std::string& line) const {
        return static_cast<std::size_t>(std::count(ffi_events().begin(), ffi_events().end(), line));
    }

    // Connects to the peer, stops it for 100 s (lost after 90 s, the next round's invitations
    // waiting at its sockets), and resumes it; returns the index of its first trace line after.
    std::size_t stop_for_a_hundred_seconds_then_resume(const std::string& options) {
        EXPECT_TRUE(peer_.started());
        peer_.command("listen 5004 Workstation " + options);
        EXPECT_TRUE(peer_.wait_for("ready", 5s, pump_));
        EXPECT_EQ(table_.connect("desktop-1", "127.0.0.1", 5004, "Surface"), RTPMIDI_OK);
        EXPECT_EQ(wait_event("connected", 3000, pump_).value_or(""), "connected desktop-1 Workstation");
        EXPECT_TRUE(peer_.wait_for("synced", 5s, pump_));

        peer_.pause();
        (void)table_.tick();
        const auto stopped = clock_.now;
        const auto heard = table_.host("desktop-1")->session().participant(0).last_sync_received;
        advance_to(heard + AppleMIDISession::kLostAfterMs);
        EXPECT_EQ(recorded("disconnected desktop-1"), 0u);
        advance_to(heard + AppleMIDISession::kLostAfterMs + 1);
        EXPECT_EQ(recorded("disconnected desktop-1"), 1u);
        // The new round's invitations wait at the stopped peer, to be answered all at once.
        advance_to(stopped + 100000);
        EXPECT_EQ(recorded("connected desktop-1 Workstation"), 0u);

        peer_.skip_seen();
        const auto resumed = peer_.lines().size();
        peer_.resume();
        return resumed;
    }

    // Our MIDI reaches the peer's data port, and so did a clock round after its data invitation.
    void expect_midi_and_clock_rounds_at_the_data_port(std::size_t resumed) {
        const std::uint8_t note[] = {0x91, 60, 100};
        table_.send("desktop-1", note, sizeof note);
        ASSERT_TRUE(peer_.wait_for("midi 145 60 100", 3s, pump_));
        ASSERT_TRUE(peer_.wait_for("datagram data midi", 3s, pump_));
        EXPECT_TRUE(clock_round_at_data_port_after_its_invitation(peer_, resumed));
        EXPECT_EQ(strays_at_control_port(peer_), std::vector<std::string>{});
        EXPECT_EQ(reports(), std::vector<std::string>{});
    }

    FakeClock clock_;
    SlotTable table_{clock_, [this] { return clock_.now * 1'000'000; }};
    NpmPeer peer_;
    const Pump pump_ = [this] { pump(); };
};

TEST_F(StoppedPeerTest, AfterAHundredSecondsStoppedThePeerIsLostThenReconnectedOnItsDataPort) {
    const auto resumed = stop_for_a_hundred_seconds_then_resume("trace");
    EXPECT_EQ(wait_event("connected", 3000, pump_).value_or(""), "connected desktop-1 Workstation");
    ASSERT_NO_FATAL_FAILURE(expect_midi_and_clock_rounds_at_the_data_port(resumed));
    EXPECT_GE(std::count(peer_.lines().begin() + static_cast<std::ptrdiff_t>(resumed), peer_.lines().end(),
                         "datagram control IN"),
              2);
}

// The package as it is answers every invitation of a stream it still holds with that stream's
// first token; it finds the stream by our SSRC. The lost session's goodbye, waiting at its socket
// before the new invitations, clears that stream first.
TEST_F(StoppedPeerTest, APeerAnsweringWithItsFirstTokenIsLiveAgainSoonAfterItResumes) {
    const auto resumed = stop_for_a_hundred_seconds_then_resume("trace first-token");
    const auto resumed_at = clock_.now;
    ASSERT_EQ(wait_event("connected", 10000, pump_).value_or(""), "connected desktop-1 Workstation");
    EXPECT_LE(clock_.now - resumed_at, 10000u);
    ASSERT_NO_FATAL_FAILURE(expect_midi_and_clock_rounds_at_the_data_port(resumed));
    const auto& lines = peer_.lines();
    const auto after = lines.begin() + static_cast<std::ptrdiff_t>(resumed);
    const auto goodbye = std::find(after, lines.end(), "datagram control BY");
    ASSERT_NE(goodbye, lines.end());
    EXPECT_LT(goodbye, std::find(after, lines.end(), "datagram control IN")) << "the old session ends first";
}

}  // namespace
}  // namespace rtpmidi::test
