/*
 * Runs an AppleMIDISession against a scripted peer, without sockets or real time. The fixture
 * hands the session a fake clock, a recorder for outgoing packets and a predictable random source,
 * and its handlers turn callbacks into lines of text. A test feeds datagrams through receive,
 * moves the clock and calls run_timers, then compares the recorded packets, the event lines and
 * the participant states. Packets and events pile up until they are taken, so tests drain both
 * after the set-up steps they do not want to check. Timers act only when run_timers is called;
 * moving the clock alone does nothing.
 */
#include "rtpmidi/session.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rtpmidi/bytes.h"
#include "rtpmidi/control_message.h"
#include "rtpmidi/data_packet.h"
#include "test_support.h"

namespace rtpmidi {
namespace {

using test::hex;
using test::to_hex;
using State = ParticipantState;

constexpr std::uint32_t kPeerAddress = 0x7F000001;
constexpr std::uint32_t kOtherAddress = 0x7F000002;
constexpr std::uint32_t kPeerSsrc = 0x11223344;
// The control port and the data port just above it. The session works out the second by itself
// when it sends the data invitation, which the handshake test checks.
const Endpoint kPeerControl{kPeerAddress, 5004};
const Endpoint kPeerData{kPeerAddress, 5005};

std::string hex32(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

// The command follows the two signature bytes of a control message.
std::uint16_t command_of(const test::Sent& s) {
    return detail::load_u16be(s.bytes, 2);
}
// Holds for invitations, their answers and BY, which carry the token at byte 8 and the SSRC at
// byte 12. A CK has its count at byte 8, so this must not be used on one.
std::uint32_t token_of(const test::Sent& s) {
    return detail::load_u32be(s.bytes, 8);
}

constexpr std::uint16_t IN = 0x494E, OK = 0x4F4B, NO = 0x4E4F, BY = 0x4259, CK = 0x434B, RS = 0x5253;

class SessionTest : public ::testing::Test {
  protected:
    // The clock, the recorder and the random source are declared before the session because its
    // constructor uses them. std::ref makes the session draw from the fixture's own generator and
    // not from a copy.
    SessionTest() : session_("Surface", clock_, out_.sender(), std::ref(random_)) {
        auto& h = session_.handlers();
        h.on_connected = [this](std::uint32_t ssrc, std::string_view name) {
            events_.push_back("connected " + hex32(ssrc) + " " + std::string(name));
        };
        h.on_disconnected = [this](std::uint32_t ssrc) { events_.push_back("disconnected " + hex32(ssrc)); };
        // Generic lambdas take whatever integer types the handlers declare; add turns the values
        // into plain decimal numbers.
        h.on_note_on = [this](auto c, auto n, auto v) { add("on", c, n, v); };
        h.on_note_off = [this](auto c, auto n, auto v) { add("off", c, n, v); };
        h.on_control_change = [this](auto c, auto n, auto v) { add("cc", c, n, v); };
        h.on_pitch_bend = [this](auto c, auto v) { add("pb", c, v); };
        h.on_sysex = [this](std::span<const std::uint8_t> d) { events_.push_back("sysex " + to_hex(d)); };
        h.on_clock = [this] { events_.push_back("clock"); };
        h.on_exception = [this](std::uint32_t ssrc, Exception kind) {
            events_.push_back(std::string(exception_name(kind)) + " " + hex32(ssrc));
        };
        // Sets the zero of the session clock, so timestamps in the packets count from the moment
        // the fixture was built.
        session_.start_clock();
    }

    template <typename... A>
    void add(const char* what, A... values) {
        // The fold appends the values in argument order, each after a space: add("on", 1, 60, 100)
        // records "on 1 60 100".
        std::string line = what;
        ((line += ' ', line += std::to_string(static_cast<int>(values))), ...);
        events_.push_back(line);
    }

    void from(PortKind socket, const Endpoint& source, const std::vector<std::uint8_t>& bytes) {
        session_.receive(socket, bytes, source);
    }

    // Sends a session message from the peer's port that belongs to the chosen socket. Tests that
    // need a mismatch between socket and source port call from directly.
    void peer_says(ControlCommand command, std::uint32_t token, PortKind socket = PortKind::Control,
                   std::uint32_t ssrc = kPeerSsrc, std::string_view name = "Workstation") {
        const Endpoint& source = socket == PortKind::Control ? kPeerControl : kPeerData;
        from(socket, source, encode_session_message(command, token, ssrc, name));
    }

    // Only the count decides how the session reacts; the default timestamps are arbitrary but
    // distinct, so swapped fields would show. The third is left at zero.
    void sync_from_peer(std::uint8_t count, std::uint64_t ts1 = 111, std::uint64_t ts2 = 222) {
        from(PortKind::Data, kPeerData, encode_sync({kPeerSsrc, count, {ts1, ts2, 0}}));
    }

    // Full handshake with this session as initiator; returns what it sent.
    std::vector<test::Sent> connect_as_initiator() {
        // The second argument asks for reconnection, so later losses and rejections of this peer
        // lead to ReconnectPending and not to a free slot.
        session_.send_invite(kPeerControl, true);
        // The token is made by the session, so it has to be read from the packet just sent. Both
        // answers must carry it, and the second must come on the data socket.
        const auto token = token_of(out_.sent.back());
        peer_says(ControlCommand::InvitationAccepted, token);
        peer_says(ControlCommand::InvitationAccepted, token, PortKind::Data);
        // The result is the control invitation, the data invitation and the first CK, in that
        // order. The "connected" event stays recorded until the caller takes it.
        return out_.take();
    }

    // The session's two OK answers are dropped, but the "connected" event is kept. The token
    // defaults to 77 and stays that of the session, which the test of a lost session relies on.
    void connect_as_responder(std::uint32_t ssrc = kPeerSsrc, std::uint32_t token = 77) {
        peer_says(ControlCommand::Invitation, token, PortKind::Control, ssrc);
        peer_says(ControlCommand::Invitation, token, PortKind::Data, ssrc);
        out_.take();
    }

    // Builds an RTP packet by hand: eight fixed bytes with the sequence number written big-endian
    // at bytes 2 and 3, then the SSRC, then the MIDI section from byte 12. rtp(10, "03 90 3C 64")
    // gives 16 bytes with 00 0A as the number. The timestamp is always zero.
    std::vector<std::uint8_t> rtp(std::uint16_t seq, const char* section, std::uint32_t ssrc = kPeerSsrc) {
        auto packet = hex("80 61 00 00 00 00 00 00");
        packet[2] = static_cast<std::uint8_t>(seq >> 8);
        packet[3] = static_cast<std::uint8_t>(seq);
        detail::push_u32be(packet, ssrc);
        const auto rest = hex(section);
        packet.insert(packet.end(), rest.begin(), rest.end());
        return packet;
    }

    // Returns the events so far and leaves the list empty, so the next check sees only what came
    // after this call.
    std::vector<std::string> take_events() { return std::exchange(events_, {}); }

    test::FakeClock clock_;
    test::Recorder out_;
    test::SequenceRandom random_;
    AppleMIDISession session_;
    std::vector<std::string> events_;
};

using Lines = std::vector<std::string>;

TEST_F(SessionTest, OwnSsrcStaysInsideItsRange) {
    // The allowed range holds 0xFEFFFFFE values, from 0x01000000 to 0xFFFFFFFD. The starts are
    // therefore zero, that count less one and the count itself, the places where a reduction into
    // the range could go wrong at either end.
    for (std::uint32_t start : {0u, 0xFEFFFFFDu, 0xFEFFFFFEu}) {
        test::SequenceRandom r{start};
        AppleMIDISession s("x", clock_, nullptr, std::ref(r));
        EXPECT_GE(s.ssrc(), 0x01000000u);
        EXPECT_LE(s.ssrc(), 0xFFFFFFFDu);
    }
    // A name of 30 characters is cut to 24.
    AppleMIDISession named(std::string(30, 'n'), clock_, nullptr);
    EXPECT_EQ(named.name(), std::string(24, 'n'));
}

TEST_F(SessionTest, InitiatorHandshake) {
    session_.send_invite(kPeerControl, true);
    auto sent = out_.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(command_of(sent[0]), IN);
    EXPECT_EQ(sent[0].from, PortKind::Control);
    EXPECT_EQ(sent[0].to, kPeerControl);
    const auto token = token_of(sent[0]);
    // Zero is not a valid token here.
    EXPECT_GE(token, 1u);
    // The name starts at byte 16, after the SSRC, and is sent with its terminating zero.
    EXPECT_EQ(to_hex(std::span(sent[0].bytes).subspan(16)), to_hex(hex("53 75 72 66 61 63 65 00")));

    peer_says(ControlCommand::InvitationAccepted, token);
    sent = out_.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(command_of(sent[0]), IN);
    // The second invitation leaves from the data socket and goes to the control port plus one,
    // 5005, since the peer's real data port is not known yet.
    EXPECT_EQ(sent[0].from, PortKind::Data);
    EXPECT_EQ(sent[0].to, kPeerData);
    EXPECT_EQ(session_.participant(0).state, State::InvitingData);

    // The data port is learnt from the second OK's source port.
    const Endpoint odd_source{kPeerAddress, 6001};
    from(PortKind::Data, odd_source,
         encode_session_message(ControlCommand::InvitationAccepted, token, kPeerSsrc, "Workstation"));
    sent = out_.take();
    ASSERT_EQ(sent.size(), 1u);
    // As initiator the session opens the first clock round at once, without waiting for a timer.
    // The zero at byte 8 is the count that starts a round.
    EXPECT_EQ(command_of(sent[0]), CK);
    EXPECT_EQ(sent[0].bytes[8], 0);
    // The CK goes to 6001, not to the 5005 that was invited.
    EXPECT_EQ(sent[0].to, odd_source);
    EXPECT_EQ(session_.participant(0).state, State::Connected);
    EXPECT_EQ(take_events(), Lines{"connected 11223344 Workstation"});
}

TEST_F(SessionTest, ResponderHandshakeAndClockRounds) {
    peer_says(ControlCommand::Invitation, 77);
    auto sent = out_.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(command_of(sent[0]), OK);
    EXPECT_EQ(sent[0].from, PortKind::Control);
    EXPECT_EQ(token_of(sent[0]), 77u);
    EXPECT_EQ(session_.participant(0).state, State::AwaitingDataInvitation);
    // The control invitation alone does not connect; the event comes with the data invitation.
    EXPECT_TRUE(take_events().empty());

    peer_says(ControlCommand::Invitation, 77, PortKind::Data);
    sent = out_.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].from, PortKind::Data);
    EXPECT_EQ(sent[0].to, kPeerData);
    EXPECT_EQ(take_events(), Lines{"connected 11223344 Workstation"});

