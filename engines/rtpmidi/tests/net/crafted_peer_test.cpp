// The engine on real sockets against crafted packets, for what no real peer sends.

#include <gtest/gtest.h>

#include <chrono>

#include "ffi_recorder.h"
#include "rtpmidi/bytes.h"
#include "rtpmidi/control_message.h"
#include "rtpmidi/data_packet.h"
#include "rtpmidi/udp_session.h"
#include "udp_probe.h"

namespace rtpmidi::test {
namespace {

using namespace std::chrono_literals;

std::uint16_t command_of(const Received& r) {
    return detail::load_u16be(r.bytes, 2);
}
std::uint32_t token_of(const Received& r) {
    return detail::load_u32be(r.bytes, 8);
}
constexpr std::uint16_t IN = 0x494E, OK = 0x4F4B, NO = 0x4E4F;

// A crafted workstation: control and data sockets on two adjacent ports.
struct Workstation {
    explicit Workstation(std::uint16_t port, std::uint32_t ssrc)
        : control(port), data(port + 1), ssrc(ssrc) {}

    // Answers both invitations of the engine; returns the engine's first datagram after them.
    void accept(const std::function<void()>& pump) {
        const auto in1 = control.receive(3s, pump);
        ASSERT_TRUE(in1);
        ASSERT_EQ(command_of(*in1), IN);
        control.send(in1->from_port, encode_session_message(ControlCommand::InvitationAccepted,
                                                            token_of(*in1), ssrc, "Crafted"));
        const auto in2 = data.receive(3s, pump);
        ASSERT_TRUE(in2);
        ASSERT_EQ(command_of(*in2), IN);
        engine_data = in2->from_port;
        data.send(in2->from_port, encode_session_message(ControlCommand::InvitationAccepted, token_of(*in2),
                                                         ssrc, "Crafted"));
    }
    void send_midi(std::uint16_t seq, std::span<const std::uint8_t> list) {
        data.send(engine_data, build_rtp_midi_packet({seq, 0, ssrc}, list, {}));
    }
    // RTP-MIDI lists that arrive within the time (control messages left out).
    std::vector<std::string> midi_lists(std::chrono::milliseconds time, const std::function<void()>& pump) {
        std::vector<std::string> out;
        for (const auto& r : data.collect(time, pump)) {
            if (has_control_signature(r.bytes))
                continue;
            const auto section = locate_command_section(std::span(r.bytes).subspan(12));
            out.push_back(to_hex(std::span(r.bytes).subspan(12 + section->header_length, section->length)));
        }
        return out;
    }

