#include "rtpmidi/control_message.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace rtpmidi {
namespace {

using test::hex;
using test::to_hex;

TEST(ControlMessage, EncodesEachMessageByteForByte) {
    EXPECT_EQ(to_hex(encode_session_message(ControlCommand::Invitation, 0x01020304, 0x0A0B0C0D, "Ab")),
              "FF FF 49 4E 00 00 00 02 01 02 03 04 0A 0B 0C 0D 41 62 00");
    EXPECT_EQ(to_hex(encode_session_message(ControlCommand::InvitationAccepted, 1, 2, "")),
              "FF FF 4F 4B 00 00 00 02 00 00 00 01 00 00 00 02 00");
    EXPECT_EQ(to_hex(encode_session_message(ControlCommand::InvitationRejected, 1, 2, "x")),
              "FF FF 4E 4F 00 00 00 02 00 00 00 01 00 00 00 02");
    EXPECT_EQ(to_hex(encode_session_message(ControlCommand::EndSession, 1, 2)),
              "FF FF 42 59 00 00 00 02 00 00 00 01 00 00 00 02");
    EXPECT_EQ(encode_sync({7, 1, {1, 2, 3}}).size(), 36u);
    EXPECT_EQ(to_hex(encode_feedback({0x11223344, 0x0102})), "FF FF 52 53 11 22 33 44 01 02 00 00");
}

TEST(ControlMessage, RoundTripsSync) {
    const SyncMessage sync{0xDEADBEEF, 2, {0x0102030405060708ULL, 9, 0xFFFFFFFFFFFFFFFFULL}};
    const auto parsed = parse_control_message(encode_sync(sync));
    ASSERT_TRUE(parsed);
    const auto& back = std::get<SyncMessage>(*parsed);
    EXPECT_EQ(back.ssrc, sync.ssrc);
    EXPECT_EQ(back.count, 2);
    EXPECT_EQ(back.timestamps, sync.timestamps);
}

TEST(ControlMessage, DropsMalformedMessages) {
    struct Case {
        const char* name;
        const char* bytes;
    };
    const Case cases[] = {
        {"three bytes", "FF FF 49"},
        {"no signature", "FF FE 49 4E 00 00 00 02 00 00 00 01 00 00 00 02 00"},
        {"version 3", "FF FF 49 4E 00 00 00 03 00 00 00 01 00 00 00 02 00"},
        {"unknown command", "FF FF 58 58 00 00 00 02 00 00 00 01 00 00 00 02 00"},
        {"invitation without ssrc", "FF FF 49 4E 00 00 00 02 00 00 00 01"},
        {"sync of 35 bytes",
         "FF FF 43 4B 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
         "00 00 00 00 00 00 00 00 00 00 00 00"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(parse_control_message(hex(c.bytes))) << c.name;
    }
}

TEST(ControlMessage, NamesAreCutAtTheirNulAndTo24Bytes) {
    const auto exact = parse_control_message(hex("FF FF 4F 4B 00 00 00 02 00 00 00 01 00 00 00 02"));
    ASSERT_TRUE(exact);
    EXPECT_EQ(std::get<SessionMessage>(*exact).name, "");

    const std::string forty(40, 'n');
    const auto long_name =
        parse_control_message(encode_session_message(ControlCommand::InvitationAccepted, 1, 2, forty));
    EXPECT_EQ(std::get<SessionMessage>(*long_name).name, std::string(24, 'n'));

    EXPECT_EQ(clip_name(std::string_view("Logic\0junk", 10)), "Logic");
    // 23 ASCII bytes and a two-byte letter: the letter does not fit and is not split.
    EXPECT_EQ(clip_name(std::string(23, 'a') + "\xC3\xA9"), std::string(23, 'a'));
}

}  // namespace
}  // namespace rtpmidi
