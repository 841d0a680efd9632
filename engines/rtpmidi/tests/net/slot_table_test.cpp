// The table of 32 sessions on their fixed ports, through the C interface.

#include <gtest/gtest.h>

#include <poll.h>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "ffi_recorder.h"
#include "rtpmidi/bytes.h"
#include "rtpmidi/control_message.h"
#include "rtpmidi/data_packet.h"
#include "udp_probe.h"

namespace rtpmidi::test {
namespace {

using namespace std::chrono_literals;

class SlotTableTest : public FfiTest {};

TEST_F(SlotTableTest, ThirtyTwoSessionsOnTheirPortsThenTableFull) {
    for (int n = 0; n < 32; ++n) {
        const std::string id = "surface-" + std::to_string(n);
        ASSERT_EQ(rtpmidi_connect(id.c_str(), "127.0.0.1", 6000, nullptr), RTPMIDI_OK) << n;
    }
    for (int port = 5100; port <= 5163; ++port) {
        EXPECT_FALSE(port_is_free(static_cast<std::uint16_t>(port))) << port;
    }
    EXPECT_TRUE(port_is_free(5164));
    EXPECT_EQ(rtpmidi_connect("surface-32", "127.0.0.1", 6000, nullptr), RTPMIDI_TABLE_FULL);
    // An id already in the table still connects.
    EXPECT_EQ(rtpmidi_connect("surface-7", "127.0.0.1", 6002, nullptr), RTPMIDI_OK);
    rtpmidi_disconnect("surface-3");
    EXPECT_TRUE(port_is_free(5106));
    EXPECT_EQ(rtpmidi_connect("surface-32", "127.0.0.1", 6000, nullptr), RTPMIDI_OK);
    EXPECT_FALSE(port_is_free(5106));
    EXPECT_EQ(rtpmidi_end(), 32);
    EXPECT_TRUE(port_is_free(5100));
}

TEST_F(SlotTableTest, AHeldPortMovesTheSessionToTheNextPair) {
    UdpProbe holder(5100);
    ASSERT_TRUE(holder.bound());
    ASSERT_EQ(rtpmidi_connect("desktop-1", "127.0.0.1", 6000, nullptr), RTPMIDI_OK);
    UdpProbe peer;
    peer.send(5102, encode_session_message(ControlCommand::Invitation, 5, 0x1234, "p"));
    const auto answer = peer.receive(1s, tick);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->from_port, 5102);
    EXPECT_EQ(wait_event("error", 0), std::nullopt);  // the failed bind is not reported
}

TEST_F(SlotTableTest, AllPortsHeldGivesNoPort) {
    std::vector<std::unique_ptr<UdpProbe>> holders;
    for (int n = 0; n < 32; ++n) {
        holders.push_back(std::make_unique<UdpProbe>(static_cast<std::uint16_t>(5101 + 2 * n)));
        ASSERT_TRUE(holders.back()->bound());
    }
    EXPECT_EQ(rtpmidi_connect("desktop-1", "127.0.0.1", 6000, nullptr), RTPMIDI_NO_PORT);
    EXPECT_EQ(rtpmidi_end(), 0);
    EXPECT_TRUE(port_is_free(5100));
}

// Answers the table's invitations from the probes' ports 5004 and 5005 until desktop-1 is connected.
void accept_invitations(UdpProbe& control, UdpProbe& data) {
    ASSERT_EQ(rtpmidi_connect("desktop-1", "127.0.0.1", 5004, nullptr), RTPMIDI_OK);
    const auto in1 = control.receive(1s, tick);
    ASSERT_TRUE(in1);
    const auto token = detail::load_u32be(in1->bytes, 8);
    control.send(5100, encode_session_message(ControlCommand::InvitationAccepted, token, 77, "w"));
    ASSERT_TRUE(data.receive(1s, tick));
    data.send(5101, encode_session_message(ControlCommand::InvitationAccepted, token, 77, "w"));
    ASSERT_TRUE(wait_event("connected", 1000));
}

TEST_F(SlotTableTest, DisconnectSendsEndSessionOnceAndFreesTheSlot) {
    UdpProbe control(5004);
    UdpProbe data(5005);
    ASSERT_EQ(rtpmidi_connect("desktop-1", "127.0.0.1", 5004, nullptr), RTPMIDI_OK);
    const auto in1 = control.receive(1s, tick);
    ASSERT_TRUE(in1);
    const auto token = detail::load_u32be(in1->bytes, 8);
    control.send(5100, encode_session_message(ControlCommand::InvitationAccepted, token, 77, "w"));
    ASSERT_TRUE(data.receive(1s, tick));
    data.send(5101, encode_session_message(ControlCommand::InvitationAccepted, token, 77, "w"));
    ASSERT_TRUE(wait_event("connected", 1000));
    rtpmidi_disconnect("desktop-1");
    const auto byes = control.collect(100ms, nullptr);
    ASSERT_EQ(byes.size(), 1u);
    EXPECT_EQ(to_hex(std::span(byes[0].bytes).first(4)), "FF FF 42 59");
    EXPECT_TRUE(port_is_free(5100));
    rtpmidi_disconnect("desktop-1");
    rtpmidi_disconnect(nullptr);
}

// The notes of the MIDI packets among datagrams (one note-on each, right after the RTP header
// and the command section's one-byte header), and whether their sequence numbers follow on.
std::vector<int> notes_in_order(const std::vector<Received>& datagrams, bool& consecutive) {
    std::vector<int> notes;
    std::optional<std::uint16_t> last;
    consecutive = true;
    for (const auto& d : datagrams) {
        if (d.bytes.size() < 16 || d.bytes[0] != 0x80 || d.bytes[13] != 0x90)
            continue;
        const auto seq = detail::load_u16be(d.bytes, 2);
        consecutive = consecutive && (!last || seq == static_cast<std::uint16_t>(*last + 1));
        last = seq;
        notes.push_back(d.bytes[14]);
        EXPECT_EQ(d.from_port, 5101);
    }
    return notes;
}

TEST_F(SlotTableTest, HeldMidiLeavesAtReleaseInOrderAndBeforeTheEndSession) {
    UdpProbe control(5004);
    UdpProbe data(5005);
    ASSERT_NO_FATAL_FAILURE(accept_invitations(control, data));
    (void)data.collect(50ms, tick);  // the connection query and the clock round

    bool consecutive = false;
    rtpmidi_hold();
    for (std::uint8_t note = 60; note < 70; ++note) {
        const std::uint8_t bytes[] = {0x90, note, 100};
        rtpmidi_send("desktop-1", bytes, sizeof bytes);
    }
    EXPECT_EQ(data.collect(30ms, nullptr).size(), 0u);
    rtpmidi_release();
    EXPECT_EQ(notes_in_order(data.collect(50ms, nullptr), consecutive),
              (std::vector<int>{60, 61, 62, 63, 64, 65, 66, 67, 68, 69}));
    EXPECT_TRUE(consecutive);

    // Held MIDI goes out before the end-session message that follows it.
    rtpmidi_hold();
    for (std::uint8_t note = 70; note < 73; ++note) {
        const std::uint8_t bytes[] = {0x90, note, 100};
        rtpmidi_send("desktop-1", bytes, sizeof bytes);
    }
    rtpmidi_disconnect("desktop-1");
    EXPECT_EQ(notes_in_order(data.collect(50ms, nullptr), consecutive), (std::vector<int>{70, 71, 72}));
    const auto byes = control.collect(50ms, nullptr);
    ASSERT_EQ(byes.size(), 1u);
    EXPECT_EQ(to_hex(std::span(byes[0].bytes).first(4)), "FF FF 42 59");
    rtpmidi_release();
}

// A caller that has waited on the sockets hands over the readable ones: those are read, and a
// socket left out keeps its datagram for a later round, with nothing lost or doubled.
TEST_F(SlotTableTest, TickReadyReadsTheSocketsNamedReadable) {
    UdpProbe control(5004);
    UdpProbe data(5005);
    ASSERT_NO_FATAL_FAILURE(accept_invitations(control, data));
    (void)data.collect(50ms, tick);  // the connection query and the clock round
    ffi_events().clear();
    std::array<int, RTPMIDI_MAX_DESCRIPTORS> fds{};
    ASSERT_EQ(rtpmidi_descriptors(fds.data(), fds.size()), 2u);
    const int data_fd = fds[1];

    const std::vector<std::uint8_t> bend{0xE0, 0x10, 0x40};
    data.send(5101, build_rtp_midi_packet({1, 0, 77}, bend, {}));
    pollfd arrived{data_fd, POLLIN, 0};
    ASSERT_EQ(::poll(&arrived, 1, 1000), 1);

    struct Case {
        const char* name;
        std::vector<int> readable;
        int result;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases{
        {"none named: the datagram waits", {}, 0, {}},
        {"the control socket only", {fds[0]}, 0, {}},
        {"the data socket", {data_fd}, 1, {"midi desktop-1 E0 10 40"}},
        {"the data socket again: nothing doubled", {data_fd}, 0, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rtpmidi_tick_ready(c.readable.data(), c.readable.size()), c.result) << c.name;
        EXPECT_EQ(ffi_events(), c.events) << c.name;
        ffi_events().clear();
    }
}

}  // namespace
}  // namespace rtpmidi::test