    clock_.now += 5;
    // A count of 0 from the peer is answered with 1, repeating the peer's timestamp and adding the
    // session's own time.
    sync_from_peer(0, 4242);
    sent = out_.take();
    ASSERT_EQ(sent.size(), 1u);
    const auto ck1 = std::get<SyncMessage>(*parse_control_message(sent[0].bytes));
    EXPECT_EQ(ck1.count, 1);
    EXPECT_EQ(ck1.timestamps[0], 4242u);
    EXPECT_EQ(ck1.timestamps[1], 50u);  // 5 ms of the 10 kHz session clock
    EXPECT_EQ(ck1.ssrc, session_.ssrc());

    // A count of 1 is answered with 2, and the first two timestamps are passed back unchanged.
    sync_from_peer(1, 10, 20);
    const auto ck2 = std::get<SyncMessage>(*parse_control_message(out_.take().at(0).bytes));
    EXPECT_EQ(ck2.count, 2);
    EXPECT_EQ(ck2.timestamps[0], 10u);
    EXPECT_EQ(ck2.timestamps[1], 20u);

    // A count of 2 ends a round and 3 is unknown, so neither gets an answer, and receiver feedback
    // gets none either.
    sync_from_peer(2);
    sync_from_peer(3);
    from(PortKind::Control, kPeerControl, encode_feedback({kPeerSsrc, 9}));
    EXPECT_TRUE(out_.take().empty());
}

TEST_F(SessionTest, SilentPeerIsLostAfter90Seconds) {
    connect_as_responder();
    take_events();
    clock_.now += 60000;
    sync_from_peer(3);  // an unknown count does not refresh the timer
    out_.take();
    // This makes exactly 90,000 ms since the connection, which still counts as alive; the loss
    // comes one millisecond later. Had the CK at 60,000 refreshed the timer, the second check
    // would find no event.
    clock_.now += 30000;
    session_.run_timers();
    EXPECT_TRUE(take_events().empty());
    clock_.now += 1;
    session_.run_timers();
    EXPECT_EQ(take_events(), Lines{"disconnected 11223344"});
    EXPECT_EQ(session_.participant(0).state, State::Idle);
}

// A lost peer may only have been stalled: the lost session is ended towards it (with its own token)
// before any invitation of the next one, whichever side began it.
TEST_F(SessionTest, ALostSessionIsEndedTowardsThePeerBeforeTheNextInvitation) {
    struct Case {
        const char* name;
        bool initiator;
        State after;
    };
    // Both cases run on the same session. The first leaves participant 0 inviting the peer again,
    // and the peer's own invitation in the second takes that slot over. That the second loss ends
    // in Idle shows that the wish to reconnect went with the takeover.
    for (const Case& c :
         {Case{"we invited", true, State::ReconnectPending}, Case{"the peer invited", false, State::Idle}}) {
        SCOPED_TRACE(c.name);
        std::uint32_t token = 77;
        if (c.initiator) {
            session_.send_invite(kPeerControl, true);
            token = token_of(out_.sent.back());
            peer_says(ControlCommand::InvitationAccepted, token);
            peer_says(ControlCommand::InvitationAccepted, token, PortKind::Data);
            out_.take();
        } else {
            connect_as_responder(kPeerSsrc, token);
        }
        take_events();
        // At exactly this age the peer is not lost yet, though an initiator has a clock round due.
        // The packets of this step are discarded, so a BY sent too early would be missing from the
        // check below.
        clock_.now += AppleMIDISession::kLostAfterMs;
        session_.run_timers();
        out_.take();
        clock_.now += 1;
        session_.run_timers();
        EXPECT_EQ(take_events(), Lines{"disconnected 11223344"});
        auto sent = out_.take();
        // One packet only: the loss must not bring an invitation or a CK along with the BY.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(command_of(sent[0]), BY);
        EXPECT_EQ(sent[0].from, PortKind::Control);
        EXPECT_EQ(sent[0].to, kPeerControl);
        // The BY carries the token of the session being ended: the session's own random one when
        // it invited, 77 when the peer did.
        EXPECT_EQ(token_of(sent[0]), token);
        EXPECT_EQ(detail::load_u32be(sent[0].bytes, 12), session_.ssrc());
        EXPECT_EQ(session_.participant(0).state, c.after);

        // The full delay after the loss brings an initiator to its next invitation; a responder's
        // slot is free and has no timer left.
        clock_.now += AppleMIDISession::kReconnectDelayMs;
        session_.run_timers();
        sent = out_.take();
        if (c.initiator) {
            // The Parts' pause before a reconnect stays, and the next session has a token of its own.
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(command_of(sent[0]), IN);
            EXPECT_NE(token_of(sent[0]), token);
        } else {
            EXPECT_TRUE(sent.empty());
        }
        take_events();
    }
}

TEST_F(SessionTest, InitiatorKeepsClockRoundsAndReconnectsAfterALoss) {
    connect_as_initiator();
    take_events();
    // A round is due only once more than 10,000 ms have passed, so this call sends nothing and the
    // next millisecond brings the CK.
    clock_.now += 10000;
    session_.run_timers();
    EXPECT_TRUE(out_.take().empty());
    clock_.now += 1;
    session_.run_timers();
    auto sent = out_.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(command_of(sent[0]), CK);

    // The clock now stands at 90,001 ms after the connection, where another clock round is due as
    // well as the loss. What matters here is the loss, so the packets are thrown away afterwards.
    clock_.now += 80000;
    session_.run_timers();  // 90,001 ms since connecting without a CK from the peer
    EXPECT_EQ(take_events(), Lines{"disconnected 11223344"});
    EXPECT_EQ(session_.participant(0).state, State::ReconnectPending);
    out_.take();
    // Counted from the loss, not from the last packet of the peer. The new round starts at the
    // control port again.
    clock_.now += 5000;
    session_.run_timers();
    sent = out_.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(command_of(sent[0]), IN);
    EXPECT_EQ(sent[0].to, kPeerControl);
}

// Each timer kind, and the earliest of several: the deadline is when run_timers
// first acts, so a driver sleeping until it misses nothing and wakes for nothing.
// A fresh session per case, its parts open to the case table.
struct FreshSession final : SessionTest {
    // The base leaves this function pure virtual, and defining it lets the class be created as an
    // ordinary object. The using declarations make protected fixture members public, so that
    // lambdas outside the class can reach them.
    void TestBody() override {}
    using SessionTest::clock_;
    using SessionTest::connect_as_initiator;
    using SessionTest::connect_as_responder;
    using SessionTest::from;
    using SessionTest::out_;
    using SessionTest::peer_says;
    using SessionTest::session_;
    using SessionTest::take_events;
};

TEST_F(SessionTest, NextDeadlineIsWhenTheTimersFirstAct) {
    using T = FreshSession;
    // The due time is absolute. Each is the time of the last relevant step plus the wait, so an
    // arrangement that moves the clock moves the deadline with it.
    struct Case {
        const char* what;
        std::function<void(T&)> arrange;  // at clock t0
        std::uint64_t due;
    };
    const auto t0 = clock_.now;
    // Repeats and reconnections fall due exactly on their interval: a data invitation sent at 300
    // repeats at 1300, and a session ended at 2000 is invited again at 7000. The waits for a data
    // invitation, a clock round and silence must be exceeded, hence the extra millisecond in
    // 13001, 10001 and 90001. In the last case the repeat at 1050 wins over the responder's 90001.
    const Case cases[] = {
        {"invitation repeat (control)", [](T& t) { t.session_.send_invite(kPeerControl, true); }, t0 + 1000},
        {"invitation repeat (data)",
         [](T& t) {
             t.session_.send_invite(kPeerControl, true);
             t.clock_.now += 300;
             t.peer_says(ControlCommand::InvitationAccepted, token_of(t.out_.sent.back()));
         },
         t0 + 1300},
        {"reconnection after an end of session",
         [](T& t) {
             t.connect_as_initiator();
             t.clock_.now += 2000;
             t.peer_says(ControlCommand::EndSession, 0);
         },
         t0 + 7000},
        {"responder waiting for the data invitation",
         [](T& t) { t.peer_says(ControlCommand::Invitation, 77); }, t0 + 13001},
        {"clock round of an initiator", [](T& t) { t.connect_as_initiator(); }, t0 + 10001},
        {"silence check of a responder", [](T& t) { t.connect_as_responder(); }, t0 + 90001},
        {"the earliest of several participants",
         [](T& t) {
             t.connect_as_responder();
             t.clock_.now += 50;
             t.session_.send_invite({kOtherAddress, 5004}, true);
         },
         t0 + 1050},
    };
    for (const auto& c : cases) {
        T t;
        t.clock_.now = t0;
        c.arrange(t);
        // Drops what the arrangement itself sent and reported, so that later output can only come
        // from the timers.
        t.out_.take();
        t.take_events();
        EXPECT_EQ(t.session_.next_deadline(), std::optional<std::uint64_t>(c.due)) << c.what;
        t.clock_.now = c.due - 1;
        t.session_.run_timers();
        EXPECT_TRUE(t.out_.take().empty() && t.take_events().empty()) << c.what << ": acted early";
        t.clock_.now = c.due;
        t.session_.run_timers();
        // A packet or an event is enough: a responder that gives up waiting reports its timeout
        // but sends nothing.
        EXPECT_FALSE(t.out_.take().empty() && t.take_events().empty()) << c.what << ": did not act";
        // After acting, the next deadline must be absent or strictly later. One that stayed at or
        // before the current time would make a sleeping driver wake again and again.
        const auto next = t.session_.next_deadline();
        EXPECT_TRUE(!next || *next > c.due) << c.what << ": still due";
    }
}

TEST_F(SessionTest, NoDeadlineWhileNoParticipantIsInUse) {
    EXPECT_EQ(session_.next_deadline(), std::nullopt);
    // Without reconnection the participant ends in a free slot, so there is a deadline during the
    // thirteen seconds and none after them.
    session_.send_invite(kPeerControl, false);
    for (int second = 1; second <= 13; ++second) {
        clock_.now += 1000;
        session_.run_timers();
    }
    EXPECT_EQ(session_.participant(0).state, State::Idle);
    EXPECT_EQ(session_.next_deadline(), std::nullopt);
}

TEST_F(SessionTest, UnansweredInvitationsRepeatThenWaitAndStartAgain) {
    session_.send_invite(kPeerControl, true);
    const auto first_token = token_of(out_.sent.at(0));
    // Twelve repeats after the first invitation make 13 packets. The timers are run once a second,
    // as each repeat is due a second after the one before.
    for (int second = 1; second <= 12; ++second) {
        clock_.now += 1000;
        session_.run_timers();
    }
    EXPECT_EQ(out_.take().size(), 13u);
    // The thirteenth second ends the round without a packet. The pause before the next one is
    // counted from here, so 4,999 ms are too few and 5,000 are enough.
    clock_.now += 1000;
    session_.run_timers();
    EXPECT_TRUE(out_.take().empty());
    EXPECT_EQ(session_.participant(0).state, State::ReconnectPending);
    clock_.now += 4999;
    session_.run_timers();
    EXPECT_TRUE(out_.take().empty());
    clock_.now += 1;
    session_.run_timers();
    const auto again = out_.take();
    ASSERT_EQ(again.size(), 1u);
    // A new round gets a new token, so a late answer to the old round can be told apart.
    EXPECT_NE(token_of(again[0]), first_token);
    // With reconnection on, an unanswered round is not reported; the next test shows the report
    // when it is off.
    EXPECT_TRUE(take_events().empty());
}

TEST_F(SessionTest, WithoutReconnectAnUnansweredInvitationGivesUp) {
    session_.send_invite(kPeerControl, false);
    for (int second = 1; second <= 13; ++second) {
        clock_.now += 1000;
        session_.run_timers();
    }
    // The SSRC is zero because the peer never answered, so its own was never learnt.
    EXPECT_EQ(take_events(), Lines{"NoResponseFromConnectionRequestException 00000000"});
    EXPECT_EQ(session_.participant(0).state, State::Idle);
}

TEST_F(SessionTest, EndSessionFromTheWorkstationReinvitesFiveSecondsLater) {
    connect_as_initiator();
    take_events();
    // The token is 0, while the session's own is at least 1. A BY is matched by SSRC and source
    // address, so it ends the session all the same.
    peer_says(ControlCommand::EndSession, 0);
    EXPECT_EQ(take_events(), Lines{"disconnected 11223344"});
    EXPECT_EQ(session_.participant(0).state, State::ReconnectPending);
    clock_.now += 5000;
    session_.run_timers();
    const auto sent = out_.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(command_of(sent[0]), IN);
}

TEST_F(SessionTest, RejectionWithReconnectWaitsFiveSeconds) {
    session_.send_invite(kPeerControl, true);
    // The rejection must carry the token of the pending invitation; another one is ignored, as the
    // end-to-all test shows.
    peer_says(ControlCommand::InvitationRejected, token_of(out_.take().at(0)));
    EXPECT_EQ(session_.participant(0).state, State::ReconnectPending);
    // There was no connection to lose and another attempt follows, so nothing is reported.
    EXPECT_TRUE(take_events().empty());
}

TEST_F(SessionTest, ResponderWithoutDataInvitationTimesOut) {
    peer_says(ControlCommand::Invitation, 77);
    // Exactly 13,000 ms is still in time; the slot is freed and the timeout reported one
    // millisecond later.
    clock_.now += 13000;
    session_.run_timers();
    EXPECT_TRUE(take_events().empty());
    clock_.now += 1;
    session_.run_timers();
    EXPECT_EQ(take_events(), Lines{"ListenerTimeOutException 11223344"});
    EXPECT_EQ(session_.participant(0).state, State::Idle);
}

TEST_F(SessionTest, FifthInviterIsRejectedWithItsOwnToken) {
    // Four inviters from ports 6000, 6002, 6004 and 6006, each with its own SSRC. None sends a
    // data invitation, yet each holds a slot while it is awaited.
    for (std::uint16_t i = 0; i < 4; ++i) {
        from(PortKind::Control, {kPeerAddress, static_cast<std::uint16_t>(6000 + 2 * i)},
             encode_session_message(ControlCommand::Invitation, 100 + i, 0x5000 + i, "p"));
    }
    out_.take();
    from(PortKind::Control, {kPeerAddress, 7000},
         encode_session_message(ControlCommand::Invitation, 999, 0x6000, "fifth"));
    const auto sent = out_.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(command_of(sent[0]), NO);
    // The answer repeats the inviter's token and goes to the port it came from, so that the
    // rejected peer can match it to its own invitation.
    EXPECT_EQ(token_of(sent[0]), 999u);
    EXPECT_EQ(sent[0].to, (Endpoint{kPeerAddress, 7000}));
    EXPECT_TRUE(take_events().empty());

    // Inviting needs a free slot as well. With none there is no participant to name, so the report
    // carries the session's own SSRC.
    session_.send_invite({kPeerAddress, 8000}, true);
    EXPECT_EQ(take_events(), Lines{"TooManyParticipantsException " + hex32(session_.ssrc())});
}

TEST_F(SessionTest, PeerStartingOverWithANewSsrcReplacesItsParticipant) {
    connect_as_responder();
    take_events();
    // Same address and control port, but another SSRC. The old participant is reported as gone
    // before the new one connects, and the newcomer takes over slot 0 and leaves slot 1 free.
    connect_as_responder(0x99999999, 78);
    EXPECT_EQ(take_events(), (Lines{"disconnected 11223344", "connected 99999999 Workstation"}));
    EXPECT_EQ(session_.participant(0).ssrc, 0x99999999u);
    EXPECT_EQ(session_.participant(1).state, State::Idle);
}

TEST_F(SessionTest, RepeatedControlInvitationOfAKnownPeerStartsItOver) {
    connect_as_responder();
    take_events();
    // An invitation on the control port of a connected peer means that it has begun again. The
    // connection is reported as ended at once, and the participant has to wait for a new data
    // invitation.
    peer_says(ControlCommand::Invitation, 79);
    EXPECT_EQ(session_.participant(0).state, State::AwaitingDataInvitation);
    EXPECT_EQ(take_events(), Lines{"disconnected 11223344"});
    const auto sent = out_.take();
    // Only the OK is sent. No BY goes out, since the peer has already given up the old session
    // itself.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].from, PortKind::Control);
}

TEST_F(SessionTest, ParticipantsMatchOnSsrcAndSourceAddressOnly) {
    connect_as_responder();
    take_events();
    // The same SSRC from another address, SSRC 0 and the session's own SSRC match nobody.
    from(PortKind::Control, {kOtherAddress, 5004},
         encode_session_message(ControlCommand::EndSession, 0, kPeerSsrc));
    // Each of these would show if it were accepted: the note would raise an event, and the CK with
    // count 0 would be answered.
    from(PortKind::Data, {kOtherAddress, 5005}, rtp(1, "03 90 3C 64"));
    from(PortKind::Data, {kOtherAddress, 5005}, encode_sync({kPeerSsrc, 0, {}}));
    from(PortKind::Data, kPeerData, rtp(1, "03 90 3C 64", session_.ssrc()));
    from(PortKind::Control, kPeerControl, encode_session_message(ControlCommand::EndSession, 0, 0));
    EXPECT_TRUE(take_events().empty());
    EXPECT_TRUE(out_.take().empty());
    EXPECT_EQ(session_.participant(0).state, State::Connected);

    // An inviting participant has SSRC 0 until its peer answers: a BY with 0 must not end it.
    session_.send_invite({kOtherAddress, 5004}, true);
    from(PortKind::Control, {kOtherAddress, 5004}, encode_session_message(ControlCommand::EndSession, 0, 0));
    EXPECT_EQ(session_.participant(1).state, State::InvitingControl);
    // An invitation carrying our own SSRC (our own invitation looped back) is not accepted.
    out_.take();
    from(PortKind::Control, {kOtherAddress, 9000},
         encode_session_message(ControlCommand::Invitation, 5, session_.ssrc(), "me"));
    EXPECT_TRUE(out_.take().empty());
    // An OK with the right token from another address is not the invited peer's.
    from(PortKind::Control, {kPeerAddress, 5004},
         encode_session_message(ControlCommand::InvitationAccepted, session_.participant(1).initiator_token,
                                0x123, "x"));
    EXPECT_EQ(session_.participant(1).state, State::InvitingControl);
}

// An OK that answers no pending invitation of ours, on the socket that
// invitation left from, changes nothing and is not reported (a repeated or
// crossed answer is what a healthy peer sends); the right answer
// still completes the handshake afterwards, with the data port learnt from it.
TEST_F(SessionTest, OnlyTheAnswerToThePendingInvitationCounts) {
    using T = FreshSession;
    // Read from the participant and not from a packet, because the arrangements may have sent
    // several invitations by then.
    const auto token = [](T& t) { return t.session_.participant(0).initiator_token; };
    const auto invite = [](T& t) { t.session_.send_invite(kPeerControl, true); };
    // Answers the control invitation only, leaving the participant in InvitingData with its data
    // invitation pending.
    const auto invite_data = [&](T& t) {
        invite(t);
        t.peer_says(ControlCommand::InvitationAccepted, token(t));
    };
    // Unanswered until a new round starts with a new token.
    const auto next_round = [](T& t) {
        // Thirteen seconds use up the round, and the five-second pause after the loop brings the
        // next invitation. The participant is then back in InvitingControl with a new token, even
        // if it had reached InvitingData before.
        for (int second = 1; second <= 13; ++second) {
            t.clock_.now += 1000;
            t.session_.run_timers();
        }
        t.clock_.now += 5000;
        t.session_.run_timers();
    };
    // The expected data port is 0 until the data answer has been accepted, so a stray OK that was
    // wrongly taken would show there as well as in the state.
    struct Case {
        const char* what;
        std::function<std::uint32_t(T&)> arrange;  // returns the token the stray OK carries
        PortKind socket;                           // the socket it arrives on
        Endpoint source;
        std::uint32_t ssrc;
        State state;  // of the participant afterwards
        std::uint16_t data_port;
    };
    // Each case spoils one thing about an OK: its socket, token, address, SSRC or moment. Adding 1
    // to the token gives a value that is certainly not the pending one. In the last case the
    // repeated OK comes from port 6001, so the data port must stay at the 5005 learnt from the
    // first.
    const Case cases[] = {
        {"control OK repeated while the data port is invited",
         [&](T& t) {
             invite_data(t);
             return token(t);
         },
         PortKind::Control, kPeerControl, kPeerSsrc, State::InvitingData, 0},
        {"the data port's OK arriving on the control socket",
         [&](T& t) {
             invite_data(t);
             return token(t);
         },
         PortKind::Control, kPeerData, kPeerSsrc, State::InvitingData, 0},
        {"control OK arriving on the data socket",
         [&](T& t) {
             invite(t);
             return token(t);
         },
         PortKind::Data, kPeerControl, kPeerSsrc, State::InvitingControl, 0},
        {"OK with another token while the control port is invited",
         [&](T& t) {
             invite(t);
             return token(t) + 1;
         },
         PortKind::Control, kPeerControl, kPeerSsrc, State::InvitingControl, 0},
        {"OK with another token while the data port is invited",
         [&](T& t) {
             invite_data(t);
             return token(t) + 1;
         },
         PortKind::Data, kPeerData, kPeerSsrc, State::InvitingData, 0},
        {"late control OK after a new token",
         [&](T& t) {
             invite(t);
             const auto old = token(t);
             next_round(t);
             return old;
         },
         PortKind::Control, kPeerControl, kPeerSsrc, State::InvitingControl, 0},
        {"late data OK after a new token",
         [&](T& t) {
             invite_data(t);
             const auto old = token(t);
             next_round(t);
             return old;
         },
         PortKind::Data, kPeerData, kPeerSsrc, State::InvitingControl, 0},
        {"OK with the token from another address",
         [&](T& t) {
             invite(t);
             return token(t);
         },
         PortKind::Control,
         {kOtherAddress, 5004},
         kPeerSsrc,
         State::InvitingControl,
         0},
        {"data OK from another SSRC",
         [&](T& t) {
             invite_data(t);
             return token(t);
         },
         PortKind::Data, kPeerData, 0x55555555, State::InvitingData, 0},
        {"data OK repeated once connected",
         [&](T& t) {
             t.connect_as_initiator();
             return token(t);
         },
         PortKind::Data,
         {kPeerAddress, 6001},
         kPeerSsrc,
         State::Connected,
         5005},
    };
    for (const auto& c : cases) {
        T t;
        const auto stray = c.arrange(t);
        // Taken before the stray OK arrives. It equals the stray token where only the socket,
        // source or moment is wrong, and differs where the token is old or altered.
        const auto pending = token(t);
        t.out_.take();
        t.take_events();
        // The name differs from that of the real peer, so a partly accepted answer would be
        // visible in the participant.
        t.from(c.socket, c.source,
               encode_session_message(ControlCommand::InvitationAccepted, stray, c.ssrc, "Stray"));
        EXPECT_TRUE(t.out_.take().empty()) << c.what;
        EXPECT_EQ(t.take_events(), Lines{}) << c.what;
        const auto p = t.session_.participant(0);
        EXPECT_EQ(p.state, c.state) << c.what;
        EXPECT_EQ(p.data_port, c.data_port) << c.what;
        EXPECT_EQ(p.initiator_token, pending) << c.what;
        EXPECT_NE(p.name, "Stray") << c.what;

        // The peer's own answers still connect it, clock rounds going to its data port.
        if (p.state == State::InvitingControl) {
            // A participant still in its first phase needs both answers. This one moves it on to
            // InvitingData, so the next condition reads the state afresh and not from the copy.
            t.peer_says(ControlCommand::InvitationAccepted, pending);
        }
        if (t.session_.participant(0).state == State::InvitingData) {
            t.peer_says(ControlCommand::InvitationAccepted, pending, PortKind::Data);
            // May hold the data invitation as well as the CK, which is why the last packet is the
            // one checked.
            const auto sent = t.out_.take();
            ASSERT_FALSE(sent.empty()) << c.what;
            EXPECT_EQ(command_of(sent.back()), CK) << c.what;
            EXPECT_EQ(sent.back().to, kPeerData) << c.what;
            EXPECT_EQ(t.take_events(), Lines{"connected 11223344 Workstation"}) << c.what;
        }
        // Also covers the case that was connected from the start, for which neither branch above
        // runs.
        EXPECT_EQ(t.session_.participant(0).state, State::Connected) << c.what;
        EXPECT_EQ(t.session_.participant(0).data_port, 5005) << c.what;
    }
}

TEST_F(SessionTest, InvitingTheSameWorkstationAgainRestartsItsParticipant) {
    connect_as_initiator();
    take_events();
    // Inviting a connected peer first ends the old session, then invites, in that order. The peer
    // could otherwise take the late BY for the end of the new session. The slot is reused, so
    // participant 1 stays free.
    session_.send_invite(kPeerControl, true);
    const auto sent = out_.take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(command_of(sent[0]), BY);
    EXPECT_EQ(command_of(sent[1]), IN);
    EXPECT_EQ(take_events(), Lines{"disconnected 11223344"});
    EXPECT_EQ(session_.participant(0).state, State::InvitingControl);
    EXPECT_EQ(session_.participant(1).state, State::Idle);
}

TEST_F(SessionTest, EndSessionToAllEndsConnectedAndDropsWaitingParticipants) {
    connect_as_initiator();
    session_.send_invite({kOtherAddress, 5004}, true);
    peer_says(ControlCommand::InvitationRejected, 0);  // wrong token: nothing
    // This rejection has SSRC 0 and still counts: it is matched by its token and source address.
    from(PortKind::Control, {kOtherAddress, 5004},
         encode_session_message(ControlCommand::InvitationRejected, session_.participant(1).initiator_token,
                                0));
    ASSERT_EQ(session_.participant(1).state, State::ReconnectPending);
    out_.take();
    session_.send_end_session_to_all();
    const auto sent = out_.take();
    // Only the connected peer is told. The one waiting to reconnect has no session to end, so it
    // is dropped without a packet.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(command_of(sent[0]), BY);
    EXPECT_EQ(sent[0].to, kPeerControl);
    // Sending the BY does not by itself free a connected participant, and no disconnection is
    // expected here.
    EXPECT_EQ(session_.participant(0).state, State::Connected);
    EXPECT_EQ(session_.participant(1).state, State::Idle);
}

TEST_F(SessionTest, SendsPacketsByteForByte) {
    connect_as_initiator();
    clock_.now += 2;  // 20 ticks
    // The section is 03 for three bytes, then the note-on. The header holds sequence number 1, and
    // 00 00 00 14 is the 20 ticks. There is no journal, as nothing was sent before.
    session_.send_note_on(60, 100, 1, 0);
    auto sent = out_.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].from, PortKind::Data);
    EXPECT_EQ(sent[0].to, kPeerData);
    EXPECT_EQ(to_hex(sent[0].bytes),
              "80 61 00 01 00 00 00 14 " + to_hex(hex(hex32(session_.ssrc()))) + " 03 90 3C 64");

    session_.send_note_on(60, 100, 1, 0);
    sent = out_.take();
    EXPECT_EQ(to_hex(std::span(sent[0].bytes).subspan(2, 2)), "00 02");
    // 43 is the length 3 with the journal flag 0x40. The journal covers packet 1: the 00 01 in it
    // is the checkpoint number, and 3C E4 is note 60 with velocity 100 below the top bit. A
    // packet's own command is not in its journal.
    EXPECT_EQ(to_hex(std::span(sent[0].bytes).subspan(12)), "43 90 3C 64 20 00 01 00 07 08 81 F0 3C E4");

    // Twenty bytes do not fit the four-bit length, so the long form is used: C0 is the long flag
    // 0x80 with the journal flag 0x40, and 14 is the length.
    const std::vector<std::uint8_t> raw(20, 0x01);
    session_.send_raw(raw, 0);
    EXPECT_EQ(to_hex(std::span(out_.take()[0].bytes).subspan(12, 2)), "C0 14");
}

