#include "bridge/event_batch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using bridge::EventClock;

TEST(EventBatch, DeliveryWaitsForTheRestOfTheFrameSinceTheLastHandOver) {
    const EventClock::time_point now = EventClock::now();
    struct Case {
        const char* name;
        EventClock::duration since_last;
        EventClock::duration wait;
    };
    for (const Case& c : {
             Case{"a frame back: at once", 16ms, 0ms},
             Case{"long ago: at once", 10s, 0ms},
             Case{"just now: a whole frame", 0ms, 16ms},
             Case{"a quarter back: the rest", 4ms, 12ms},
         }) {
        EXPECT_EQ(bridge::delivery_delay(now, now - c.since_last, 16ms), c.wait) << c.name;
    }
    EXPECT_EQ(bridge::delivery_delay(now, EventClock::time_point{}, 16ms), 0ms) << "never handed over";
}

TEST(EventBatch, FrameFollowsTheDisplaysRefreshRate) {
    struct Case {
        int millihertz;
        EventClock::duration frame;
    };
    for (const Case& c : {
             Case{60'000, 16666us},
             Case{144'000, 6944us},
             Case{59'940, 16683us},
             Case{0, bridge::DEFAULT_FRAME},
             Case{-1, bridge::DEFAULT_FRAME},
             Case{9'999, bridge::DEFAULT_FRAME},
             Case{2'000'000, bridge::DEFAULT_FRAME},
         }) {
        EXPECT_EQ(bridge::frame_of_refresh_rate(c.millihertz), c.frame) << c.millihertz;
    }
}

TEST(EventBatch, OnlyTheFirstEventOfABatchArmsADelivery) {
    bridge::EventBatch batch;
    batch.set_frame(50ms);
    const auto first = batch.add("mcu:event", "1");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, 0ms) << "a lone event goes at once";
    EXPECT_FALSE(batch.add("dhd:event", "2").has_value());
    EXPECT_FALSE(batch.add("mcu:event", "3").has_value());
    const auto taken = batch.take();
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[1].name, "dhd:event");
    EXPECT_EQ(taken[2].payload, "3");
    // The next batch opens right after a hand-over: it waits for the rest of the frame.
    const auto next = batch.add("mcu:event", "4");
    ASSERT_TRUE(next.has_value());
    EXPECT_GT(*next, 40ms);
    EXPECT_LE(*next, 50ms);
    EXPECT_TRUE(batch.take().size() == 1 && batch.take().empty());
}

TEST(EventBatch, AnAnswerTakesOnlyTheEventsEmittedBeforeIt) {
    bridge::EventBatch batch;
    (void)batch.add("dhd:event", "before 1");
    (void)batch.add("dhd:event", "before 2");
    const std::uint64_t answer = batch.mark();
    (void)batch.add("dhd:event", "after");
    const auto before = batch.take_until(answer);
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(before[0].payload, "before 1");
    EXPECT_EQ(before[1].payload, "before 2");
    EXPECT_TRUE(batch.take_until(answer).empty()) << "taken once";
    EXPECT_FALSE(batch.add("dhd:event", "later").has_value()) << "the armed delivery takes the rest";
    const auto rest = batch.take();
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].payload, "after");
    EXPECT_TRUE(batch.take_until(answer).empty()) << "a mark the delivery overtook";
}

// A burst from several threads at once, taken by a delivery thread as it comes and by answers in
// between: every event arrives exactly once, and each thread's events in the order it emitted them.
TEST(EventBatch, ABurstFromManyThreadsArrivesWholeAndInOrder) {
    constexpr int THREADS = 4;
    constexpr int EACH = 20'000;
    const char* names[] = {"dhd:event", "mcu:event", "desktop:event", "ember:event"};
    bridge::EventBatch batch;
    batch.set_frame(0ms);
    std::atomic<int> running{THREADS};
    std::vector<std::thread> emitters;
    for (int t = 0; t < THREADS; ++t) {
        emitters.emplace_back([&, t] {
            for (int n = 0; n < EACH; ++n)
                (void)batch.add(names[(t + n) % 4], std::to_string(t) + ":" + std::to_string(n));
            --running;
        });
    }
    std::vector<bridge::PageEvent> arrived;
    for (int round = 0; running > 0 || round < 2; ++round) {
        auto part = round % 3 == 0 ? batch.take_until(batch.mark()) : batch.take();
        arrived.insert(arrived.end(), part.begin(), part.end());
    }
    for (auto& emitter : emitters)
        emitter.join();
    auto rest = batch.take();
    arrived.insert(arrived.end(), rest.begin(), rest.end());

    ASSERT_EQ(arrived.size(), static_cast<std::size_t>(THREADS * EACH));
    std::map<int, int> next;
    for (const bridge::PageEvent& event : arrived) {
        const auto colon = event.payload.find(':');
        const int thread = std::stoi(event.payload.substr(0, colon));
        const int n = std::stoi(event.payload.substr(colon + 1));
        ASSERT_EQ(n, next[thread]) << "thread " << thread;
        ASSERT_EQ(event.name, names[(thread + n) % 4]);
        ++next[thread];
    }
}

TEST(EventBatch, BatchTextIsAJsonArrayOfNameAndPayloadPairs) {
    struct Case {
        const char* name;
        std::string payload;
        std::string read_back;
    };
    const std::vector<Case> cases = {
        {"plain", R"({"type":"midi","coreId":"m1","bytes":[208,7]})",
         R"({"type":"midi","coreId":"m1","bytes":[208,7]})"},
        {"quotes, backslashes and control bytes", "a\"b\\c\n\t\x01", "a\"b\\c\n\t\x01"},
        {"line and paragraph separators", "\u2028\u2029", "\u2028\u2029"},
        {"bytes that are no UTF-8", "ok\xff", "ok\xef\xbf\xbd"},
        {"empty", "", ""},
    };
    std::vector<bridge::PageEvent> events;
    for (const Case& c : cases)
        events.push_back({"dhd:event", c.payload});
    const auto parsed = nlohmann::json::parse(bridge::batch_json(events));
    ASSERT_TRUE(parsed.is_array());
    ASSERT_EQ(parsed.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(parsed[i], nlohmann::json::array({"dhd:event", cases[i].read_back})) << cases[i].name;
    }
    EXPECT_EQ(bridge::batch_json({}), "[]");
}

}  // namespace
