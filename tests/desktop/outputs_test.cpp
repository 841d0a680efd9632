#include <gtest/gtest.h>

#include <vector>

#include "desktop/outputs.h"

namespace {

using platform::audio::BlockSizeRange;
using platform::audio::ConfigRange;
using platform::audio::SampleFormat;
using platform::audio::StreamConfig;

TEST(PickConfig, DefaultAt48kHzWins) {
    const StreamConfig fallback{2, 48000, std::nullopt, SampleFormat::i16};
    const std::vector<ConfigRange> ranges{{2, 8000, 192000, std::nullopt, SampleFormat::f32}};
    EXPECT_EQ(desktop::pick_config(fallback, ranges), fallback);
}

TEST(PickConfig, BestRangeHolding48kHz) {
    const StreamConfig fallback{2, 44100, std::nullopt, SampleFormat::i16};
    const BlockSizeRange blocks{128, 4096};
    const std::vector<ConfigRange> ranges{{2, 44100, 96000, std::nullopt, SampleFormat::i16},
                                          {2, 48000, 48000, blocks, SampleFormat::f32}};
    // 30 + 3 against 30 + 1.
    EXPECT_EQ(desktop::pick_config(fallback, ranges), (StreamConfig{2, 48000, blocks, SampleFormat::f32}));
}

TEST(PickConfig, ScoresAndTies) {
    const StreamConfig fallback{1, 22050, std::nullopt, SampleFormat::u8};
    struct Case {
        std::vector<ConfigRange> ranges;
        StreamConfig expected;
    };
    const std::vector<Case> cases{
        // No range holds 48 kHz: the default at its own rate.
        {{{2, 8000, 44100, std::nullopt, SampleFormat::f32},
          {2, 88200, 96000, std::nullopt, SampleFormat::f32}},
         fallback},
        // Equal scores (i32 and f64 both 2): the later one.
        {{{2, 48000, 48000, std::nullopt, SampleFormat::i32},
          {2, 48000, 48000, std::nullopt, SampleFormat::f64}},
         {2, 48000, std::nullopt, SampleFormat::f64}},
        // Exactly two channels beat more and fewer; unsigned and 8/64-bit integers score 0.
        {{{6, 48000, 48000, std::nullopt, SampleFormat::f32},
          {2, 48000, 48000, std::nullopt, SampleFormat::u16},
          {1, 48000, 48000, std::nullopt, SampleFormat::f32}},
         {2, 48000, std::nullopt, SampleFormat::u16}},
        {{{6, 48000, 48000, std::nullopt, SampleFormat::i64},
          {1, 48000, 48000, std::nullopt, SampleFormat::f32}},
         {6, 48000, std::nullopt, SampleFormat::i64}},
        {{}, fallback},
    };
    for (const Case& c : cases)
        EXPECT_EQ(desktop::pick_config(fallback, c.ranges), c.expected);
}

TEST(ClampBlock, OnlyAgainstAKnownSaneRange) {
    struct Case {
        std::uint32_t requested;
        std::optional<BlockSizeRange> range;
        std::uint32_t result;
    };
    for (const Case& c :
         {Case{64, BlockSizeRange{128, 4096}, 128}, Case{8192, BlockSizeRange{128, 4096}, 4096},
          Case{512, BlockSizeRange{128, 4096}, 512}, Case{64, std::nullopt, 64},
          Case{64, BlockSizeRange{128, 0}, 64}, Case{64, BlockSizeRange{256, 128}, 64},
          Case{0, BlockSizeRange{128, 4096}, 0}, Case{1, BlockSizeRange{0, 16}, 1},
          Case{20, BlockSizeRange{0, 16}, 16}}) {
        EXPECT_EQ(desktop::clamp_block(c.requested, c.range), c.result) << c.requested;
    }
    EXPECT_FALSE(desktop::block_request(0).has_value());
    EXPECT_EQ(desktop::block_request(256), 256U);
}

TEST(PflRoute, Words) {
    EXPECT_EQ(desktop::PflRoute::off().word(), "off");
    EXPECT_EQ(desktop::PflRoute::device({"PFL_Out", 44100, 2}).word(), "device");
    EXPECT_EQ(desktop::PflRoute::problem("PGM_Out", "conflict").word(), "conflict");
    const desktop::PflRoute lost = desktop::PflRoute::problem("Gone", "lost");
    EXPECT_EQ(lost.rate, 0U);
    EXPECT_EQ(lost.channels, 0U);
    EXPECT_EQ(lost.name, "Gone");
}

}  // namespace