    UdpProbe control;
    UdpProbe data;
    std::uint32_t ssrc;
    std::uint16_t engine_data = 0;
};

class CraftedPeerTest : public FfiTest {};

TEST_F(CraftedPeerTest, InvitationGoesToPortAndPortPlusOneThenTheClockRound) {
    Workstation ws(5004, 0xABCD0001);
    ASSERT_EQ(rtpmidi_connect("desktop-1", "127.0.0.1", 5004, "Surface"), RTPMIDI_OK);
    const auto in1 = ws.control.receive(3s, tick);
    ASSERT_TRUE(in1);
    EXPECT_EQ(in1->from_port, 5100);
    EXPECT_EQ(to_hex(std::span(in1->bytes).subspan(16)), "53 75 72 66 61 63 65 00");
    ws.control.send(5100,
                    encode_session_message(ControlCommand::InvitationAccepted, token_of(*in1), ws.ssrc, "W"));
    const auto in2 = ws.data.receive(3s, tick);
    ASSERT_TRUE(in2);
    EXPECT_EQ(in2->from_port, 5101);
    ws.data.send(5101,
                 encode_session_message(ControlCommand::InvitationAccepted, token_of(*in2), ws.ssrc, "W"));
    const auto ck = ws.data.receive(3s, tick);
    ASSERT_TRUE(ck);
    EXPECT_EQ(to_hex(std::span(ck->bytes).first(4)), "FF FF 43 4B");
    EXPECT_EQ(ck->bytes[8], 0);
    EXPECT_EQ(wait_event("connected", 1000).value_or(""), "connected desktop-1 W");
}

TEST_F(CraftedPeerTest, AddressThatDoesNotParseInvitesNobody) {
    UdpProbe any_port(5004);
    const std::string long_id(64, 'x');
    struct Case {
        const char* id;
        const char* address;
        std::uint16_t port;
    };
    const Case cases[] = {
        {"desktop-1", "studio-pc", 5004},     {"desktop-1", "", 5004},      {"desktop-1", "0.0.0.0", 5004},
        {"desktop-1", "127.1", 5004},         {"desktop-1", "[::1]", 5004}, {"desktop-1", "127.0.0.1", 0},
        {long_id.c_str(), "127.0.0.1", 5004},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rtpmidi_connect(c.id, c.address, c.port, "Surface"), RTPMIDI_BAD_PARAMS) << c.address;
    }
    EXPECT_EQ(rtpmidi_connect(nullptr, "127.0.0.1", 5004, nullptr), RTPMIDI_FAILED);
    EXPECT_FALSE(any_port.receive(200ms, tick));
    EXPECT_TRUE(port_is_free(5100));  // no slot, no port was taken
    EXPECT_EQ(rtpmidi_end(), 0);
    const std::string longest(63, 'y');
    EXPECT_EQ(rtpmidi_connect(longest.c_str(), "127.0.0.1", 5004, "Surface"), RTPMIDI_OK);
    EXPECT_TRUE(any_port.receive(1s, tick));
}

TEST_F(CraftedPeerTest, ReconnectingToTheSameWorkstationRestartsItsParticipant) {
    UdpProbe w1(5004);
    ASSERT_EQ(rtpmidi_connect("desktop-1", "127.0.0.1", 5004, "A"), RTPMIDI_OK);
    ASSERT_EQ(rtpmidi_connect("desktop-1", "127.0.0.1", 5004, "B"), RTPMIDI_OK);
    const auto first = w1.receive(1s, tick);
    const auto second = w1.receive(1s, tick);
    ASSERT_TRUE(first && second);
    EXPECT_NE(token_of(*first), token_of(*second));
    EXPECT_EQ(to_hex(std::span(second->bytes).subspan(16)), "42 00");  // renamed
    // Three further workstations still fit beside it; a fifth does not.
    for (const std::uint16_t port : {6000, 6002, 6004}) {
        ASSERT_EQ(rtpmidi_connect("desktop-1", "127.0.0.1", port, nullptr), RTPMIDI_OK);
    }
    EXPECT_FALSE(wait_event("error", 50));
    ASSERT_EQ(rtpmidi_connect("desktop-1", "127.0.0.1", 6006, nullptr), RTPMIDI_OK);
    EXPECT_EQ(wait_event("error", 100).value_or(""), "error desktop-1 too-many-participants 0");
}

TEST_F(CraftedPeerTest, QueriesAndAnswersGoOnlyToTheParticipantConcerned) {
    Workstation a(5004, 0xA0000001);
    Workstation b(6004, 0xB0000002);
    ASSERT_EQ(rtpmidi_connect("desktop-1", "127.0.0.1", 5004, "Surface"), RTPMIDI_OK);
    a.accept(tick);
    ASSERT_TRUE(wait_event("connected", 1000));
    const std::string query = "F0 00 00 66 14 01";
    const auto a_lists = a.midi_lists(100ms, tick);
    ASSERT_EQ(a_lists.size(), 1u);
    EXPECT_EQ(a_lists[0].substr(0, query.size()), query);

    ASSERT_EQ(rtpmidi_connect("desktop-1", "127.0.0.1", 6004, nullptr), RTPMIDI_OK);
    b.accept(tick);
    ASSERT_TRUE(wait_event("connected", 1000));
    EXPECT_EQ(b.midi_lists(100ms, tick).size(), 1u);
    EXPECT_TRUE(a.midi_lists(100ms, tick).empty());  // the earlier one is not asked again

    const std::uint8_t device_query[] = {0xF0, 0x00, 0x00, 0x66, 0x14, 0x00, 0xF7};
    b.send_midi(1, device_query);
    const auto answer = b.midi_lists(150ms, tick);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].substr(0, 17), "F0 00 00 66 14 02");
    EXPECT_TRUE(a.midi_lists(50ms, tick).empty());
    EXPECT_EQ(wait_event("midi", 100).value_or(""), "midi desktop-1 F0 00 00 66 14 00 F7");

    // A message from the core goes to both.
    const std::uint8_t note[] = {0x90, 0x3C, 0x64};
    rtpmidi_send("desktop-1", note, sizeof note);
    EXPECT_EQ(a.midi_lists(100ms, tick), std::vector<std::string>{"90 3C 64"});
    EXPECT_EQ(b.midi_lists(100ms, tick), std::vector<std::string>{"90 3C 64"});
}

