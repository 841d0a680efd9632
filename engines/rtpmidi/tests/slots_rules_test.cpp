/*
 * Pins the exact results of a report limiter, a wait calculation, an exception-to-word mapping and
 * the dispatch of raw MIDI bytes to a session. The first three are called directly and compared
 * with rows of expected values. The dispatch needs a connected session, so its test plays the
 * peer's two invitation replies by hand, then reads the MIDI list back out of each recorded
 * packet.
 */
#include <gtest/gtest.h>

#include "rtpmidi/bytes.h"
#include "rtpmidi/control_message.h"
#include "rtpmidi/data_packet.h"
#include "rtpmidi/deadline.h"
#include "rtpmidi/slots.h"
#include "test_support.h"

namespace rtpmidi {
namespace {

using test::hex;
using test::to_hex;

constexpr std::uint64_t kSecond = 1'000'000'000ULL;

TEST(RateBucket, SevenReportsWithinFiveSecondsGiveOneWarningThenTheCount) {
    RateBucket bucket;
    std::vector<std::string> got;
    // The call at 10 s is admitted and starts a five-second window. The six calls from 11 s to 1
    // ns before 15 s are held back, and the call at exactly 15 s is admitted and returns 6. It
    // also starts a new window, so the call 1 ns later is held back again.
    const std::uint64_t times[] = {10 * kSecond,     11 * kSecond, 12 * kSecond,
                                   13 * kSecond,     14 * kSecond, 14 * kSecond + 9,
                                   15 * kSecond - 1, 15 * kSecond, 15 * kSecond + 1};
    for (const auto t : times) {
        const auto left_out = bucket.admit(t);
        // An empty result means the report was held back. It needs its own mark because an
        // admitted report with none left out before it gives 0.
        got.push_back(left_out ? std::to_string(*left_out) : "-");
    }
    EXPECT_EQ(got, (std::vector<std::string>{"0", "-", "-", "-", "-", "-", "-", "6", "-"}));
}

TEST(WaitMilliseconds, TimeOutOfAWaitUntilTheNextDeadline) {
    struct Case {
        std::optional<std::uint64_t> deadline;
        std::uint64_t now;
        int wait;
    };
    // No deadline gives -1, and a deadline that is due or past gives 0, where a plain unsigned
    // 4000 - 5000 would wrap to a huge wait. The last row exceeds the range of int and is clamped
    // to its maximum.
    const Case cases[] = {
        {std::nullopt, 5000, -1}, {5000, 5000, 0},      {4000, 5000, 0},
        {5001, 5000, 1},          {95000, 5000, 90000}, {0xFFFFFFFFFFULL, 0, 2147483647},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wait_milliseconds(c.deadline, c.now), c.wait) << c.now;
    }
}

TEST(ErrorWords, EachExceptionKindHasItsWordAndBucket) {
    struct Case {
        Exception kind;
        bool own;
        const char* code;
        int bucket;
    };
    // Only BufferFullException is listed with both values of the flag, which changes its word and
    // its bucket. The cast of 13 covers the fallback: Unknown in bucket 4.
    const Case cases[] = {
        {Exception::BufferFullException, true, "out-of-memory", 2},
        {Exception::BufferFullException, false, "sysex-too-long", 1},
        {Exception::ParseException, false, "invalid-midi", 0},
        {Exception::UnexpectedParseException, false, "invalid-midi", 0},
        {Exception::TooManyParticipantsException, true, "too-many-participants", -1},
        {Exception::NotAcceptingAnyone, true, "NotAcceptingAnyone", 4},
        {Exception::UnexpectedInviteException, true, "UnexpectedInviteException", 4},
        {Exception::ParticipantNotFoundException, true, "ParticipantNotFoundException", 4},
        {Exception::ListenerTimeOutException, false, "ListenerTimeOutException", 4},
        {Exception::MaxAttemptsException, true, "no-response", -1},
        {Exception::NoResponseFromConnectionRequestException, false, "no-response", -1},
        {Exception::SendPacketsDropped, true, "send-too-long", 3},
        {Exception::ReceivedPacketsDropped, true, "ReceivedPacketsDropped", 4},
        {Exception::UdpBeginPacketFailed, true, "no-port", -1},
        {static_cast<Exception>(13), true, "Unknown", 4},
    };
    for (const auto& c : cases) {
        const auto word = classify_exception(c.kind, c.own);
        EXPECT_EQ(word.code, c.code) << static_cast<int>(c.kind);
        EXPECT_EQ(word.bucket, c.bucket) << static_cast<int>(c.kind);
    }
}

// The C interface's send dispatch, checked on the bytes a connected session sends.
TEST(DispatchSend, ChoosesTheTypedSendByStatusAndLength) {
    test::FakeClock clock;
    // Declared before the session so that it outlives it: the sender handed over below keeps a
    // pointer to this recorder.
    test::Recorder out;
    AppleMIDISession session("s", clock, out.sender());
    session.start_clock();
    const Endpoint peer{0x7F000001, 5004};
    session.send_invite(peer, true);
    // The token sits after the 2-byte signature, 2-byte command and 4-byte version. Both replies
    // must echo it to match the invitation.
    const auto token = detail::load_u32be(out.sent.back().bytes, 8);
    session.receive(PortKind::Control,
                    encode_session_message(ControlCommand::InvitationAccepted, token, 42, "w"), peer);
    session.receive(PortKind::Data,
                    encode_session_message(ControlCommand::InvitationAccepted, token, 42, "w"),
                    {0x7F000001, 5005});
    // Drops the handshake packets, so that each case below finds just the one packet it caused.
    out.take();

    struct Case {
        const char* in;
        const char* section;  // the MIDI list as sent
    };
    // Note-on with velocity 0 must stay 90 and not become 80. The E0 rows cover the centre and
    // both ends of the bend range, low seven bits first: 00 40 is 0x40 << 7 = 8192. The two-byte
    // 90 3C is too short for a note and must still go out unchanged.
    const Case cases[] = {
        {"91 3C 64", "91 3C 64"}, {"90 3C 00", "90 3C 00"}, {"80 3C 40", "80 3C 40"},
        {"B0 07 7F", "B0 07 7F"}, {"C3 05", "C3 05"},       {"D0 20", "D0 20"},
        {"E0 00 40", "E0 00 40"}, {"E0 7F 7F", "E0 7F 7F"}, {"E0 00 00", "E0 00 00"},
        {"A0 3C 0A", "A0 3C 0A"}, {"90 3C", "90 3C"},       {"F0 00 00 66 14 00 F7", "F0 00 00 66 14 00 F7"},
    };
    for (const auto& c : cases) {
        dispatch_send(session, hex(c.in));
        const auto sent = out.take();
        ASSERT_EQ(sent.size(), 1u) << c.in;
        // Skips the 12-byte RTP header. The section's own header length then gives the start of
        // the MIDI list, and its length keeps any journal behind it out of the comparison.
        const auto section = locate_command_section(std::span(sent[0].bytes).subspan(12));
        EXPECT_EQ(to_hex(std::span(sent[0].bytes).subspan(12 + section->header_length, section->length)),
                  c.section)
            << c.in;
    }
}

}  // namespace
}  // namespace rtpmidi
