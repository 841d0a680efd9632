// The probe's measures on recordings made up here: what the live tests' level checks rest on.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "pulse_probe.h"

namespace {

// `seconds` of a stereo tone at amplitude 0.5.
probe::Recording tone(std::uint32_t rate, double frequency, double seconds) {
    probe::Recording recording{rate, {}};
    const auto frames = static_cast<std::size_t>(seconds * rate);
    for (std::size_t i = 0; i < frames; ++i) {
        const auto x = static_cast<float>(
            0.5 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
        recording.samples.push_back(x);
        recording.samples.push_back(x);
    }
    return recording;
}

// Sets `frames` frames from `first` to `level` on both sides.
void blank(probe::Recording& recording, std::size_t first, std::size_t frames, float level = 0.0F) {
    for (std::size_t i = first; i < first + frames; ++i)
        recording.samples[2 * i] = recording.samples[2 * i + 1] = level;
}

TEST(Probe, ABreakIsTwoMillisecondsOfSilence) {
    struct Case {
        std::uint32_t rate;
        std::size_t frames;
        float level;
        bool breaks;
    };
    for (const Case& c :
         {Case{48000, 95, 0.0F, false}, Case{48000, 96, 0.0F, true}, Case{48000, 200, 5e-5F, true},
          Case{48000, 200, 2e-4F, false}, Case{44100, 87, 0.0F, false}, Case{44100, 88, 0.0F, true}}) {
        probe::Recording recording = tone(c.rate, 1000, 0.2);
        EXPECT_FALSE(probe::breaks_off(recording, 0, recording.frames()));
        blank(recording, 1000, c.frames, c.level);
        EXPECT_EQ(probe::breaks_off(recording, 0, recording.frames()), c.breaks)
            << c.rate << " Hz, " << c.frames << " frames at " << c.level;
        EXPECT_FALSE(probe::breaks_off(recording, 1000 + c.frames, recording.frames() - 1000 - c.frames));
    }
}

// Breaks in most pieces (as a stream running dry again and again gives) leave the level of the
// whole pieces, where the median of every piece would give that of the broken ones; too few whole
// pieces give no level at all.
TEST(Probe, SteadyLevelLeavesOutPiecesThatBreakOff) {
    probe::Recording recording = tone(48000, 1000, 1.0);
    EXPECT_NEAR(probe::steady_tone_db(recording, 1000), -6.02, 0.05);
    for (const std::size_t piece : {0, 2, 3, 5, 6, 8})
        blank(recording, piece * 4800 + 1000, 1500);
    EXPECT_NEAR(probe::steady_tone_db(recording, 1000), -6.02, 0.05);
    EXPECT_LT(probe::steady_tone_db(recording, 440), -60.0);
    blank(recording, 4 * 4800 + 100, 200);
    blank(recording, 7 * 4800 + 100, 200);
    EXPECT_THROW((void)probe::steady_tone_db(recording, 1000), std::runtime_error);
}

}  // namespace
