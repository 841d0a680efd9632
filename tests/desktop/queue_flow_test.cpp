#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/capture.h"
#include "desktop/render.h"

namespace {

using desktop::PGM;
using desktop::Shared;

constexpr std::uint32_t RATE = 48000;

// Blocks one side moves at a tick of one block's length.
using Pattern = std::function<std::size_t(std::size_t tick)>;

Pattern steady() {
    return [](std::size_t) { return std::size_t{1}; };
}

// Nothing for `stall` ticks from `at`, then `after` blocks at once, then one a tick again.
Pattern stalled(std::size_t at, std::size_t stall, std::size_t after) {
    return [=](std::size_t tick) -> std::size_t {
        if (tick >= at && tick < at + stall)
            return 0;
        return tick == at + stall ? after : 1;
    };
}

// `blocks` at once every `blocks` ticks, as a server that asks for its own larger piece.
Pattern grouped(std::size_t blocks) {
    return [=](std::size_t tick) { return tick % blocks == blocks - 1 ? blocks : 0; };
}

// Both sides of one strip's PGM queue over `seconds`, the producer pushing before the consumer
// pulls at each tick.  After `settle` the least fill after a pull is noted per second.
struct Flow {
    std::size_t underruns = 0;
    std::size_t cuts = 0;
    std::size_t trims = 0;
    std::size_t target = 0;
    std::size_t band = 0;
    std::vector<std::size_t> least_per_second;
};

// The server asks for a tick's blocks as one request; with `dry_at`, it tells at that tick, before
// it asks, that it ran dry.
Flow run_flow(std::size_t block, const Pattern& produce, const Pattern& consume, double seconds,
              std::optional<std::size_t> dry_at = std::nullopt) {
    std::vector<std::unique_ptr<desktop::Strip>> strips;
    strips.push_back(std::make_unique<desktop::Strip>("In", RATE, 2, true));
    Shared shared(std::move(strips));
    desktop::reset_queues(shared, PGM, RATE);
    shared.slots[PGM].rate.store(RATE);
    desktop::Feed feed(0, RATE);
    desktop::Render render(PGM, 1);
    const std::vector<float> samples(2 * block, 0.25F);
    desktop::Strip& strip = *shared.strips[0];
    const auto ticks = static_cast<std::size_t>(seconds * RATE / static_cast<double>(block));
    const std::size_t per_second = RATE / block;
    Flow flow;
    std::size_t least = SIZE_MAX;
    for (std::size_t tick = 0; tick < ticks; ++tick) {
        for (std::size_t n = produce(tick); n > 0; --n)
            desktop::capture_block<float>(samples, 2, feed, shared);
        if (tick == dry_at)
            shared.slots[PGM].server_underruns.fetch_add(1);
        for (std::size_t n = consume(tick); n > 0; --n) {
            (void)render.block(shared, block, n * block);
            least = std::min(least, (*strip.queues[PGM].lock())->frames.size());
        }
        if (tick % per_second == per_second - 1) {
            flow.least_per_second.push_back(least);
            least = SIZE_MAX;
        }
    }
    auto queue = strip.queues[PGM].lock();
    flow.underruns = strip.underruns[PGM].load();
    flow.cuts = strip.overruns[PGM].load();
    flow.trims = strip.levels[PGM].trims.load();
    flow.target = (*queue)->target_fill();
    flow.band = desktop::dead_band(**queue);
    return flow;
}

// Bursts of either side, then steady blocks: from 10 s after the burst on the queue holds its
// target fill again (its least fill within the fill control's band above it), the target fill is
// where the block size puts it, and nothing underruns that the burst did not empty.
TEST(QueueFlow, LatencyComesBackAfterABurstWithoutUnderruns) {
    struct Case {
        std::string name;
        std::size_t block;
        Pattern produce;
        Pattern consume;
        std::size_t underruns;        // the burst empties the queue this often
        std::optional<bool> trimmed;  // the excess it leaves is cut away (either where unset)
    };
    const auto at = [](std::size_t block) { return 20 * RATE / block; };  // the burst 20 s in
    const auto ms = [](std::size_t block, double milliseconds) {
        return static_cast<std::size_t>(milliseconds * RATE / 1000.0 / static_cast<double>(block));
    };
    const std::vector<Case> cases{
        {"steady 128", 128, steady(), steady(), 0, false},
        {"steady 480", 480, steady(), steady(), 0, false},
        {"server pieces of 1024 at 128", 128, steady(), grouped(8), 0, false},
        {"capture in pieces of 1024 at 128", 128, grouped(8), steady(), 0, false},
        // The output stalls while the input goes on, and then asks at the usual pace: what came
        // meanwhile stays queued.  Below, at and beyond the hard cut's limit of 200 ms over.
        {"output stall 50 ms at 128", 128, steady(), stalled(at(128), ms(128, 50), 1), 0, true},
        {"output stall 100 ms at 128", 128, steady(), stalled(at(128), ms(128, 100), 1), 0, true},
        {"output stall 150 ms at 128", 128, steady(), stalled(at(128), ms(128, 150), 1), 0, true},
        {"output stall 400 ms at 128", 128, steady(), stalled(at(128), ms(128, 400), 1), 0, std::nullopt},
        {"output stall 100 ms at 480", 480, steady(), stalled(at(480), ms(480, 100), 1), 0, true},
        {"output stall 100 ms in pieces", 128, grouped(8), stalled(at(128), ms(128, 100), 1), 0, true},
        // The output stalls and then catches up at once: nothing is left over.
        {"output stall caught up at 128", 128, steady(), stalled(at(128), 20, 21), 0, false},
        // The input stalls and then hands the backlog on at once, or a held backlog goes at once.
        {"input stall 30 ms caught up at 128", 128, stalled(at(128), 11, 12), steady(), 0, false},
        {"input stall 100 ms at 128", 128, stalled(at(128), ms(128, 100), 1), steady(), 1, false},
        {"input backlog 100 ms at once at 128", 128, stalled(at(128), 0, 1 + ms(128, 100)), steady(), 0,
         true},
        {"input backlog 100 ms at once at 480", 480, stalled(at(480), 0, 1 + ms(480, 100)), steady(), 0,
         true},
    };
    constexpr double SECONDS = 60.0;
    for (const Case& c : cases) {
        const Flow flow = run_flow(c.block, c.produce, c.consume, SECONDS);
        EXPECT_EQ(flow.target, 1920U) << c.name;
        EXPECT_EQ(flow.underruns, c.underruns) << c.name;
        if (c.trimmed) {
            EXPECT_EQ(flow.trims > 0, *c.trimmed) << c.name;
        }
        // Before the burst, and from 10 s after it to the end.
        for (std::size_t second = 30; second < flow.least_per_second.size(); ++second)
            EXPECT_LE(flow.least_per_second[second], flow.target + flow.band) << c.name << " at " << second;
        for (std::size_t second = 1; second < 20; ++second)
            EXPECT_LE(flow.least_per_second[second], flow.target + flow.band) << c.name << " at " << second;
    }
}

// The server stalls past its own buffer of 60 ms (23 blocks of 128, 6 of 480) and runs dry while
// the input goes on; then it asks for that whole buffer at once, and says it ran dry at once or a
// while later.  The queue answers the request from what it holds, and goes on from its target
// fill after it: no underrun, and no standing excess.
TEST(QueueFlow, AServerThatRanDryIsAnsweredFromTheQueue) {
    struct Case {
        std::string name;
        std::size_t block;
        std::size_t stall_ms;
        std::size_t buffer_blocks;
        std::size_t noted_ticks;  // after the request
    };
    const std::vector<Case> cases{
        {"100 ms at 480", 480, 100, 6, 0},
        {"100 ms at 480, told 40 ms later", 480, 100, 6, 4},
        {"300 ms at 480", 480, 300, 6, 0},
        {"100 ms at 128", 128, 100, 23, 0},
        {"100 ms at 128, told 40 ms later", 128, 100, 23, 15},
        {"70 ms at 128", 128, 70, 23, 0},
    };
    constexpr double SECONDS = 40.0;
    for (const Case& c : cases) {
        const std::size_t at = 20 * RATE / c.block;
        const std::size_t stall = c.stall_ms * RATE / 1000 / c.block;
        const Flow flow = run_flow(c.block, steady(), stalled(at, stall, c.buffer_blocks), SECONDS,
                                   at + stall + c.noted_ticks);
        EXPECT_EQ(flow.underruns, 0U) << c.name;
        EXPECT_GE(flow.cuts, 1U) << c.name;
        EXPECT_EQ(flow.target, 1920U) << c.name;
        for (std::size_t second = 22; second < flow.least_per_second.size(); ++second)
            EXPECT_LE(flow.least_per_second[second], flow.target + flow.band) << c.name << " at " << second;
    }
}

TEST(QueueFlow, ARequestIsAnsweredOnTopOfTheTargetFill) {
    struct Case {
        std::size_t frames;
        std::size_t asked;
        std::size_t fill;
    };
    const std::vector<Case> cases{
        {480, 480, 1920},   // one block at a time: the target alone
        {480, 2880, 4320},  // a whole buffer of 60 ms after the server ran dry
        {480, 960, 2400},   // the request's last but one block
        {128, 2944, 4736},  // 23 blocks of 128
        {480, 0, 1920},     // a request smaller than the block counts as the block
        {480, 100, 1920},
    };
    for (const Case& c : cases)
        EXPECT_EQ(desktop::request_fill(1920, c.frames, c.asked), c.fill) << c.frames << " of " << c.asked;
}

TEST(QueueFlow, TrimCutsOnlyAStandingExcessAndLeavesTheTarget) {
    struct Case {
        std::size_t least;  // least fill over the window
        std::size_t fill;   // fill at the window's end
        std::size_t cut;
    };
    // Target 1920, margin 960.
    const std::vector<Case> cases{
        {1920, 2400, 0}, {2880, 3000, 0}, {2881, 3000, 961}, {6000, 6500, 4080}, {0, 500, 0},
    };
    for (const Case& c : cases) {
        desktop::Queue queue = desktop::Queue::for_rate(RATE);
        queue.primed = true;
        queue.frames.push(std::vector<desktop::Frame>(c.least));
        // A window of pulls short by one block leaves everything as it is.
        EXPECT_EQ(desktop::trim_standing(queue, 99 * 1920, 960), 0U) << c.least;
        queue.frames.push(std::vector<desktop::Frame>(c.fill - c.least));
        EXPECT_EQ(desktop::trim_standing(queue, 1920, 960), c.cut) << c.least;
        EXPECT_EQ(queue.frames.size(), c.fill - c.cut) << c.least;
        // The window starts again after each look.
        EXPECT_EQ(desktop::trim_standing(queue, 1920, 960), 0U) << c.least;
    }
}

}  // namespace