// The session keeps its packet and journal storage from send to send: every packet, as journals
// and command sections grow and shrink, must still be the one built afresh.
TEST_F(SessionTest, EveryPacketMatchesOneBuiltAfresh) {
    using Kind = journal::JournalSender::Kind;
    struct Step {
        std::optional<journal::JournalSender::Cmd> journaled;  // none: sent raw, not journaled
        std::vector<std::uint8_t> message;
    };
    // Each step gives the same command twice, as a journal entry and as MIDI bytes. The bend value
    // 0x2000 is the centre and is sent as 00 40, low seven bits first. Notes start and stop and a
    // long raw message comes between, so the sections and journals change in size both ways.
    const std::vector<Step> steps{
        {{{Kind::NoteOn, 1, 60, 100, 0}}, {0x90, 60, 100}},
        {{{Kind::PitchWheel, 2, 0, 0, 0x2000}}, {0xE1, 0x00, 0x40}},
        {{{Kind::ControlChange, 3, 7, 90, 0}}, {0xB2, 7, 90}},
        {std::nullopt, std::vector<std::uint8_t>(20, 0x01)},
        {{{Kind::NoteOn, 1, 62, 80, 0}}, {0x90, 62, 80}},
        {{{Kind::NoteOff, 1, 60, 0, 0}}, {0x80, 60, 0}},
        {{{Kind::PitchWheel, 8, 0, 0, 0x3FFF}}, {0xE7, 0x7F, 0x7F}},
        {{{Kind::ControlChange, 3, 123, 0, 0}}, {0xB2, 123, 0}},
        {{{Kind::NoteOff, 1, 62, 0, 0}}, {0x80, 62, 0}},
        {{{Kind::PitchWheel, 2, 0, 0, 0x0000}}, {0xE1, 0x00, 0x00}},
    };
    connect_as_initiator();
    journal::JournalSender fresh;
    // Three laps over the ten steps give 30 packets, so each step also runs with storage and
    // journal left over from earlier laps.
    for (std::size_t n = 0; n < 3 * steps.size(); ++n) {
        const Step& step = steps[n % steps.size()];
        clock_.now += 1;
        if (!step.journaled) {
            // Raw messages are not queued in the reference journal either, yet the packet must
            // still carry the journal of the earlier commands.
            session_.send_raw(step.message, 0);
        } else {
            const auto& c = *step.journaled;
            switch (c.kind) {
                case Kind::NoteOn:
                    session_.send_note_on(c.first, c.second, c.channel, 0);
                    break;
                case Kind::NoteOff:
                    session_.send_note_off(c.first, 0, c.channel, 0);
                    break;
                case Kind::ControlChange:
                    session_.send_control_change(c.first, c.second, c.channel, 0);
                    break;
                default:
                    // The journal counts the bend from 0 to 16383 and the session call from -8192
                    // to 8191, so 0x3FFF becomes 8191 and 0 becomes -8192.
                    session_.send_pitch_bend(static_cast<std::int16_t>(c.value - 8192), c.channel, 0);
                    break;
            }
            fresh.queue(c);
        }
        const auto sent = out_.take();
        ASSERT_EQ(sent.size(), 1u) << "packet " << n;
        // The header is taken from the sent packet, so sequence number and timestamp agree by
        // construction, and the comparison is about the command section and the journal.
        const auto header = parse_rtp_header(sent[0].bytes);
        ASSERT_TRUE(header) << "packet " << n;
        // Serialize has to come before apply_pending: the command just queued belongs to this
        // packet, and its journal may only tell of earlier ones. In the other order each journal
        // would be one command ahead.
        const auto journal = fresh.serialize(header->sequence);
        fresh.apply_pending();
        EXPECT_EQ(to_hex(sent[0].bytes), to_hex(build_rtp_midi_packet(*header, step.message, journal)))
            << "packet " << n;
    }
}

