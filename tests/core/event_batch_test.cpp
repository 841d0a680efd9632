/*
 * Exercises the queue that gathers events for the page and paces their delivery by the display
 * frame. add() returns a delay only when the caller has to schedule a delivery; take() empties the
 * queue, and take_until() empties it up to a mark so that an answer can follow the events before
 * it. After take_in_flight() no delivery is armed until landed(), and meanwhile only the latest
 * level of a meter is kept. The other tests cover the helpers that compute waits and frames,
 * recognise levels and write a batch as JSON.
 */
#include "bridge/event_batch.h"

#include "bridge/event_levels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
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
    // The wait is the frame less the time since the last hand-over and stops at zero: 16 ms - 4 ms
    // leaves 12 ms, while 16 ms - 10 s would be negative and gives 0.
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
    // A frame in microseconds is 1,000,000,000 divided by the rate in millihertz, rounded down:
    // 60,000 gives 16,666 and 59,940 gives 16,683. Zero, negative and implausible rates (9,999 is
    // just under 10 Hz, 2,000,000 is 2 kHz) fall back to the default frame.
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
    // A frame this long leaves slack for the test's own running time: the second batch must open
    // less than 10 ms after the hand-over for the lower bound of 40 ms to hold.
    batch.set_frame(50ms);
    const auto first = batch.add("mcu:event", "1");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, 0ms) << "a lone event goes at once";
    // The delivery armed by the first event will carry these as well. A second delay here would
    // make the caller schedule a delivery that finds the queue empty.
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
    // && runs left to right, so the first take() gets event 4 and the second finds nothing: an
    // event is handed over once.
    EXPECT_TRUE(batch.take().size() == 1 && batch.take().empty());
}

TEST(EventBatch, AnAnswerTakesOnlyTheEventsEmittedBeforeIt) {
    bridge::EventBatch batch;
    (void)batch.add("dhd:event", "before 1");
    (void)batch.add("dhd:event", "before 2");
    // The mark fixes the answer's place in the queue. What is added later lies beyond it, even
    // when the answer is delivered after that.
    const std::uint64_t answer = batch.mark();
    (void)batch.add("dhd:event", "after");
    const auto before = batch.take_until(answer);
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(before[0].payload, "before 1");
    EXPECT_EQ(before[1].payload, "before 2");
    EXPECT_TRUE(batch.take_until(answer).empty()) << "taken once";
    // take_until() emptied the front of the queue but left the delivery armed by "before 1"
    // standing, so this event must not arm another.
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
        // t is captured by value because the loop changes it while the thread runs. The batch, the
        // names and the counter are shared by reference and outlive the threads, which are joined
        // below.
        emitters.emplace_back([&, t] {
            for (int n = 0; n < EACH; ++n)
                (void)batch.add(names[(t + n) % 4], std::to_string(t) + ":" + std::to_string(n));
            --running;
        });
    }
    std::vector<bridge::PageEvent> arrived;
    // Every third round takes up to a fresh mark, as an answer does, and the others take
    // everything, as a delivery does. The minimum of two rounds makes both ways run even if the
    // emitters are done before the loop starts.
    for (int round = 0; running > 0 || round < 2; ++round) {
        auto part = round % 3 == 0 ? batch.take_until(batch.mark()) : batch.take();
        arrived.insert(arrived.end(), part.begin(), part.end());
    }
    for (auto& emitter : emitters)
        emitter.join();
    // Events added between the last round and the check of the counter are still queued. After the
    // joins nobody adds any more, so this take is final.
    auto rest = batch.take();
    arrived.insert(arrived.end(), rest.begin(), rest.end());

    ASSERT_EQ(arrived.size(), static_cast<std::size_t>(THREADS * EACH));
    // Holds the number due next from each thread; a thread not met yet starts at 0. With the total
    // already checked, seeing 0, 1, 2 and so on per thread rules out loss, doubles and reordering.
    // The name follows from the payload by the emitter's own formula: "1:6" belongs to names[(1 +
    // 6) % 4], which is "ember:event".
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

// dump() writes the keys in sorted order, so equal content gives equal text and the tests can
// compare payloads as plain strings.
std::string mcu_midi(const char* core, std::initializer_list<int> bytes) {
    return nlohmann::json({{"bytes", bytes}, {"coreId", core}, {"type", "midi"}}).dump();
}
// The message is put in as a string, not as an object: it is JSON within JSON, and reaching the
// meters takes a second parse.
std::string dhd_text(const char* core, const nlohmann::json& message) {
    return nlohmann::json({{"coreId", core}, {"text", message.dump()}, {"type", "message"}}).dump();
}
// Builds an update with nothing but meters in it. The set of faders, not the level, tells one
// push's meter from another's.
nlohmann::json meters_push(std::initializer_list<const char*> faders, double level) {
    nlohmann::json payload = nlohmann::json::object();
    for (const char* fader : faders)
        payload[fader] = {{"meter", {{"_input", {level, level}}}}};
    return {{"method", "update"}, {"payload", payload}};
}
std::string desktop_levels(const char* core, std::size_t strips, double level) {
    return nlohmann::json({{"coreId", core},
                           {"levels", std::vector<std::vector<double>>(strips, {level, level})},
                           {"type", "levels"}})
        .dump();
}

