/*
 * Drives blocks of raw samples through conversion to stereo frames, peak metering and resampling
 * into one queue per output slot, and reads the queues back. A small fixture stands for the mixer
 * with a single strip; a slot takes frames once its rate is stored, and a changed rate resets that
 * slot's resampler on the next block. Correction of clock drift waits until a queue is marked
 * primed, which the tests do themselves in the consumer's place. The resampler and the steering
 * rules are also checked alone, against a plain reference calculation or worked numbers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "desktop/capture.h"
#include "desktop/samples.h"

namespace {

using desktop::Feed;
using desktop::Frame;
using desktop::PFL;
using desktop::PGM;
using desktop::Shared;

// Holds one stereo strip and the feed that writes to it. The tests act as both producer and
// consumer on one thread, so block order and fill levels are repeatable.
struct Mixer {
    explicit Mixer(std::uint32_t in_rate) : feed(0, in_rate) {
        std::vector<std::unique_ptr<desktop::Strip>> strips;
        strips.push_back(std::make_unique<desktop::Strip>("In", in_rate, 2, true));
        shared = std::make_unique<Shared>(std::move(strips));
    }
    // Opens a slot as the output side does: fresh queues first, then the rate.
    void open(std::size_t slot, std::uint32_t rate) {
        desktop::reset_queues(*shared, slot, rate);
        // Without a stored rate the slot counts as not running and capture_block leaves its queue
        // empty. Calling open again with another rate is how a test changes the output rate.
        shared->slots[slot].rate.store(rate);
    }
    // Takes everything queued. Size and pop happen under one lock, so the vector matches exactly
    // what is there.
    std::vector<Frame> drain(std::size_t slot) {
        auto queue = shared->strips[0]->queues[slot].lock();
        std::vector<Frame> frames((*queue)->frames.size());
        (*queue)->frames.pop_into(frames);
        return frames;
    }
    std::size_t fill(std::size_t slot) { return (*shared->strips[0]->queues[slot].lock())->frames.size(); }

    std::unique_ptr<Shared> shared;
    Feed feed;
};

TEST(CatmullRom, PassesThroughTheInnerPoints) {
    // At t = 0 the terms in t vanish and the second point comes back exactly. At t = 1 several
    // terms have to cancel, hence the tolerance.
    EXPECT_EQ(desktop::catmull_rom(0.3F, 1.0F, -2.0F, 4.0F, 0.0F), 1.0F);
    EXPECT_NEAR(desktop::catmull_rom(0.3F, 1.0F, -2.0F, 4.0F, 1.0F), -2.0F, 1e-6F);
    EXPECT_NEAR(desktop::catmull_rom(0.0F, 1.0F, 2.0F, 3.0F, 0.5F), 1.5F, 1e-6F);  // a line stays a line
}

// The cubic interpolates between the second and third of its four points. With the newest frame as
// the fourth, phase 0 yields the second, which is two frames old; the window starts as zeros, so
// two silent frames come first.
TEST(Capture, EqualRatesDelayByTwoFrames) {
    Mixer mixer(48000);
    mixer.open(PGM, 48000);
    std::vector<float> samples;
    for (int i = 1; i <= 8; ++i) {
        samples.push_back(static_cast<float>(i) / 10.0F);
        // The right channel is the negated left, so swapped or mixed channels show up.
        samples.push_back(-static_cast<float>(i) / 10.0F);
    }
    desktop::capture_block<float>(samples, 2, mixer.feed, *mixer.shared);
    const std::vector<Frame> out = mixer.drain(PGM);
    ASSERT_EQ(out.size(), 8U);
    EXPECT_EQ(out[0], Frame{});
    EXPECT_EQ(out[1], Frame{});
    for (std::size_t i = 2; i < out.size(); ++i)
        EXPECT_EQ(out[i], (Frame{samples[2 * (i - 2)], samples[2 * (i - 2) + 1]})) << i;
}

TEST(Capture, ChannelLayouts) {
    Mixer mono(48000);
    mono.open(PGM, 48000);
    // A 16-bit sample is divided by 32768: 16384 becomes 0.5 and -8192 becomes -0.25. A mono
    // sample goes to both sides and to both meters.
    const std::vector<std::int16_t> single{16384, 16384, 16384, -8192};
    desktop::capture_block<std::int16_t>(single, 1, mono.feed, *mono.shared);
    EXPECT_EQ(mono.feed.captured,
              (std::vector<Frame>{{0.5F, 0.5F}, {0.5F, 0.5F}, {0.5F, 0.5F}, {-0.25F, -0.25F}}));
    EXPECT_EQ(mono.shared->strips[0]->peaks[0].load(), 0.5F);
    EXPECT_EQ(mono.shared->strips[0]->peaks[1].load(), 0.5F);

    Mixer wide(48000);
    // Three channels, the third ignored, and a trailing partial frame.
    const std::vector<std::uint8_t> three{192, 64, 255, 128, 0, 255, 0};
    desktop::capture_block<std::uint8_t>(three, 3, wide.feed, *wide.shared);
    EXPECT_EQ(wide.feed.captured, (std::vector<Frame>{{0.5F, -0.5F}, {0.0F, -1.0F}}));
    EXPECT_EQ(wide.shared->strips[0]->peaks[0].load(), 0.5F);
    EXPECT_EQ(wide.shared->strips[0]->peaks[1].load(), 1.0F);
}

TEST(Capture, NonFiniteSamplesAreSilenceAndNeverMetered) {
    Mixer mixer(48000);
    mixer.open(PGM, 48000);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Only the bad sample is replaced, not its frame: the first pair keeps 0.25 on the right and
    // the last keeps 0.125 on the left.
    const std::vector<float> samples{nan, 0.25F, inf, -inf, 0.125F, nan};
    desktop::capture_block<float>(samples, 2, mixer.feed, *mixer.shared);
    EXPECT_EQ(mixer.feed.captured, (std::vector<Frame>{{0.0F, 0.25F}, {0.0F, 0.0F}, {0.125F, 0.0F}}));
    EXPECT_EQ(mixer.shared->strips[0]->peaks[0].load(), 0.125F);
    EXPECT_EQ(mixer.shared->strips[0]->peaks[1].load(), 0.25F);
    // 1e300 is finite as a double but beyond the range of float, so checking the double for
    // infinity alone would let an infinite float through.
    const std::vector<double> wide{std::numeric_limits<double>::quiet_NaN(), 1e300, 0.5, -0.5};
    desktop::capture_block<double>(wide, 2, mixer.feed, *mixer.shared);
    EXPECT_EQ(mixer.feed.captured, (std::vector<Frame>{{0.0F, 0.0F}, {0.5F, -0.5F}}));
    // The queue holds the frames of both blocks here. A NaN that got into the resampler's history
    // would spoil every frame interpolated from it.
    for (const Frame& frame : mixer.drain(PGM)) {
        EXPECT_TRUE(std::isfinite(frame.left));
        EXPECT_TRUE(std::isfinite(frame.right));
    }
}

// Mono and stereo blocks of the formats converted several samples at a time: every sample as
// to_float gives it alone (bit for bit), on both sides for mono, the peaks as the largest
// magnitude of each side, and counts that do not fill a register leave no frame behind.
template <class T>
void expect_each_sample_alone(const std::vector<T>& samples) {
    for (const std::uint16_t width : {1, 2}) {
        Mixer mixer(48000);
        desktop::capture_block<T>(samples, width, mixer.feed, *mixer.shared);
        ASSERT_EQ(mixer.feed.captured.size(), samples.size() / width);
        std::array<float, 2> peaks{};
        // Rounds down to whole frames: 15 samples at width 2 make 7 frames, so 14 samples are
        // compared and the last has no counterpart.
        for (std::size_t i = 0; i < samples.size() / width * width; ++i) {
            const float alone = desktop::to_float(samples[i]);
            const Frame& frame = mixer.feed.captured[i / width];
            // A mono sample is expected on both sides. A stereo sample belongs to side i % 2 only,
            // listed twice to keep one array type, so it is merely checked twice.
            const std::array<std::size_t, 2> sides =
                width == 1 ? std::array<std::size_t, 2>{0, 1} : std::array<std::size_t, 2>{i % 2, i % 2};
            for (const std::size_t side : sides) {
                const float got = side == 0 ? frame.left : frame.right;
                // Comparing bits tells -0.0 from 0.0, which compare equal as floats.
                EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(alone))
                    << "width " << width << " sample " << i;
                peaks[side] = std::max(peaks[side], std::fabs(alone));
            }
        }
        EXPECT_EQ(mixer.shared->strips[0]->peaks[0].load(), peaks[0]) << width;
        EXPECT_EQ(mixer.shared->strips[0]->peaks[1].load(), peaks[1]) << width;
    }
}

TEST(Capture, BlocksConvertAsEachSampleAlone) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float tiny = std::numeric_limits<float>::denorm_min();
    expect_each_sample_alone<float>({0.5F, -0.75F, -nan, inf, -0.0F, tiny, -inf, 0.25F, 1.5F, -1.0F, nan,
                                     -tiny, 0.125F, -0.0625F, 0.9F});  // seven frames and a partial one
    expect_each_sample_alone<float>({-0.25F, 0.0F, 0.75F, -0.5F});
    // -32768 has no positive counterpart in 16 bits, so a magnitude taken before the conversion to
    // float would overflow. Its peak has to come out as 1.0.
    expect_each_sample_alone<std::int16_t>(
        {32767, -32768, 0, -1, 1, 16384, -16384, 12345, -32768, 32767, 7, -7, 100, -200});
    expect_each_sample_alone<std::int16_t>({-5, 9});
}

// Blocks resampled straight into the queue, and those that would wrap past the end of its store
// and go in through a copy: the queue's frames are the input two frames late, none lost, none
// out of order.
TEST(Capture, QueueKeepsTheStreamWholeAcrossTheEndOfItsStore) {
    Mixer mixer(48000);
    mixer.open(PGM, 48000);
    constexpr std::size_t BLOCK = 500;  // the store's 15360 frames are no whole number of blocks
    std::vector<Frame> sent;
    std::vector<Frame> got;
    for (std::size_t block = 0; block < 80; ++block) {
        std::vector<float> samples;
        for (std::size_t i = 0; i < BLOCK; ++i) {
            // The values run up to 39999, all exact in a float, and none repeats, so a lost or
            // misplaced frame cannot go unseen. They are far outside the range of -1 to 1 and have
            // to pass unclipped.
            const auto x = static_cast<float>(block * BLOCK + i);
            samples.insert(samples.end(), {x, -x});
            sent.push_back({x, -x});
        }
        desktop::capture_block<float>(samples, 2, mixer.feed, *mixer.shared);
        // Emptying the queue after each block keeps the fill far below the level where old frames
        // are cut. The 40000 frames in all exceed the store more than twice over.
        const std::vector<Frame> out = mixer.drain(PGM);
        got.insert(got.end(), out.begin(), out.end());
    }
    ASSERT_EQ(got.size(), sent.size());
    EXPECT_EQ(got[0], Frame{});
    EXPECT_EQ(got[1], Frame{});
    for (std::size_t k = 2; k < got.size(); ++k)
        ASSERT_EQ(got[k], sent[k - 2]) << k;
}

TEST(Capture, WithoutRunningOutputsOnlyMeters) {
    Mixer mixer(48000);
    const std::vector<float> samples{0.5F, 0.5F, 0.5F, 0.5F};
    desktop::capture_block<float>(samples, 2, mixer.feed, *mixer.shared);
    EXPECT_EQ(mixer.shared->strips[0]->peaks[0].load(), 0.5F);
    EXPECT_EQ(mixer.fill(PGM), 0U);
    EXPECT_EQ(mixer.fill(PFL), 0U);
    EXPECT_EQ(mixer.feed.resampler(PGM).out_rate, 48000U);  // untouched
    EXPECT_EQ(mixer.feed.resampler(PGM).step, 1.0);
}

TEST(Capture, BlockShorterThanAFrameStillRunsThePush) {
    Mixer mixer(48000);
    mixer.open(PGM, 44100);
    // One sample is half a stereo frame, so nothing is captured or metered, yet the push still has
    // to notice the slot's new rate.
    const std::vector<float> samples{0.75F};
    desktop::capture_block<float>(samples, 2, mixer.feed, *mixer.shared);
    EXPECT_TRUE(mixer.feed.captured.empty());
    EXPECT_EQ(mixer.shared->strips[0]->peaks[0].load(), 0.0F);
    // The push reset the resampler for the new slot rate even without frames.
    EXPECT_EQ(mixer.feed.resampler(PGM).out_rate, 44100U);
    EXPECT_DOUBLE_EQ(mixer.feed.resampler(PGM).step, 48000.0 / 44100.0);
    EXPECT_EQ(mixer.fill(PGM), 0U);
}

TEST(Resampler, KeepsAToneAcrossRates) {
    const double pi = std::numbers::pi;
    std::vector<Frame> in;
    for (int i = 0; i < 4800; ++i) {
        const auto x = static_cast<float>(0.5 * std::sin(2 * pi * 1000 * i / 48000.0));
        in.push_back({x, -x});
    }
    desktop::Resampler resampler;
    resampler.reset(48000, 44100);
    // run writes into the room it is given and returns how many frames it made, so the buffer is
    // sized by the bound first and cut to the result afterwards.
    std::vector<Frame> out(desktop::Resampler::most_frames(in.size(), resampler.step));
    out.resize(resampler.run(in, resampler.step, out));
    EXPECT_NEAR(static_cast<double>(out.size()), 4410.0, 1.0);
    // Output frame k reads the input at k × 48000/44100, two frames behind.
    for (std::size_t k = 4; k < out.size(); ++k) {
        const double t = static_cast<double>(k) / 44100.0 - 2.0 / 48000.0;
        EXPECT_NEAR(out[k].left, 0.5 * std::sin(2 * pi * 1000 * t), 0.002) << k;
        // Both channels use the same weights, so negated input gives exactly negated output.
        EXPECT_EQ(out[k].right, -out[k].left);
    }
}

// Each channel of the output is the scalar cubic of that channel alone, whatever the other
// carries, across blocks (down to a single frame, so that windows reach into the history) and
// read steps.
TEST(Resampler, EachChannelIsTheCubicOfItsOwnSamples) {
    std::vector<Frame> in;
    for (int i = 0; i < 1500; ++i)
        in.push_back(
            {static_cast<float>(std::sin(0.01 * i)), static_cast<float>(0.3 * std::cos(0.37 * i) - 0.1)});
    // g is the number of input frames advanced per output frame: 0.25 makes four outputs from each
    // input, while 48000/44100 now and then makes none.
    for (const double g : {1.0, 1.0015, 0.998, 48000.0 / 44100.0, 44100.0 / 48000.0, 0.25}) {
        desktop::Resampler resampler;
        std::vector<Frame> out;
        constexpr std::array<std::size_t, 7> SIZES{480, 1, 2, 3, 4, 5, 200};
        // The step expression runs after the body and uses the same b as the block, so the
        // position advances by the size just used. Two rounds of the sizes cover 1390 frames, and
        // the third starts with a block cut to the remaining 110.
        for (std::size_t at = 0, b = 0; at < in.size(); at += SIZES[b++ % SIZES.size()]) {
            const std::span<const Frame> block = std::span<const Frame>(in).subspan(
                at, std::min<std::size_t>(SIZES[b % SIZES.size()], in.size() - at));
            std::vector<Frame> made(desktop::Resampler::most_frames(block.size(), g));
            made.resize(resampler.run(block, g, made));
            out.insert(out.end(), made.begin(), made.end());
        }
        // The reference shifts in one input at a time. position is the place of the next output
        // between y[1] and y[2]; once it reaches 1 the output belongs to a later window, so 1 is
        // taken off and the next input shifted in. With g = 1.0015, the second output lies at
        // 0.0015.
        std::array<Frame, 4> y{};
        double position = 0.0;
        std::size_t k = 0;
        for (const Frame& x : in) {
            y = {y[1], y[2], y[3], x};
            for (; position < 1.0; position += g, ++k) {
                // The position is accumulated in double and narrowed only for the cubic. Computing
                // k × g afresh could round differently and break the exact comparison below.
                const auto t = static_cast<float>(position);
                ASSERT_LT(k, out.size()) << g;
                EXPECT_EQ(out[k].left, desktop::catmull_rom(y[0].left, y[1].left, y[2].left, y[3].left, t))
                    << g << " " << k;
                EXPECT_EQ(out[k].right,
                          desktop::catmull_rom(y[0].right, y[1].right, y[2].right, y[3].right, t))
                    << g << " " << k;
            }
            position -= 1.0;
        }
        // Equal counts show that the resampler made no frames beyond those the reference asked
        // for.
        EXPECT_EQ(k, out.size()) << g;
    }
}

TEST(Resampler, NeverYieldsMoreThanItsBound) {
    struct Case {
        std::uint32_t in_rate;
        std::uint32_t out_rate;
        double correction;
    };
    const std::vector<Case> cases{
        {48000, 48000, 0.0},    {48000, 48000, 0.002}, {48000, 48000, -0.002}, {48000, 44100, 0.002},
        {44100, 48000, -0.002}, {8000, 48000, 0.0},    {96000, 48000, 0.001},
    };
    for (const Case& c : cases) {
        desktop::Resampler resampler;
        resampler.reset(c.in_rate, c.out_rate);
        // A positive correction lengthens the read step and so yields fewer frames; a negative one
        // yields more. The step for 8000 to 48000 is 1/6, six outputs per input.
        const double g = resampler.step * (1.0 + c.correction);
        // Block sizes that leave every phase behind in turn, the tightest for the bound.
        for (std::size_t frames : {1U, 2U, 3U, 127U, 480U, 481U, 4096U}) {
            for (int block = 0; block < 50; ++block) {
                const std::size_t most = desktop::Resampler::most_frames(frames, g);
                // One frame more than the bound, filled with a value that silent input cannot
                // produce, reveals a write past the bound.
                std::vector<Frame> out(most + 1, Frame{9.0F, 9.0F});
                const std::size_t made = resampler.run(std::vector<Frame>(frames), g, out);
                ASSERT_LE(made, most) << c.in_rate << " " << c.out_rate << " " << frames;
                EXPECT_EQ(out[most], (Frame{9.0F, 9.0F}));
            }
        }
    }
}

TEST(Capture, FeedsEachRunningSlotAtItsRate) {
    Mixer mixer(48000);
    mixer.open(PGM, 48000);
    mixer.open(PFL, 44100);
    for (std::size_t slot : {PGM, PFL})
        (*mixer.shared->strips[0]->queues[slot].lock())->primed = true;  // consumers drain them
    // Each block is 480 mono frames, so 250 blocks are 120000 frames or 2.5 s, long enough to
    // outlast the 2 s hold before steering acts.
    const std::vector<float> samples(480, 0.25F);
    std::size_t pgm_frames = 0;
    std::size_t pfl_frames = 0;
    for (int block = 0; block < 250; ++block) {
        desktop::capture_block<float>(samples, 1, mixer.feed, *mixer.shared);
        pgm_frames += mixer.drain(PGM).size();
        pfl_frames += mixer.drain(PFL).size();
    }
    // Both queues run empty, so after the steering's hold the correction (at most 0.2 %) asks for
    // slightly more frames.
    EXPECT_GE(pgm_frames, 120000U);
    EXPECT_LE(pgm_frames, 120000U * 1002 / 1000 + 1);
    // 120000 × 44100 / 48000 is 110250; one frame less is allowed because the last one may still
    // be due in the resampler's phase.
    EXPECT_GE(pfl_frames, 110249U);
    EXPECT_LE(pfl_frames, 110250U * 1002 / 1000 + 1);
    // A queue drained after each block stays under its target, so the correction is negative,
    // which shortens the step and makes more frames.
    EXPECT_LT(mixer.feed.resampler(PGM).correction, 0.0);
}

TEST(Capture, RateChangeResetsTheResampler) {
    Mixer mixer(48000);
    mixer.open(PGM, 48000);
    const std::vector<float> samples(960, 0.5F);
    desktop::capture_block<float>(samples, 2, mixer.feed, *mixer.shared);
    // Opening the slot again also gives it a fresh queue, so the drain below sees only frames of
    // the second block.
    mixer.open(PGM, 44100);
    desktop::capture_block<float>(samples, 2, mixer.feed, *mixer.shared);
    const desktop::Resampler& resampler = mixer.feed.resampler(PGM);
    EXPECT_EQ(resampler.out_rate, 44100U);
    EXPECT_DOUBLE_EQ(resampler.step, 48000.0 / 44100.0);
    const std::vector<Frame> out = mixer.drain(PGM);
    ASSERT_GE(out.size(), 2U);
    // With the old history of 0.5 kept, the first frame would not be silent.
    EXPECT_EQ(out[0], Frame{});  // history cleared
}

TEST(Capture, OverfullQueueDrivesCorrectionUpAndIsCut) {
    Mixer mixer(48000);
    mixer.open(PGM, 48000);
    const std::vector<float> samples(2 * 960, 0.1F);
    // While the queue fills towards its target nothing corrects, so the pitch is right at once.
    for (int block = 0; block < 3; ++block) {
        desktop::capture_block<float>(samples, 2, mixer.feed, *mixer.shared);
        EXPECT_EQ(mixer.feed.resampler(PGM).correction, 0.0) << block;
    }
    (*mixer.shared->strips[0]->queues[PGM].lock())->primed = true;  // the consumer has started
    std::size_t largest = 0;
    // 200 blocks of 960 frames last 4 s, enough to pass the 2 s hold and to reach the cut
    // repeatedly.
    for (int block = 0; block < 200; ++block) {
        desktop::capture_block<float>(samples, 2, mixer.feed, *mixer.shared);
        largest = std::max(largest, mixer.fill(PGM));
        EXPECT_LE(mixer.feed.resampler(PGM).correction, 0.002);
    }
    // Nothing pulls, so the fill climbs past T + max(T, 4 × floor) = 1920 + 7680 and is cut to T.
    EXPECT_LE(largest, 9600U);
    EXPECT_EQ(mixer.feed.resampler(PGM).correction, 0.002);
    EXPECT_GE(mixer.shared->strips[0]->overruns[PGM].load(), 1U);
    EXPECT_EQ(mixer.shared->strips[0]->overruns[PFL].load(), 0U);
    desktop::Queue queue = desktop::Queue::for_rate(48000);
    queue.frames.push(std::vector<Frame>(8640));
    // 8640 + 960 is exactly the limit of 9600, so nothing is cut. One more frame makes 9601 and
    // the queue falls back to its target of 1920.
    EXPECT_EQ(desktop::append_frames(queue, std::vector<Frame>(960)), 9600U);  // at the limit: kept
    EXPECT_EQ(desktop::append_frames(queue, std::vector<Frame>(1, {0.5F, 0.5F})), 1920U);
    // The last append was a single frame, yet the larger earlier block still counts.
    EXPECT_EQ(queue.producer_block, 960U);
    std::vector<Frame> newest(1920);
    queue.frames.pop_into(newest);
    EXPECT_EQ(newest.back(), (Frame{0.5F, 0.5F}));  // the oldest frames went
}

TEST(Capture, SteeringHasADeadBand) {
    // Target 1920, band 480, hold 96000 frames (2 s): within the band nothing corrects and equal
    // rates copy; out of it for the hold, the bounded correction until the fill is back within half
    // the band.
    struct Case {
        double avg;
        // A steering state is the correction, whether it is being applied, and the frames spent
        // outside the band so far.
        desktop::Steering last;
        std::size_t frames;
        desktop::Steering next;
    };
    constexpr std::size_t HOLD = 96000;
    // The correction is 0.002 times the distance relative to the target: 481 / 1920 × 0.002 equals
    // 0.0005 × 481 / 480.
    const double edge = 0.0005 * 481 / 480;
    const std::vector<Case> cases{
        {1920, {}, 480, {}},
        {2400, {}, 480, {}},
        {1440, {0.0, false, 5000}, 480, {}},  // back in the band: the hold starts again
        {2401, {}, 480, {0.0, false, 480}},
        {1439, {0.0, false, HOLD - 481}, 480, {0.0, false, HOLD - 1}},
        {2401, {0.0, false, HOLD - 480}, 480, {edge, true, 0}},
        {1439, {0.0, false, HOLD - 480}, 480, {-edge, true, 0}},
        {2400, {0.0005, true, 0}, 480, {0.0005, true, 0}},
        {2161, {0.0005, true, 0}, 480, {0.0005 * 241 / 480, true, 0}},
        {2160, {0.0005, true, 0}, 480, {}},
        {1680, {-0.0005, true, 0}, 480, {}},
        {100000, {0.002, true, 0}, 480, {0.002, true, 0}},
        {0, {0.0, false, HOLD}, 0, {-0.002, true, 0}},
    };
    for (const Case& c : cases) {
        // An edge counts as inside, so 2400 and 1440 do not start the hold. From HOLD - 481, a
        // block of 480 ends one frame short; from HOLD - 480 it completes the hold and correction
        // starts. Once correcting, 2161 is still 241 away and goes on, while 2160 is 240 away,
        // half the band, and stops it.
        const desktop::Steering steering = desktop::steer(c.avg, 1920, 480, HOLD, c.last, c.frames);
        EXPECT_NEAR(steering.correction, c.next.correction, 1e-12) << c.avg << " " << c.last.outside;
        EXPECT_EQ(steering.correcting, c.next.correcting) << c.avg << " " << c.last.outside;
        EXPECT_EQ(steering.outside, c.next.outside) << c.avg << " " << c.last.outside;
    }
    struct Band {
        std::size_t producer;
        std::size_t consumer;
        std::size_t band;
    };
    // The band is the largest of 960, the producer's block and the consumer's, so the swing of one
    // large block is not taken for drift. The hold stays at 2 s whatever the blocks are.
    for (const Band& b :
         {Band{0, 0, 960}, Band{128, 128, 960}, Band{1200, 512, 1200}, Band{256, 2048, 2048}}) {
        desktop::Queue queue = desktop::Queue::for_rate(48000);
        queue.producer_block = b.producer;
        queue.consumer_block = b.consumer;
        EXPECT_EQ(desktop::dead_band(queue), b.band) << b.producer << " " << b.consumer;
        EXPECT_EQ(desktop::steering_hold(queue), 96000U);
    }
}

TEST(Resampler, CopyIsTheCubicAtStepOne) {
    // Blocks of every length around the history's, one after another, as the cubic yields them.
    desktop::Resampler copied;
    desktop::Resampler resampled;
    copied.reset(48000, 48000);
    resampled.reset(48000, 48000);
    float value = 0.0F;
    // An empty block must change nothing, and blocks shorter than four frames leave part of the
    // old history in place.
    for (std::size_t frames : {0, 1, 2, 3, 4, 5, 1, 480, 3, 7}) {
        std::vector<Frame> in(frames);
        for (Frame& frame : in) {
            value += 0.01F;
            frame = {value, -value};
        }
        std::vector<Frame> by_copy(desktop::Resampler::most_frames(frames, 1.0));
        std::vector<Frame> by_cubic(by_copy.size());
        by_copy.resize(copied.copy(in, by_copy));
        by_cubic.resize(resampled.run(in, 1.0, by_cubic));
        EXPECT_EQ(by_copy, by_cubic) << frames;
        EXPECT_EQ(copied.history, resampled.history) << frames;
    }
    // A phase left by a correction goes to the nearer frame: the earlier below one half, else the later.
    for (const double phase : {0.3, 0.7}) {
        desktop::Resampler resampler;
        resampler.reset(48000, 48000);
        // The first input moves the window to 2, 3, 4, 5, so the phase lies between 3 and 4. At
        // 0.3 the output starts with 3; at 0.7 it starts with 4, so three inputs yield only two
        // frames. Either way the phase ends at 0.
        resampler.history = {Frame{1, 1}, Frame{2, 2}, Frame{3, 3}, Frame{4, 4}};
        resampler.phase = phase;
        const std::vector<Frame> in{{5, 5}, {6, 6}, {7, 7}};
        std::vector<Frame> out(5);
        out.resize(resampler.copy(in, out));
        const std::vector<Frame> expected =
            phase < 0.5 ? std::vector<Frame>{{3, 3}, {4, 4}, {5, 5}} : std::vector<Frame>{{4, 4}, {5, 5}};
        EXPECT_EQ(out, expected) << phase;
        EXPECT_EQ(resampler.phase, 0.0);
    }
}

TEST(Capture, EqualClocksCopyAndDriftIsCorrected) {
    // A consumer takes what the producer gives (equal clocks), or 0.1 % less (a slower output
    // clock), for 30 s, two blocks at a time.
    for (const double share : {1.0, 0.999}) {
        Mixer mixer(48000);
        mixer.open(PGM, 48000);
        std::vector<float> samples(2 * 480);
        float value = 0.0F;
        std::vector<Frame> sent;
        std::vector<Frame> heard;
        // The frames the consumer's clock has earned but not yet taken. At a share of 0.999 two
        // blocks earn 959.04, so 959 are pulled and 0.04 carries over; rounding it away would
        // change the simulated drift.
        double owed = 0.0;
        bool ever_corrected = false;
        for (int block = 0; block < 3000; ++block) {
            for (std::size_t i = 0; i < samples.size(); i += 2) {
                value = value > 0.9F ? -0.9F : value + 0.001F;
                samples[i] = value;
                samples[i + 1] = -value;
                sent.push_back({value, -value});
            }
            desktop::capture_block<float>(samples, 2, mixer.feed, *mixer.shared);
            ever_corrected = ever_corrected || mixer.feed.resampler(PGM).correction != 0.0;
            // This lock lasts to the end of the pass and is released before the next capture_block
            // works on the queue.
            auto queue = mixer.shared->strips[0]->queues[PGM].lock();
            desktop::Queue& q = **queue;
            // The consumer starts only once the target fill of 1920 is reached, after four blocks,
            // and never goes back to waiting.
            if (!q.primed && q.frames.size() >= q.target_fill())
                q.primed = true;
            if (q.primed)
                owed += 480.0 * share;
            if (q.primed && block % 2 == 1) {  // two blocks at a time: the fill swings by one
                std::vector<Frame> pulled(std::min(static_cast<std::size_t>(owed), q.frames.size()));
                // Only what was really pulled is paid off, so a shortage stays owed.
                owed -= static_cast<double>(pulled.size());
                q.frames.pop_into(pulled);
                heard.insert(heard.end(), pulled.begin(), pulled.end());
            }
        }
        if (share == 1.0) {
            EXPECT_FALSE(ever_corrected);
            // 1440000 frames were sent, and all but those still queued should have been heard.
            ASSERT_GE(heard.size(), 1400000U);
            for (std::size_t i = 2; i < heard.size(); ++i)
                ASSERT_EQ(heard[i], sent[i - 2]) << i;  // copied, two frames late
        } else {
            // The slower consumer leaves 0.48 frames per block, so drifting by the band of 960
            // takes about 2000 blocks and the hold another 200. A much shorter run would see no
            // correction.
            EXPECT_TRUE(ever_corrected);
            EXPECT_EQ(mixer.shared->strips[0]->overruns[PGM].load(), 0U);  // corrected, never cut
            EXPECT_LT(mixer.fill(PGM), 1920U + 3 * 480U);
        }
    }
}

TEST(Capture, FillCorrectionIsBounded) {
    struct Case {
        double avg;
        std::size_t target;
        double correction;
    };
    // 2880 is half a target above 1920 and gives half of the 0.002 limit. With a target of 0 there
    // is no ratio to form, and the result is the upper limit.
    for (const Case& c : {Case{1920, 1920, 0.0}, Case{2880, 1920, 0.001}, Case{960, 1920, -0.001},
                          Case{100000, 1920, 0.002}, Case{0, 1920, -0.002}, Case{5, 0, 0.002}}) {
        EXPECT_DOUBLE_EQ(desktop::fill_correction(c.avg, c.target), c.correction) << c.avg;
    }
}

}  // namespace