TEST_F(SessionTest, TypedSendsAndTheirLimits) {
    connect_as_initiator();
    // Skips the 12 header bytes and a one-byte length, so it suits short sections only. It also
    // drains the recorder, which keeps the checks independent.
    const auto section_of = [this] {
        const auto sent = out_.take();
        return sent.empty() ? std::string("nothing") : to_hex(std::span(sent[0].bytes).subspan(13, 3));
    };
    session_.send_pitch_bend(-8192, 1, 0);
    EXPECT_EQ(section_of(), "E0 00 00");
    session_.send_pitch_bend(8191, 1, 0);
    EXPECT_EQ(section_of().substr(0, 8), "E0 7F 7F");
    // Channels run from 1 to 16, so 17 sends nothing.
    session_.send_pitch_bend(0, 17, 0);
    EXPECT_EQ(section_of(), "nothing");
    // The last argument selects a participant by SSRC. This one belongs to nobody, while the 0
    // used elsewhere reaches the connected peer.
    session_.send_note_on(60, 100, 1, 0x0BADBEEF);
    EXPECT_EQ(section_of(), "nothing");
    // Values above 127 are reduced to their low seven bits: 200 becomes 72, which is 48 in hex,
    // and 130 becomes 2.
    session_.send_control_change(200, 130, 2, 0);
    EXPECT_EQ(section_of(), "B1 48 02");

    // The length field has 12 bits, so 4095 is the longest section. One byte more is dropped whole
    // and reported under the session's own SSRC.
    const std::vector<std::uint8_t> too_long(4096, 0x01);
    session_.send_raw(too_long, 0);
    EXPECT_TRUE(out_.take().empty());
    EXPECT_EQ(take_events().back(), "SendPacketsDropped " + hex32(session_.ssrc()));
    const std::vector<std::uint8_t> longest(4095, 0x01);
    session_.send_raw(longest, 0);
    const auto sent = out_.take();
    ASSERT_EQ(sent.size(), 1u);
    // The first hex digit holds the flags, which depend on the journal, and is cut off; the other
    // three digits are the length 0xFFF.
    EXPECT_EQ(to_hex(std::span(sent[0].bytes).subspan(12, 2)).substr(1), "F FF");
}

