/*
 * Pins down the S101 framing in both directions: encoder output is compared byte for byte, and
 * frames are fed to a decoder that hands each accepted packet to a callback. Packets come out
 * unescaped and without their CRC, so the decoder tests see only header and payload. Several tests
 * chain feeds on one decoder, because its state and counters carry over from call to call.
 */
#include <gtest/gtest.h>

#include "emberplus/glow_commands.h"
#include "emberplus/s101.h"
#include "hex.h"

namespace emberplus::s101 {
namespace {

using test::hex;
using test::to_hex;

// The callback copies each packet, since a span owns nothing. It also captures `this`, so a
// Collector must stay where it was built.
struct Collector {
    std::vector<std::vector<std::uint8_t>> packets;
    S101Decoder decoder{
        [this](std::span<const std::uint8_t> p) { packets.emplace_back(p.begin(), p.end()); }};
};

TEST(S101Crc, CheckValueAndResidue) {
    const std::string digits = "123456789";
    EXPECT_EQ(crc16({reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()}), 0x906E);
    std::vector<std::uint8_t> content = {0x00, 0x0E, 0x01, 0x01};
    const std::uint16_t crc = crc16(content);
    content.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    content.push_back(static_cast<std::uint8_t>(crc >> 8));
    // The residue belongs to the raw register, so this runs crc16_update from 0xFFFF over content
    // and CRC instead of calling crc16. The CRC goes in low byte first: 0xE494 is sent as 94 E4.
    std::uint16_t reg = 0xFFFF;
    for (auto b : content) {
        reg = crc16_update(reg, b);
    }
    EXPECT_EQ(reg, kCrcResidue);
}

TEST(S101Encoder, KeepAliveFramesByteExact) {
    EXPECT_EQ(to_hex(keep_alive_frame(kCommandKeepAliveRequest)), "FE 00 0E 01 01 94 E4 FF");
    // The CRC's low byte here is 0xFC, which is in the reserved range and goes out as FD DC: the
    // CRC is escaped like the content.
    EXPECT_EQ(to_hex(keep_alive_frame(kCommandKeepAliveResponse)), "FE 00 0E 02 01 FD DC CE FF");
}

TEST(S101Encoder, RootGetDirectoryFrame) {
    EXPECT_EQ(to_hex(glow::build_root_get_directory()),
              "FE 00 0E 00 01 C0 01 02 32 02 60 10 6B 0E A0 0C 62 0A A0 03 02 01 20 A1 03 02 01 FD DF "
              "14 CC FF");
}

TEST(S101Encoder, EscapesReservedBytes) {
    const struct {
        std::uint8_t byte;
        const char* escaped;
    } cases[] = {{0xFE, "FD DE"}, {0xFF, "FD DF"}, {0xFD, "FD DD"}, {0xF8, "FD D8"}, {0xF7, "F7"}};
    // An escaped byte is sent as FD and then the byte XOR 0x20, so 0xFE becomes FD DE. 0xF8 is the
    // lowest reserved value; 0xF7 checks the other side of that border.
    for (const auto& c : cases) {
        const std::uint8_t payload[] = {c.byte};
        const auto frame = wrap_in_s101(payload);
        const std::string text = to_hex(frame);
        // Header is 9 content bytes after 0xFE; the payload byte follows.
        EXPECT_EQ(text.substr(10 * 3, std::string(c.escaped).size()), c.escaped) << int(c.byte);
        for (std::size_t i = 1; i + 1 < frame.size(); ++i) {
            EXPECT_NE(frame[i], kBof);
            EXPECT_NE(frame[i], kEof);
        }
        Collector col;
        col.decoder.feed(frame);
        ASSERT_EQ(col.packets.size(), 1u);
        EXPECT_EQ(col.packets[0].back(), c.byte);
    }
}

TEST(S101Decoder, RoundTripsEveryByteValue) {
    std::vector<std::uint8_t> payload;
    for (int i = 0; i < 256; ++i) {
        payload.push_back(static_cast<std::uint8_t>(i));
    }
    Collector col;
    col.decoder.feed(wrap_in_s101(payload));
    ASSERT_EQ(col.packets.size(), 1u);
    const auto& p = col.packets[0];
    ASSERT_EQ(p.size(), 9 + payload.size());
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), p.begin() + 9));
    EXPECT_EQ(to_hex(std::span(p).first(9)), "00 0E 00 01 C0 01 02 32 02");
}