TEST_F(CraftedPeerTest, OversizedSysExIsRefusedOnceAndNothingReachesTheCore) {
    Workstation ws(5004, 0xABCD0002);
    ASSERT_EQ(rtpmidi_connect("desktop-1", "127.0.0.1", 5004, "Surface"), RTPMIDI_OK);
    ws.accept(tick);
    ASSERT_TRUE(wait_event("connected", 1000));
    std::size_t left = 70000;
    std::uint16_t seq = 1;
    while (left > 0) {
        const std::size_t n = std::min<std::size_t>(left, 4000);
        left -= n;
        std::vector<std::uint8_t> list{static_cast<std::uint8_t>(seq == 1 ? 0xF0 : 0xF7)};
        list.insert(list.end(), n, 0x11);
        list.push_back(left == 0 ? 0xF7 : 0xF0);
        ws.send_midi(seq++, list);
        tick();
    }
    for (int i = 0; i < 50; ++i)
        tick(), ::usleep(1000);
    EXPECT_EQ(wait_event("warning", 100).value_or(""), "warning desktop-1 sysex-too-long 0");
    EXPECT_FALSE(wait_event("warning", 50));
    EXPECT_FALSE(wait_event("midi", 0));
}

TEST(UdpSessionHost, FifthInviterGetsNoAndEmptyDatagramsAreSkipped) {
    SteadyClock clock;
    UdpSessionHost host("Surface", 5100, clock);
    ASSERT_TRUE(host.begin());
    const auto pump = [&] { (void)host.read(); };
    std::vector<std::unique_ptr<UdpProbe>> inviters;
    for (std::uint32_t i = 0; i < 5; ++i) {
        inviters.push_back(std::make_unique<UdpProbe>());
        // An empty datagram first: it must not hide the invitation behind it.
        inviters.back()->send(5100, {});
        inviters.back()->send(5100,
                              encode_session_message(ControlCommand::Invitation, 100 + i, 0x100 + i, "p"));
    }
    (void)host.read();
    for (std::uint32_t i = 0; i < 5; ++i) {
        const auto answer = inviters[i]->receive(1s, pump);
        ASSERT_TRUE(answer) << i;
        EXPECT_EQ(command_of(*answer), i < 4 ? OK : NO) << i;
        EXPECT_EQ(token_of(*answer), 100 + i);
    }
}

TEST(UdpSessionHost, ReadIsBoundedTo256DatagramsPerSocket) {
    SteadyClock clock;
    UdpSessionHost host("Surface", 5100, clock);
    ASSERT_TRUE(host.begin());
    UdpProbe sender;
    const auto feedback = encode_feedback({1, 1});
    for (int i = 0; i < 300; ++i)
        sender.send(5101, feedback);
    ::usleep(20000);
    EXPECT_TRUE(host.read());
    EXPECT_FALSE(host.read());
}

TEST(UdpSessionHost, BeginFailsWhenTheDataPortIsHeld) {
    SteadyClock clock;
    UdpProbe holder(5101);
    ASSERT_TRUE(holder.bound());
    UdpSessionHost host("Surface", 5100, clock);
    std::vector<std::string> reports;
    host.session().handlers().on_exception = [&](std::uint32_t ssrc, Exception kind) {
        reports.push_back(std::string(exception_name(kind)) + (ssrc == host.session().ssrc() ? " own" : ""));
    };
    EXPECT_FALSE(host.begin());
    EXPECT_EQ(reports, std::vector<std::string>{"UdpBeginPacketFailed own"});
    EXPECT_TRUE(port_is_free(5100));
    host.end();
    EXPECT_FALSE(host.read());
}

}  // namespace
}  // namespace rtpmidi::test