TEST_F(SessionTest, ReceivedSequenceGapReplaysTheJournalFirst) {
    connect_as_responder();
    take_events();
    from(PortKind::Data, kPeerData, rtp(10, "03 90 3C 64"));
    // 12 carries the journal of a lost 11 (note 62 on); its own command follows it.
    from(PortKind::Data, kPeerData, rtp(12, "43 90 40 64 20 00 0B 00 07 08 81 F0 3E E4"));
    // The late packet 11 is ignored. Its note was already restored from the journal, and playing
    // it now would sound it twice.
    from(PortKind::Data, kPeerData, rtp(11, "03 90 3E 64"));
    // Follows 12 directly, so its journal is not replayed although it still lists note 62.
    from(PortKind::Data, kPeerData, rtp(13, "43 80 40 00 20 00 0B 00 07 08 81 F0 3E E4"));
    EXPECT_EQ(take_events(), (Lines{"on 1 60 100", "on 1 62 100", "on 1 64 100", "off 1 64 0"}));
}

TEST_F(SessionTest, JumpInNumberingCostsOnePacket) {
    connect_as_responder();
    take_events();
    from(PortKind::Data, kPeerData, rtp(1000, "03 90 3C 64"));
    // Going from 1000 back to 5 looks like a late packet, so this one is dropped and note 61 is
    // never heard.
    from(PortKind::Data, kPeerData, rtp(5, "43 90 3D 64 20 00 05 00 07 08 81 F0 3E E4"));
    // A second packet in sequence with the dropped one shows that the numbering has really jumped.
    // It is accepted, and its journal brings back note 62 before its own note 63.
    from(PortKind::Data, kPeerData, rtp(6, "43 90 3F 64 20 00 05 00 07 08 81 F0 3E E4"));
    EXPECT_EQ(take_events(), (Lines{"on 1 60 100", "on 1 62 100", "on 1 63 100"}));
}