// Which events are levels of one meter: a level stands for an older one only where the page shows
// nothing of the older one after it.
TEST(EventLevels, ALevelIsKnownByItsMeterAndAnythingElseIsNone) {
    struct Case {
        const char* name;
        const char* event;
        std::string payload;
        std::optional<std::string> same_meter_as;  // a payload of the same meter, or none: no level
    };
    // The second MCU byte holds the strip in its high half and the step in its low half: 0x37 and
    // 0x3C are steps 7 and 12 of strip 3. Steps 0x3E and 0x3F switch the overload lamp, and
    // folding them away would leave it in the wrong state. A DHD push counts as a level only if it
    // carries meters and nothing else, so a fader value or a msgID makes it an ordinary event.
    const std::vector<Case> cases = {
        {"MCU meter step", "mcu:event", mcu_midi("m1", {0xD0, 0x37}), mcu_midi("m1", {0xD0, 0x3C})},
        {"MCU meter step 0", "mcu:event", mcu_midi("m1", {0xD0, 0x70}), mcu_midi("m1", {0xD0, 0x7A})},
        {"MCU overload lamp", "mcu:event", mcu_midi("m1", {0xD0, 0x3E}), std::nullopt},
        {"MCU overload cleared", "mcu:event", mcu_midi("m1", {0xD0, 0x3F}), std::nullopt},
        {"MCU fader", "mcu:event", mcu_midi("m1", {0xE0, 0x00, 0x40}), std::nullopt},
        {"MCU message of three bytes", "mcu:event", mcu_midi("m1", {0xD0, 0x37, 0x01}), std::nullopt},
        {"MCU connected", "mcu:event", R"({"coreId":"m1","peer":"W","type":"connected"})", std::nullopt},
        {"DHD meters only", "dhd:event", dhd_text("d1", meters_push({"0", "1"}, -20)),
         dhd_text("d1", meters_push({"0", "1"}, -3))},
        {"DHD meters and a fader", "dhd:event",
         dhd_text("d1",
                  nlohmann::json::parse(
                      R"({"method":"update","payload":{"0":{"fader":0.5,"meter":{"_input":[-1,-1]}}}})")),
         std::nullopt},
        {"DHD reply with meters", "dhd:event",
         dhd_text("d1", nlohmann::json::parse(
                            R"({"msgID":3,"method":"update","payload":{"0":{"meter":{"_input":[-1,-1]}}}})")),
         std::nullopt},
        {"DHD text that is no JSON", "dhd:event", R"({"coreId":"d1","text":"{","type":"message"})",
         std::nullopt},
        {"DHD connected", "dhd:event", R"({"coreId":"d1","type":"connected"})", std::nullopt},
        {"Desktop levels", "desktop:event", desktop_levels("k1", 3, -10), desktop_levels("k1", 3, -50)},
        {"Desktop state", "desktop:event", R"({"coreId":"k1","connected":false,"type":"state"})",
         std::nullopt},
        {"another event", "ember:event", desktop_levels("k1", 3, -10), std::nullopt},
        {"payload that is no JSON", "mcu:event", "{\"coreId\":", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto meter = bridge::level_meter(c.event, c.payload);
        EXPECT_EQ(meter.has_value(), c.same_meter_as.has_value()) << c.name;
        // Comparing only when both sides exist keeps a failed case from dereferencing an empty
        // optional, so the rest of the table still runs.
        if (meter && c.same_meter_as) {
            EXPECT_EQ(meter, bridge::level_meter(c.event, *c.same_meter_as)) << c.name;
        }
    }

    // Levels of other meters are no stand-ins for each other.
    const std::vector<std::pair<const char*, std::string>> distinct = {
        {"mcu:event", mcu_midi("m1", {0xD0, 0x37})},
        {"mcu:event", mcu_midi("m1", {0xD0, 0x47})},
        {"mcu:event", mcu_midi("m2", {0xD0, 0x37})},
        {"dhd:event", dhd_text("d1", meters_push({"0", "1"}, -20))},
        {"dhd:event", dhd_text("d1", meters_push({"0"}, -20))},
        {"dhd:event", dhd_text("d2", meters_push({"0", "1"}, -20))},
        {"desktop:event", desktop_levels("k1", 3, -10)},
        {"desktop:event", desktop_levels("k1", 4, -10)},
        {"desktop:event", desktop_levels("m1", 3, -10)},
    };
    // The payloads differ in strip (0x37 and 0x47 share only the step), core, faders, strip count
    // or event. Two equal keys would make the set smaller than the table, and a payload not seen
    // as a level would put the empty string into it.
    std::set<std::string> meters;
    for (const auto& [event, payload] : distinct)
        meters.insert(bridge::level_meter(event, payload).value_or(""));
    EXPECT_EQ(meters.size(), distinct.size());
    EXPECT_FALSE(meters.contains(""));
}

// A page that takes no batch: one is in flight, the rest gather; each meter's latest level stays
// where it came, every other event stays in its order, and the next batch goes once the first has
// landed.
TEST(EventBatch, BehindABatchInFlightLevelsFoldAndEverythingElseWaitsInOrder) {
    bridge::EventBatch batch;
    batch.set_frame(0ms);
    ASSERT_TRUE(batch.add("mcu:event", mcu_midi("m1", {0xD0, 0x01})).has_value());
    // This hand-over starts the flight: until landed() is called, add() arms nothing and a new
    // level replaces the waiting one of its meter.
    ASSERT_EQ(batch.take_in_flight().size(), 1u);

    std::vector<std::string> expected;
    // n % 8 is the strip and n % 13 the step, which stays at 12 or below and so never hits the
    // overload codes. Of all these MCU levels only the last one of each strip may survive.
    for (int n = 0; n < 10'000; ++n) {
        EXPECT_FALSE(batch.add("mcu:event", mcu_midi("m1", {0xD0, (n % 8) << 4 | n % 13})).has_value())
            << "nothing is armed while a batch is in flight";
        (void)batch.add("dhd:event", dhd_text("d1", meters_push({"0", "1"}, -n / 100.0)));
        if (n % 1000 == 0) {
            // Ten of the rounds add a message that is no level. Its seventh byte runs from 0 to 9,
            // so a lost or swapped one shows.
            const std::string lcd = mcu_midi("m1", {0xF0, 0, 0, 0x66, 0x14, 0x12, n / 1000, 0xF7});
            (void)batch.add("mcu:event", lcd);
            expected.push_back(lcd);
        }
    }
    const std::uint64_t answer = batch.mark();
    // Same core and faders as the pushes in the loop, hence the same meter: it replaces the last
    // of them although that one lies before the mark. This is why the answer below gets ten
    // messages and eight MCU levels, but no DHD push.
    const std::string late = dhd_text("d1", meters_push({"0", "1"}, -99));
    (void)batch.add("dhd:event", late);

    // An answer takes what came before it: the levels that a later one has not replaced yet.
    const auto before = batch.take_until(answer);
    std::vector<std::string> kept;
    for (const auto& event : before) {
        if (!bridge::level_meter(event.name, event.payload))
            kept.push_back(event.payload);
    }
    EXPECT_EQ(kept, expected);
    EXPECT_EQ(before.size(), expected.size() + 8) << "the latest step of each MCU strip";
    // The last round is n = 9999, which is strip 7 and step 2, so the byte is 0x72.
    EXPECT_EQ(before.back().payload, mcu_midi("m1", {0xD0, 7 << 4 | 9999 % 13}));

    // landed() arms like add() does: it returns a delay when events are waiting, and the caller
    // then owes exactly one delivery for them.
    const auto next = batch.landed();
    ASSERT_TRUE(next.has_value()) << "the rest waits for a delivery";
    EXPECT_FALSE(batch.landed().has_value()) << "armed once";
    const auto rest = batch.take_in_flight();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].payload, late);

    // Landed with nothing waiting: the next event arms at once, as before any flight.
    EXPECT_FALSE(batch.landed().has_value());
    EXPECT_TRUE(batch.add("mcu:event", mcu_midi("m1", {0xD0, 0x05})).has_value());
    EXPECT_EQ(batch.take().size(), 1u);
}

