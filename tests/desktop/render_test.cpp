#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "desktop/render.h"

namespace {

using desktop::Frame;
using desktop::PFL;
using desktop::PGM;
using desktop::Render;
using desktop::Shared;

std::unique_ptr<Shared> mixer(std::size_t strips) {
    std::vector<std::unique_ptr<desktop::Strip>> inputs;
    for (std::size_t i = 0; i < strips; ++i)
        inputs.push_back(std::make_unique<desktop::Strip>("In " + std::to_string(i), 48000, 2, false));
    auto shared = std::make_unique<Shared>(std::move(inputs));
    desktop::reset_queues(*shared, PGM, 48000);
    desktop::reset_queues(*shared, PFL, 48000);
    return shared;
}

// Puts `count` frames of a constant value into a strip's queue for the slot.
void feed(Shared& shared, std::size_t strip, std::size_t slot, Frame value, std::size_t count) {
    std::vector<Frame> frames(count, value);
    (*shared.strips[strip]->queues[slot].lock())->frames.push(frames);
}

// The same into a queue whose consumer has already started, so nothing is trimmed.
void feed_flowing(Shared& shared, std::size_t strip, std::size_t slot, Frame value, std::size_t count) {
    feed(shared, strip, slot, value, count);
    (*shared.strips[strip]->queues[slot].lock())->primed = true;
}

TEST(Render, FaderGain) {
    struct Case {
        float db, gain;
    };
    const float inf = std::numeric_limits<float>::infinity();
    for (const Case& c : {Case{-59.5F, 0.0F}, Case{-80.0F, 0.0F}, Case{inf, 0.0F}, Case{-inf, 0.0F},
                          Case{std::numeric_limits<float>::quiet_NaN(), 0.0F}, Case{0.0F, 1.0F},
                          Case{-6.0F, 0.5011872F}, Case{10.0F, 3.1622777F}, Case{24.0F, 3.1622777F}}) {
        EXPECT_NEAR(desktop::fader_gain(c.db), c.gain, 1e-6F) << c.db;
    }
    EXPECT_NEAR(desktop::fader_gain(-59.4F), 0.00107F, 0.00001F);
}

TEST(Render, RampReachesTheTargetOnTheLastFrame) {
    EXPECT_FLOAT_EQ(desktop::ramp(0.0F, 1.0F, 0, 512), 1.0F / 512.0F);
    EXPECT_FLOAT_EQ(desktop::ramp(0.0F, 1.0F, 255, 512), 0.5F);
    EXPECT_EQ(desktop::ramp(0.0F, 1.0F, 511, 512), 1.0F);
    EXPECT_EQ(desktop::ramp(0.5F, 0.5F, 100, 512), 0.5F);
    EXPECT_EQ(desktop::ramp(1.0F, 0.0F, 511, 512), 0.0F);
}

TEST(Render, SoftClip) {
    struct Case {
        float in, out;
    };
    for (const Case& c :
         {Case{0.0F, 0.0F}, Case{0.5F, 0.5F}, Case{0.9F, 0.9F}, Case{-0.9F, -0.9F}, Case{1.0F, 0.97616F},
          Case{-1.0F, -0.97616F}, Case{2.0F, 1.0F}, Case{1e30F, 1.0F}}) {
        EXPECT_NEAR(desktop::soft_clip(c.in), c.out, 1e-5F) << c.in;
    }
    for (float x = -4.0F; x <= 4.0F; x += 0.01F)
        EXPECT_LE(std::fabs(desktop::soft_clip(x)), 1.0F);
    EXPECT_TRUE(std::isnan(desktop::soft_clip(std::numeric_limits<float>::quiet_NaN())));
}

TEST(Render, StripIsSilentUntilItsQueueHoldsTheTargetFill) {
    auto shared = mixer(1);
    shared->strips[0]->on.store(true);
    Render render(PGM, 1);
    feed(*shared, 0, PGM, {0.5F, 0.5F}, 1919);
    for (int i = 0; i < 3; ++i) {
        const auto& out = render.block(*shared, 960);
        EXPECT_EQ(out[959], Frame{}) << "not primed, block " << i;
    }
    feed(*shared, 0, PGM, {0.5F, 0.5F}, 1);  // 1920 frames: 40 ms at 48 kHz
    render.block(*shared, 960);
    const auto& steady = render.block(*shared, 960);
    EXPECT_FLOAT_EQ(steady[0].left, 0.5F);
    EXPECT_FLOAT_EQ(steady[959].right, 0.5F);
    // Underrun: the missing frames are silence and the strip waits for its target fill again.
    feed(*shared, 0, PGM, {0.5F, 0.5F}, 100);
    const auto& short_block = render.block(*shared, 960);
    EXPECT_FLOAT_EQ(short_block[99].left, 0.5F);
    EXPECT_EQ(short_block[100], Frame{});
    feed(*shared, 0, PGM, {0.5F, 0.5F}, 1000);
    EXPECT_EQ(render.block(*shared, 960)[0], Frame{});
    // Only the short block of a flowing queue counts as an underrun, not the waits.
    EXPECT_EQ(shared->strips[0]->underruns[PGM].load(), 1U);
}

TEST(Render, QueueStartsAtItsTargetFill) {
    auto shared = mixer(1);
    shared->strips[0]->on.store(true);
    Render render(PGM, 1);
    feed(*shared, 0, PGM, {0.1F, 0.1F}, 3000);  // a burst while the strip waited
    feed(*shared, 0, PGM, {0.5F, 0.5F}, 1920);
    render.block(*shared, 960);
    // The oldest frames went: the strip plays the newest 1920, and keeps 960 of them in hand.
    EXPECT_EQ((*shared->strips[0]->queues[PGM].lock())->frames.size(), 960U);
    const auto& next = render.block(*shared, 960);
    EXPECT_FLOAT_EQ(next[0].left, 0.5F);
    EXPECT_FLOAT_EQ(next[959].right, 0.5F);
}

TEST(Render, AfterTheServerRanDryQueuesGoOnFromTheirTargetFill) {
    auto shared = mixer(2);
    shared->strips[0]->on.store(true);
    Render render(PGM, 2);
    feed_flowing(*shared, 0, PGM, {0.1F, 0.1F}, 1000);  // queued while the server played silence
    feed(*shared, 0, PGM, {0.5F, 0.5F}, 1920);
    feed_flowing(*shared, 1, PGM, {0.2F, 0.2F}, 1500);  // below its target: left as it is
    const auto fill = [&](std::size_t strip) {
        return (*shared->strips[strip]->queues[PGM].lock())->frames.size();
    };
    render.block(*shared, 480);
    EXPECT_EQ(fill(0), 2440U);  // a flowing queue is not trimmed while the server plays
    shared->slots[PGM].server_underruns.store(1);
    const auto& next = render.block(*shared, 480);
    EXPECT_FLOAT_EQ(next[0].left, 0.5F);  // the late frames went
    EXPECT_EQ(fill(0), 1440U);
    EXPECT_EQ(fill(1), 540U);
    EXPECT_EQ(shared->strips[0]->overruns[PGM].load(), 1U);
    EXPECT_EQ(shared->strips[1]->overruns[PGM].load(), 0U);
    feed(*shared, 0, PGM, {0.5F, 0.5F}, 1000);
    render.block(*shared, 480);
    EXPECT_EQ(fill(0), 1960U);  // once only
}

TEST(Render, SwitchingOnRampsOverOneBuffer) {
    auto shared = mixer(1);
    feed(*shared, 0, PGM, {1.0F, 0.5F}, 8 * 512);
    Render render(PGM, 1);
    render.block(*shared, 512);  // primes; the strip is off
    shared->strips[0]->on.store(true);
    shared->master.fader.store(0.0F);
    const auto& out = render.block(*shared, 512);
    // The Master was already faded in, so frame j carries (j + 1) / 512 of the strip.
    for (std::size_t j : {0U, 100U, 255U, 511U}) {
        const float expected = std::min(static_cast<float>(j + 1) / 512.0F, 1.0F);
        EXPECT_NEAR(out[j].left, desktop::soft_clip(expected), 1e-6F) << j;
        EXPECT_NEAR(out[j].right, desktop::soft_clip(0.5F * expected), 1e-6F) << j;
    }
}

TEST(Render, ProgrammeSumsOnStripsThroughFaderAndMaster) {
    auto shared = mixer(3);
    for (std::size_t i = 0; i < 3; ++i)
        feed(*shared, i, PGM, {0.25F, -0.25F}, 4096);
    shared->strips[0]->on.store(true);
    shared->strips[1]->on.store(true);
    shared->strips[1]->fader.store(-6.0206F);
    shared->strips[2]->pfl.store(true);  // PFL does not put a strip on the programme
    shared->master.fader.store(-6.0206F);
    Render render(PGM, 3);
    render.block(*shared, 480);
    const auto& out = render.block(*shared, 480);
    EXPECT_NEAR(out[10].left, (0.25F + 0.125F) * 0.5F, 1e-5F);
    EXPECT_NEAR(out[10].right, -(0.25F + 0.125F) * 0.5F, 1e-5F);
    EXPECT_NEAR(shared->master.peaks[0].take(), 0.1875F, 1e-5F);

    shared->master.on.store(false);
    render.block(*shared, 480);
    EXPECT_EQ(render.block(*shared, 480)[0], Frame{});
}

TEST(Render, MasterMeterReadsBeforeTheClip) {
    auto shared = mixer(2);
    for (std::size_t i = 0; i < 2; ++i) {
        feed(*shared, i, PGM, {0.8F, 0.1F}, 4096);
        shared->strips[i]->on.store(true);
    }
    Render render(PGM, 2);
    render.block(*shared, 480);
    const auto& out = render.block(*shared, 480);
    EXPECT_NEAR(shared->master.peaks[0].load(), 1.6F, 1e-5F);
    EXPECT_LE(out[0].left, 1.0F);
}

TEST(Render, PflHearsPflStripsBeforeTheirFaders) {
    auto shared = mixer(2);
    for (std::size_t i = 0; i < 2; ++i)
        feed(*shared, i, PFL, {0.25F * static_cast<float>(i + 1), 0.0F}, 4096);
    shared->strips[0]->on.store(true);
    shared->strips[1]->pfl.store(true);
    shared->strips[1]->fader.store(-60.0F);
    shared->master.on.store(false);  // never touches the PFL sum
    Render render(PFL, 2);
    render.block(*shared, 480);
    const auto& out = render.block(*shared, 480);
    EXPECT_FLOAT_EQ(out[0].left, 0.5F);
    EXPECT_EQ(shared->master.peaks[0].load(), 0.0F);  // only PGM meters the Master
}

TEST(Render, PgmOnPflCarriesTheProgrammeWhileNoPflIsLit) {
    auto shared = mixer(2);
    feed_flowing(*shared, 0, PFL, {0.25F, 0.25F}, 8192);
    feed_flowing(*shared, 1, PFL, {0.5F, 0.5F}, 8192);
    shared->strips[0]->on.store(true);
    Render render(PFL, 2);
    render.block(*shared, 480);
    EXPECT_EQ(render.block(*shared, 480)[0], Frame{});  // PGM on PFL not set: silent without PFL

    shared->pgm_on_pfl.store(true);
    const auto& fading = render.block(*shared, 480);  // crossfade from PFL (silent) to the programme
    EXPECT_NEAR(fading[0].left, 0.25F / 480.0F, 1e-6F);
    EXPECT_FLOAT_EQ(fading[479].left, 0.25F);
    EXPECT_FLOAT_EQ(render.block(*shared, 480)[0].left, 0.25F);

    shared->strips[1]->pfl.store(true);
    const auto& to_pfl = render.block(*shared, 480);
    EXPECT_FLOAT_EQ(to_pfl[479].left, 0.5F);
    EXPECT_NEAR(to_pfl[239].left, (0.5F * 0.5F) * 0.5F + 0.25F * 0.5F, 1e-5F);
    EXPECT_FLOAT_EQ(render.block(*shared, 480)[0].left, 0.5F);

    shared->master.on.store(false);  // silences the programme on PFL too, not the PFL sum
    shared->strips[1]->pfl.store(false);
    render.block(*shared, 480);
    EXPECT_EQ(render.block(*shared, 480)[0], Frame{});
}

TEST(Render, WritesEachLayoutAndType) {
    auto shared = mixer(1);
    shared->strips[0]->on.store(true);
    feed(*shared, 0, PGM, {0.5F, -0.5F}, 8192);
    Render render(PGM, 1);
    std::vector<float> prime(2 * 480);
    desktop::render_block<float>(prime, 2, PGM, render, *shared);

    std::vector<std::int16_t> mono(480);
    desktop::render_block<std::int16_t>(mono, 1, PGM, render, *shared);
    EXPECT_EQ(mono[0], 0);  // (left + right) × 0.5

    std::vector<std::uint8_t> four(4 * 480 + 3, 7);
    desktop::render_block<std::uint8_t>(four, 4, PGM, render, *shared);
    EXPECT_EQ(four[0], 192);
    EXPECT_EQ(four[1], 64);
    EXPECT_EQ(four[2], 128);
    EXPECT_EQ(four[3], 128);
    EXPECT_EQ(four[4 * 480], 7);  // samples after the last whole frame are left alone

    std::vector<double> stereo(2 * 256);
    desktop::render_block<double>(stereo, 2, PGM, render, *shared);
    EXPECT_EQ(stereo[0], 0.5);
    EXPECT_EQ(shared->slots[PGM].block.load(), 480U);  // the largest buffer since the slot opened
}

}  // namespace