TEST_F(SessionTest, ReceiverFeedbackAtMostOncePerSecond) {
    connect_as_responder();
    from(PortKind::Data, kPeerData, rtp(1, "03 F8 F8 F8"));
    clock_.now += 999;
    from(PortKind::Data, kPeerData, rtp(2, "01 F8"));
    // Only the first packet was answered; 999 ms later the second was still too soon. The feedback
    // therefore names packet 1, in the upper half of its four-byte field.
    auto sent = out_.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(command_of(sent[0]), RS);
    EXPECT_EQ(to_hex(std::span(sent[0].bytes).subspan(8)), "00 01 00 00");
    // Exactly one second after the last feedback, the next packet brings another.
    clock_.now += 1;
    from(PortKind::Data, kPeerData, rtp(3, "01 F8"));
    EXPECT_EQ(out_.take().size(), 1u);
    // Reading the flag clears it, so the second call finds nothing new.
    EXPECT_TRUE(session_.take_midi_received());
    EXPECT_FALSE(session_.take_midi_received());
}

TEST_F(SessionTest, InvalidDataIsReportedAtMostOncePerSecond) {
    connect_as_responder();
    take_events();
    // A note-on needs two data bytes below 0x80, and here 80 stands in the place of the first. The
    // sequence numbers advance so that no packet is dropped as a repeat.
    for (std::uint16_t seq = 1; seq <= 3; ++seq) {
        from(PortKind::Data, kPeerData, rtp(seq, "03 90 80 00"));
    }
    EXPECT_EQ(take_events(), Lines{"ParseException 11223344"});
    // A full second since the report is enough for the next one; the errors in between left no
    // further report behind.
    clock_.now += 1000;
    from(PortKind::Data, kPeerData, rtp(4, "03 90 80 00"));
    EXPECT_EQ(take_events(), Lines{"ParseException 11223344"});
}