// Only behind a batch in flight do levels fold: a delivery that learns nothing of the page (the
// test bridge's) hands every level over.
TEST(EventBatch, WithNothingInFlightEveryLevelIsHandedOver) {
    bridge::EventBatch batch;
    for (int n = 0; n < 5; ++n)
        (void)batch.add("mcu:event", mcu_midi("m1", {0xD0, n}));
    EXPECT_EQ(batch.take().size(), 5u);
    (void)batch.add("mcu:event", mcu_midi("m1", {0xD0, 1}));
    ASSERT_EQ(batch.take_in_flight().size(), 1u);
    (void)batch.add("mcu:event", mcu_midi("m1", {0xD0, 2}));
    (void)batch.add("mcu:event", mcu_midi("m1", {0xD0, 3}));
    // Landing ends the folding but does not undo it: level 2 is already replaced by 3, whereas 4
    // now queues up behind 3.
    ASSERT_TRUE(batch.landed().has_value());
    (void)batch.add("mcu:event", mcu_midi("m1", {0xD0, 4}));
    const auto taken = batch.take();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].payload, mcu_midi("m1", {0xD0, 3}));
    EXPECT_EQ(taken[1].payload, mcu_midi("m1", {0xD0, 4}));
}

TEST(EventBatch, BatchTextIsAJsonArrayOfNameAndPayloadPairs) {
    struct Case {
        const char* name;
        std::string payload;
        std::string read_back;
    };
    // Payloads travel as JSON strings and must read back unchanged, except that the byte FF, which
    // is no UTF-8, returns as U+FFFD. All cases share one batch, so a bad payload must not spoil
    // its neighbours.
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
