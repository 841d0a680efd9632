#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/audio/input_pacer.h"

namespace {

using platform::audio::InputPacer;

constexpr double BLOCK = 10'000.0;  // 10 ms
constexpr double RESERVE = InputPacer::RESERVE_USEC;

// Replays arrivals of one block each and returns when each block went, with a clock that wakes
// exactly when asked to; with a tick, each block goes at the tick at or before its time.
std::vector<double> release_times(InputPacer& pacer, const std::vector<double>& arrivals, double tick = 0.0) {
    std::vector<double> went;
    std::size_t arrived = 0;
    double now = 0.0;
    while (went.size() < arrivals.size()) {
        while (arrived < arrivals.size() && arrivals[arrived] <= now)
            ++arrived;
        const std::size_t waiting = arrived - went.size();
        if (waiting > 0) {
            const double due = tick > 0.0 ? platform::audio::release_tick(pacer.due(now, waiting), tick)
                                          : pacer.due(now, waiting);
            if (due <= now) {
                went.push_back(now);
                pacer.released(now, waiting - 1);
                continue;
            }
            now = arrived < arrivals.size() ? std::min(due, arrivals[arrived]) : due;
        } else {
            now = arrivals[arrived];
        }
    }
    return went;
}

TEST(InputPacer, ABurstGoesOutInRealTimeAfterTheReserve) {
    InputPacer pacer(BLOCK);
    const std::vector<double> arrivals(200, 1000.0);  // two seconds of audio at once
    const std::vector<double> went = release_times(pacer, arrivals);
    for (std::size_t k = 0; k < went.size(); ++k)
        EXPECT_DOUBLE_EQ(went[k], 1000.0 + RESERVE + static_cast<double>(k) * BLOCK) << k;
}

TEST(InputPacer, AGeneratorsLateChunksCostNothingWithinTheReserve) {
    // Chunks of two seconds, each late by up to a little less than the reserve.
    for (const double late : {0.0, 30'000.0, 90'000.0, RESERVE - BLOCK}) {
        InputPacer pacer(BLOCK);
        std::vector<double> arrivals;
        for (int chunk = 0; chunk < 6; ++chunk) {
            for (int k = 0; k < 200; ++k)
                arrivals.push_back(chunk * 200 * BLOCK + (chunk % 2 == 1 ? late : 0.0));
        }
        const std::vector<double> went = release_times(pacer, arrivals);
        for (std::size_t k = 1; k < went.size(); ++k)
            EXPECT_DOUBLE_EQ(went[k] - went[k - 1], BLOCK) << late << " " << k;
    }
}

TEST(InputPacer, AGeneratorsFirstChunkInPiecesTakesTheReserve) {
    // The server hands a chunk of two seconds on in pieces a fraction of a millisecond apart; the
    // first piece may hold only a few blocks.  The next chunk comes late by most of the reserve.
    for (const int first_piece : {1, 3, 9, 13, 200}) {
        InputPacer pacer(BLOCK);
        std::vector<double> arrivals;
        for (int k = 0; k < 200; ++k)
            arrivals.push_back(1000.0 + (k < first_piece ? 0.0 : 200.0));
        for (int k = 0; k < 200; ++k)
            arrivals.push_back(1000.0 + 200 * BLOCK + RESERVE - BLOCK);
        const std::vector<double> went = release_times(pacer, arrivals);
        // What went before the rest came is all the strip has; every later block keeps its time.
        const auto gone = static_cast<std::size_t>(std::count(went.begin(), went.end(), 1000.0));
        EXPECT_LE(gone, static_cast<std::size_t>(first_piece)) << first_piece;
        for (std::size_t k = gone; k < went.size(); ++k) {
            EXPECT_DOUBLE_EQ(went[k], 1000.0 + RESERVE + static_cast<double>(k) * BLOCK)
                << first_piece << " " << k;
        }
    }
}

TEST(InputPacer, DataOnTimeGoesWhenItComes) {
    InputPacer pacer(BLOCK);
    std::vector<double> arrivals;
    for (int k = 0; k < 100; ++k)
        arrivals.push_back(k * BLOCK + (k % 3 == 0 ? 1500.0 : 0.0));  // some blocks come 1.5 ms late
    const std::vector<double> went = release_times(pacer, arrivals);
    for (std::size_t k = 0; k < went.size(); ++k)
        EXPECT_DOUBLE_EQ(went[k], arrivals[k]) << k;
}

TEST(InputPacer, SlightlyLateDataCatchesUp) {
    InputPacer pacer(BLOCK);
    std::vector<double> arrivals;
    for (int k = 0; k < 10; ++k)
        arrivals.push_back(k * BLOCK);
    arrivals.push_back(10 * BLOCK + 30'000.0);  // 30 ms late, then the next ones with it
    arrivals.push_back(10 * BLOCK + 30'000.0);
    arrivals.push_back(10 * BLOCK + 30'000.0);
    arrivals.push_back(10 * BLOCK + 30'000.0);
    arrivals.push_back(14 * BLOCK);
    const std::vector<double> went = release_times(pacer, arrivals);
    EXPECT_DOUBLE_EQ(went[10], 130'000.0);
    EXPECT_DOUBLE_EQ(went[13], 130'000.0);  // the overdue ones at once
    EXPECT_DOUBLE_EQ(went[14], 140'000.0);  // the clock stayed where it was
}

TEST(InputPacer, MuchLaterDataMovesTheClock) {
    InputPacer pacer(BLOCK);
    std::vector<double> arrivals{0.0, BLOCK, 2 * BLOCK + 200'000.0};  // a stall of 200 ms
    for (int k = 0; k < 5; ++k)
        arrivals.push_back(2 * BLOCK + 200'001.0);  // then a chunk at once
    const std::vector<double> went = release_times(pacer, arrivals);
    EXPECT_DOUBLE_EQ(went[2], 220'000.0);
    for (std::size_t k = 3; k < went.size(); ++k)
        EXPECT_DOUBLE_EQ(went[k], 220'000.0 + static_cast<double>(k - 2) * BLOCK) << k;
}

TEST(InputPacer, ABlockOnItsOwnNeverWaits) {
    InputPacer pacer(BLOCK);
    // The first block comes late, the others on time; and the tail of a chunk still waits.
    std::vector<double> arrivals{3000.0, BLOCK, 2 * BLOCK, 2 * BLOCK + 10.0, 2 * BLOCK + 10.0};
    const std::vector<double> went = release_times(pacer, arrivals);
    EXPECT_DOUBLE_EQ(went[1], BLOCK);
    EXPECT_DOUBLE_EQ(went[2], 2 * BLOCK);
    EXPECT_DOUBLE_EQ(went[3], 3 * BLOCK);
    EXPECT_DOUBLE_EQ(went[4], 4 * BLOCK);
}

TEST(InputPacer, ALateBurstIsNotAStall) {
    InputPacer pacer(BLOCK);
    std::vector<double> arrivals{0.0};
    for (int k = 0; k < 50; ++k)
        arrivals.push_back(BLOCK + 100'000.0);  // the next chunk 100 ms late
    const std::vector<double> went = release_times(pacer, arrivals);
    // The overdue blocks go at once, the rest on the old clock.
    EXPECT_DOUBLE_EQ(went[1], 110'000.0);
    EXPECT_DOUBLE_EQ(went[11], 110'000.0);
    EXPECT_DOUBLE_EQ(went[12], 120'000.0);
    EXPECT_DOUBLE_EQ(went[50], 500'000.0);
}

TEST(InputPacer, AFastDeviceDoesNotBuildLatency) {
    InputPacer pacer(BLOCK);
    std::vector<double> arrivals;
    for (int k = 0; k < 3000; ++k)
        arrivals.push_back(k * BLOCK * 0.99);  // a clock 1 % fast: 30 s of blocks
    const std::vector<double> went = release_times(pacer, arrivals);
    double worst = 0.0;
    for (std::size_t k = 0; k < went.size(); ++k)
        worst = std::max(worst, went[k] - arrivals[k]);
    // Without the backlog rule the last block would wait 300 ms.
    EXPECT_LT(worst, InputPacer::BACKLOG_LIMIT_USEC * 0.01 + 2 * BLOCK);
    EXPECT_LT(went.back() - arrivals.back(), 100'000.0);
}

TEST(InputPacer, GeneratorBurstsThatOverlapNeverGoAtOnce) {
    // A generator posts two seconds ahead, each chunk a little before the last has gone: a
    // backlog that lasts, but one that drains to a few blocks before every chunk.
    struct Case {
        double early;  // how long before the last chunk is through the next one comes
        int chunks;
    };
    const std::vector<Case> cases{{5'000.0, 8}, {25'000.0, 8}, {45'000.0, 8}, {BLOCK, 12}};
    for (const Case& c : cases) {
        InputPacer pacer(BLOCK);
        std::vector<double> arrivals;
        for (int chunk = 0; chunk < c.chunks; ++chunk) {
            const double at = chunk == 0 ? 0.0 : chunk * 200 * BLOCK - c.early;
            for (int k = 0; k < 200; ++k)
                arrivals.push_back(at);
        }
        const std::vector<double> went = release_times(pacer, arrivals);
        for (std::size_t k = 1; k < went.size(); ++k) {
            // Each block a block after the one before: no chunk emptied at once, no silence after.
            EXPECT_LE(went[k] - went[k - 1], BLOCK) << c.early << " " << k;
            EXPECT_GE(went[k] - went[k - 1], 0.0) << c.early << " " << k;
            EXPECT_GE(went[k], static_cast<double>(k) * BLOCK - 5 * BLOCK) << c.early << " " << k;
        }
    }
}

TEST(ReleaseTick, IsTheTickAtOrBeforeTheTime) {
    struct Case {
        double due;
        double tick;
        double expected;
    };
    const std::vector<Case> cases{
        {0.0, BLOCK, 0.0},           {9'999.0, BLOCK, 0.0},       {10'000.0, BLOCK, 10'000.0},
        {25'000.5, BLOCK, 20'000.0}, {8'000.0, 2'666.0, 7'998.0}, {1'000.0, 5'000.0, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(platform::audio::release_tick(c.due, c.tick), c.expected) << c.due << " " << c.tick;
}

TEST(InputPacer, BurstsOfTwoInputsShareTheirTicks) {
    InputPacer first(BLOCK);
    InputPacer second(BLOCK);
    const std::vector<double> early = release_times(first, std::vector<double>(100, 1'000.0), BLOCK);
    const std::vector<double> late = release_times(second, std::vector<double>(100, 4'000.0), BLOCK);
    EXPECT_DOUBLE_EQ(early[0], RESERVE);  // the first block of each at the tick before its time
    EXPECT_DOUBLE_EQ(late[0], RESERVE);
    for (std::size_t k = 1; k < early.size(); ++k) {
        // One block per block still, each at most a tick before its time, on the same wake-ups.
        EXPECT_DOUBLE_EQ(early[k], RESERVE + static_cast<double>(k) * BLOCK) << k;
        EXPECT_DOUBLE_EQ(late[k], early[k]) << k;
    }
}

}  // namespace