// Control datagrams that do not decode are counted, each one, and reported at
// most once a second; well-formed but foreign ones are neither.
TEST_F(SessionTest, MalformedControlDatagramsAreCountedAndReportedAtMostOncePerSecond) {
    connect_as_responder();
    take_events();
    const struct {
        const char* what;
        PortKind socket;
        const char* bytes;
    } malformed[] = {
        {"too short for a command", PortKind::Control, "FF FF 49"},
        {"no signature", PortKind::Control, "80 61 00 01 00 00 00 00 11 22 33 44"},
        {"version 3", PortKind::Control, "FF FF 49 4E 00 00 00 03 00 00 00 4D 11 22 33 44 00"},
        {"unknown command", PortKind::Data, "FF FF 58 58 00 00 00 02 00 00 00 4D 11 22 33 44"},
        {"clock round cut short", PortKind::Data, "FF FF 43 4B 11 22 33 44 00 00 00 00"},
    };
    for (const auto& m : malformed) {
        from(m.socket, m.socket == PortKind::Control ? kPeerControl : kPeerData, hex(m.bytes));
    }
    // The count takes in all five, although the clock stood still and only one was reported. The
    // report carries SSRC 0, since a datagram that does not decode names no sender, even if it
    // came from a known port.
    EXPECT_EQ(session_.malformed_control_count(), std::size(malformed));
    EXPECT_EQ(take_events(), Lines{"UnexpectedParseException 00000000"});
    EXPECT_EQ(session_.participant(0).state, State::Connected);

    // An OK that nobody waits for and ordinary feedback both decode, so the count must not move.
    peer_says(ControlCommand::InvitationAccepted, 12345);
    from(PortKind::Data, kPeerData, encode_feedback({kPeerSsrc, 1}));
    EXPECT_EQ(session_.malformed_control_count(), std::size(malformed));

    // At 999 ms the datagram is counted but not reported, and at 1,000 ms the next one is both,
    // which explains the two added in the last check.
    clock_.now += 999;
    from(PortKind::Control, kPeerControl, hex("FF FF"));
    EXPECT_TRUE(take_events().empty());
    clock_.now += 1;
    from(PortKind::Control, kPeerControl, hex("FF FF"));
    EXPECT_EQ(take_events(), Lines{"UnexpectedParseException 00000000"});
    EXPECT_EQ(session_.malformed_control_count(), std::size(malformed) + 2);
}