TEST(S101Decoder, SplitFrameIsDecodedOnceComplete) {
    const auto frame = keep_alive_frame(kCommandKeepAliveResponse);
    // Among the cuts is the one after six bytes, between FD and DC, so a pending escape has to
    // survive from one feed to the next.
    for (std::size_t cut = 1; cut < frame.size(); ++cut) {
        Collector col;
        col.decoder.feed(std::span(frame).first(cut));
        EXPECT_TRUE(col.packets.empty());
        col.decoder.feed(std::span(frame).subspan(cut));
        ASSERT_EQ(col.packets.size(), 1u) << cut;
        EXPECT_EQ(to_hex(col.packets[0]), "00 0E 02 01");
    }
}

TEST(S101Decoder, DropsAndCountsDamagedFrames) {
    Collector col;
    col.decoder.feed(hex("FE 00 0E 01 01 94 E5 FF"));              // CRC damaged
    col.decoder.feed(hex("FE 00 FF"));                             // too short to hold a CRC
    // The second FE drops the partial frame and opens a new one, which is complete and gives the
    // first of the two packets.
    col.decoder.feed(hex("FE 00 0E 01 FE 00 0E 01 01 94 E4 FF"));  // restart inside a frame
    col.decoder.feed(hex("FE 00 0E FD FF"));                       // escape before the end
    col.decoder.feed(hex("12 34 FE 00 0E 01 01 94 E4 FF"));        // noise outside frames
    EXPECT_EQ(col.decoder.stats().bad_crc, 1u);
    EXPECT_EQ(col.decoder.stats().too_short, 1u);
    EXPECT_EQ(col.decoder.stats().restarted, 1u);
    EXPECT_EQ(col.decoder.stats().bad_escape, 1u);
    ASSERT_EQ(col.packets.size(), 2u);
    EXPECT_EQ(to_hex(col.packets[1]), "00 0E 01 01");
}

TEST(S101Decoder, LengthPrefixedFrames) {
    Collector col;
    // After F8 come the number of length bytes, the length with its high byte first, and then
    // plain content with no CRC and no end byte.
    col.decoder.feed(hex("F8 01 04 00 0E 02 01"));
    col.decoder.feed(hex("F8 02 00 04 00 0E 01 01"));
    col.decoder.feed(hex("F8 00"));  // no length bytes: nothing
    ASSERT_EQ(col.packets.size(), 2u);
    EXPECT_EQ(to_hex(col.packets[0]), "00 0E 02 01");
    EXPECT_EQ(to_hex(col.packets[1]), "00 0E 01 01");
}

TEST(S101Decoder, BoundsFrameSize) {
    std::vector<std::vector<std::uint8_t>> packets;
    S101Decoder decoder([&](std::span<const std::uint8_t> p) { packets.emplace_back(p.begin(), p.end()); },
                        64);
    std::vector<std::uint8_t> big(1000, 0x11);
    decoder.feed(wrap_in_s101(big));
    EXPECT_EQ(decoder.stats().oversize, 1u);
    decoder.feed(hex("F8 02 10 00"));  // announces 4096 bytes: skipped
    // These are the 4096 announced bytes (0x1000). The keep-alive after them must decode again,
    // and the oversize count rises once per frame, not per byte.
    decoder.feed(std::vector<std::uint8_t>(4096, 0x22));
    EXPECT_EQ(decoder.stats().oversize, 2u);
    decoder.feed(keep_alive_frame(kCommandKeepAliveRequest));
    ASSERT_EQ(packets.size(), 1u);
}

}  // namespace
}  // namespace emberplus::s101
