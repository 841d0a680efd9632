/*
 * Exercises the desktop audio buffers and shared state on one thread, without a sound device.
 * Numbered frames go into a ring and are compared as they come out, so a lost, repeated or
 * reordered frame shows. Queue sizing, level and block tracking, fresh channel state and the
 * guarded lock are checked through the values they report. Expected sizes follow from the sample
 * rate, so a new sizing rule means working them out again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "desktop/channels.h"

namespace {

using desktop::Frame;
using desktop::FrameRing;
using desktop::Queue;

// The second channel is the first one negated, so swapped channels fail the comparison. Small
// whole numbers are exact in float, which makes == reliable here: count 2 from start 6 gives {6,
// -6}, {7, -7}.
std::vector<Frame> ramp_frames(std::size_t count, float start) {
    std::vector<Frame> frames(count);
    for (std::size_t i = 0; i < count; ++i)
        frames[i] = {start + static_cast<float>(i), -(start + static_cast<float>(i))};
    return frames;
}

TEST(Queue, OutputRateSetsFloorAndRoom) {
    // The floor is the rate divided by 25, rounded down, and the reserve is eight floors: 48000
    // gives 1920 and 15360. A rate below 25 gives zero for both.
    const Queue at48 = Queue::for_rate(48000);
    EXPECT_EQ(at48.floor, 1920U);
    EXPECT_EQ(at48.frames.capacity(), 15360U);
    EXPECT_EQ(at48.frames.size(), 0U);
    EXPECT_FALSE(at48.primed);
    EXPECT_EQ(Queue::for_rate(44100).floor, 1764U);
    EXPECT_EQ(Queue::for_rate(24).floor, 0U);
    EXPECT_EQ(Queue::for_rate(24).frames.capacity(), 0U);
}

// The target is twice the larger block but at least the floor: 2 × 512 = 1024 is lifted to 1920,
// while 2 × 2048 = 4096 stands.
TEST(Queue, TargetFillFollowsTheLargerBlock) {
    struct Case {
        std::size_t producer, consumer, target;
    };
    // Block sizes as pushes and pulls record them: each counted as at most 5 × floor (9600).
    for (const Case& c : {Case{512, 512, 1920}, Case{512, 2048, 4096}, Case{4000, 512, 8000},
                          Case{0, std::min<std::size_t>(16384, 9600), 19200}}) {
        Queue queue = Queue::for_rate(48000);
        queue.producer_block = c.producer;
        queue.consumer_block = c.consumer;
        EXPECT_EQ(queue.target_fill(), c.target) << c.producer << " " << c.consumer;
    }
}

TEST(FrameRing, KeepsOrderAcrossWrapAndGrowth) {
    FrameRing ring;
    ring.reserve(8);
    ring.push(ramp_frames(6, 0));
    std::vector<Frame> out(4);
    // Leaves frames 4 and 5 near the end of the store, so the next five must wrap; the seven held
    // then still fit in eight.
    ring.pop_into(out);
    EXPECT_EQ(out, ramp_frames(4, 0));
    ring.push(ramp_frames(5, 6));  // wraps around the end of the store
    EXPECT_EQ(ring.capacity(), 8U);
    ring.push(ramp_frames(10, 11));  // grows, keeping the order
    EXPECT_EQ(ring.size(), 17U);
    std::vector<Frame> all(17);
    ring.pop_into(all);
    EXPECT_EQ(all, ramp_frames(17, 4));
    EXPECT_EQ(ring.size(), 0U);
}

// Frames written into the room join as the newest, in order; the room reaches the end of the
// store, or the oldest frame once the ring wraps, and is empty when the ring is full.
TEST(FrameRing, RoomTakesFramesWrittenInPlace) {
    FrameRing ring;
    ring.reserve(8);
    // Step {3, 3, 3} starts with 5 frames held: popping 3 leaves 2 at places 3 and 4, so places 5
    // to 7 are free. In the last step the ring is emptied with its start at place 5, and the room
    // is 3, not 8: emptying does not move the start back.
    struct Step {
        std::size_t popped;   // before looking at the room
        std::size_t room;     // its size then
        std::size_t written;  // frames written into it
    };
    std::vector<Frame> expected;
    float next = 0.0F;
    for (const Step step :
         {Step{0, 8, 5}, Step{3, 3, 3}, Step{0, 3, 1}, Step{2, 4, 4}, Step{0, 0, 0}, Step{8, 3, 2}}) {
        std::vector<Frame> out(step.popped);
        ring.pop_into(out);
        EXPECT_EQ(out, std::vector<Frame>(expected.begin(),
                                          expected.begin() + static_cast<std::ptrdiff_t>(step.popped)));
        expected.erase(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(step.popped));
        const std::span<Frame> room = ring.room();
        // Ends the test on a mismatch, because the writes below index the span without a bounds
        // check.
        ASSERT_EQ(room.size(), step.room) << expected.size();
        for (std::size_t i = 0; i < step.written; ++i, next += 1.0F) {
            room[i] = {next, -next};
            expected.push_back(room[i]);
        }
        ring.added(step.written);
        EXPECT_EQ(ring.size(), expected.size());
    }
    std::vector<Frame> rest(ring.size());
    ring.pop_into(rest);
    EXPECT_EQ(rest, expected);
    EXPECT_EQ(ring.capacity(), 8U);
}

TEST(FrameRing, DropsTheOldest) {
    FrameRing ring;
    ring.push(ramp_frames(10, 0));
    ring.drop_oldest(7);
    std::vector<Frame> rest(3);
    ring.pop_into(rest);
    EXPECT_EQ(rest, ramp_frames(3, 7));
    // Dropping more than is held just empties the ring; the unsigned size must not wrap below
    // zero.
    ring.drop_oldest(5);
    EXPECT_EQ(ring.size(), 0U);
}

TEST(AtomicFloat, PeaksRiseOnlyAndAreTakenOnce) {
    desktop::AtomicFloat peak;
    peak.raise(0.25F);
    peak.raise(0.125F);
    // NaN must leave the peak alone, or one bad sample would hide the real level.
    peak.raise(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(peak.load(), 0.25F);
    EXPECT_EQ(peak.take(), 0.25F);
    EXPECT_EQ(peak.take(), 0.0F);
    peak.raise(-1.0F);
    EXPECT_EQ(peak.load(), 0.0F);
}

TEST(SlotState, BlockKeepsTheLargestSeen) {
    desktop::SlotState slot;
    for (std::uint32_t frames : {256U, 1024U, 128U, 512U})
        slot.raise_block(frames);
    EXPECT_EQ(slot.block.load(), 1024U);
}

TEST(Shared, FreshStripsAndMaster) {
    std::vector<std::unique_ptr<desktop::Strip>> strips;
    strips.push_back(std::make_unique<desktop::Strip>("Mic", 48000, 2, false));
    desktop::Shared shared(std::move(strips));
    desktop::Strip& mic = *shared.strips[0];
    EXPECT_EQ(mic.fader.load(), 0.0F);
    EXPECT_FALSE(mic.on.load());
    EXPECT_FALSE(mic.pfl.load());
    EXPECT_FALSE(mic.offline.load());
    EXPECT_EQ(shared.master.name, "Master");
    EXPECT_TRUE(shared.master.on.load());
    EXPECT_EQ(shared.master.rate, 0U);
    EXPECT_EQ(shared.slots[desktop::PGM].rate.load(), 0U);
    EXPECT_FALSE(shared.pgm_on_pfl.load());

    // Only the named bus of the strips is resized: the strip's other queue and the Master's queue
    // keep a floor of 0.
    desktop::reset_queues(shared, desktop::PFL, 44100);
    EXPECT_EQ((*mic.queues[desktop::PFL].lock())->floor, 1764U);
    EXPECT_EQ((*mic.queues[desktop::PGM].lock())->floor, 0U);
    EXPECT_EQ((*shared.master.queues[desktop::PFL].lock())->floor, 0U);
}

TEST(Guarded, ExceptionWhileHeldBreaksTheLock) {
    // The value may be half changed when an exception leaves the scope, so later lock() calls
    // return an empty optional instead of access to it.
    desktop::Guarded<int> guarded(1);
    EXPECT_THROW(
        {
            auto access = guarded.lock();
            **access = 2;
            throw std::runtime_error("half done");
        },
        std::runtime_error);
    EXPECT_TRUE(guarded.broken());
    EXPECT_FALSE(guarded.lock().has_value());
}

}  // namespace