TEST_F(SessionTest, OversizedSysExIsRefusedOnce) {
    connect_as_responder();
    take_events();
    std::size_t left = 70000;
    std::uint16_t seq = 1;
    // Splits 70,000 bytes over 18 packets, 17 of 4,000 and one of 2,000. The first segment opens
    // with F0 and later ones with F7; a closing F0 means that more follows, and a closing F7 ends
    // the message. With its two marks each segment stays below the limit of 4,095 bytes.
    while (left > 0) {
        const std::size_t n = std::min<std::size_t>(left, 4000);
        left -= n;
        std::vector<std::uint8_t> list{static_cast<std::uint8_t>(seq == 1 ? 0xF0 : 0xF7)};
        list.insert(list.end(), n, 0x11);
        list.push_back(left == 0 ? 0xF7 : 0xF0);
        const auto packet = build_rtp_midi_packet({seq++, 0, kPeerSsrc}, list, {});
        from(PortKind::Data, kPeerData, packet);
    }
    // One report for the whole message: the segments after the refusal add neither another report
    // nor a partial sysex.
    EXPECT_EQ(take_events(), Lines{"BufferFullException 11223344"});
}

TEST_F(SessionTest, SysExAcrossPacketsWithClockInside) {
    connect_as_responder();
    take_events();
    // The first segment ends in F0, so the message stays open. The second resumes it with F7, and
    // the F8 inside is a clock byte, which MIDI allows in the middle of a sysex.
    from(PortKind::Data, kPeerData, rtp(1, "04 F0 01 02 F0"));
    from(PortKind::Data, kPeerData, rtp(2, "04 F7 F8 03 F7"));
    // The clock is reported as soon as it is met, before the message around it is complete. The
    // sysex then arrives in one piece, without the F0 and F7 marks and without the clock byte.
    EXPECT_EQ(take_events(), (Lines{"clock", "sysex 01 02 03"}));
}

}  // namespace
}  // namespace rtpmidi
