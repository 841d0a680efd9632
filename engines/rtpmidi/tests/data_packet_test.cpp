#include "rtpmidi/data_packet.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace rtpmidi {
namespace {

using test::hex;
using test::to_hex;

TEST(DataPacket, BuildsHeaderAndShortCommandSection) {
    const auto packet = build_rtp_midi_packet({1, 0x00000A0B, 0x01020304}, hex("90 3C 64"), {});
    EXPECT_EQ(to_hex(packet), "80 61 00 01 00 00 0A 0B 01 02 03 04 03 90 3C 64");
    const auto with_journal = build_rtp_midi_packet({2, 0, 0x01020304}, hex("90 3C 64"), hex("20 00 01"));
    EXPECT_EQ(to_hex(with_journal), "80 61 00 02 00 00 00 00 01 02 03 04 43 90 3C 64 20 00 01");
}

TEST(DataPacket, CommandSectionHeaderLengths) {
    struct Case {
        std::size_t length;
        bool journal;
        const char* header;
    };
    const Case cases[] = {
        {15, false, "0F"},   {16, false, "80 10"},   {20, false, "80 14"},
        {20, true, "C0 14"}, {4095, false, "8F FF"},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> message(c.length, 0x01);
        const std::vector<std::uint8_t> journal = c.journal ? hex("A0 00 01") : std::vector<std::uint8_t>{};
        const auto packet = build_rtp_midi_packet({}, message, journal);
        const auto expected = hex(c.header);
        EXPECT_EQ(to_hex(std::span(packet).subspan(12, expected.size())), c.header) << c.length;
        const auto section = locate_command_section(std::span(packet).subspan(12));
        ASSERT_TRUE(section);
        EXPECT_EQ(section->length, c.length);
        EXPECT_EQ(section->j, c.journal);
        EXPECT_TRUE(section->complete);
    }
}

TEST(DataPacket, ParsesOnlyVersion2PayloadType97) {
    EXPECT_TRUE(parse_rtp_header(hex("80 61 00 05 00 00 00 00 01 02 03 04")));
    EXPECT_TRUE(parse_rtp_header(hex("80 E1 00 05 00 00 00 00 01 02 03 04")));  // marker ignored
    EXPECT_FALSE(parse_rtp_header(hex("80 61 00 05 00 00 00 00 01 02 03")));
    EXPECT_FALSE(parse_rtp_header(hex("40 61 00 05 00 00 00 00 01 02 03 04")));
    EXPECT_FALSE(parse_rtp_header(hex("80 60 00 05 00 00 00 00 01 02 03 04")));
    const auto h = parse_rtp_header(hex("80 61 12 34 AA BB CC DD 01 02 03 04"));
    EXPECT_EQ(h->sequence, 0x1234);
    EXPECT_EQ(h->timestamp, 0xAABBCCDDu);
    EXPECT_EQ(h->ssrc, 0x01020304u);
}

TEST(DataPacket, LocatesIncompleteSections) {
    EXPECT_FALSE(locate_command_section({}));
    EXPECT_FALSE(locate_command_section(hex("80")));
    const auto short_one = locate_command_section(hex("43 90 3C"));
    ASSERT_TRUE(short_one);
    EXPECT_FALSE(short_one->complete);
    EXPECT_FALSE(short_one->j);
    const auto flags = locate_command_section(hex("32 90 3C"));
    EXPECT_TRUE(flags->z);
    EXPECT_TRUE(flags->p);
    EXPECT_TRUE(flags->complete);
}

}  // namespace
}  // namespace rtpmidi
