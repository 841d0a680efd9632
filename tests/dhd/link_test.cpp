/*
 * Drives the link between callers that push texts and the session that takes them, and the
 * registry that files one current link under each id. A pushed text waits in a bounded queue and
 * wakes the session; stop ends both directions, and report runs a callback only while the link is
 * not stopped. The registry tests then follow one id through being replaced, looked up and
 * removed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "dhd/registry.h"
#include "dhd/session_link.h"

namespace dhd {
namespace {

TEST(DhdLink, TextsLeaveInOrderAndEachWakesTheSession) {
    SessionLink link;
    int wakes = 0;
    // The handler runs inside push itself: the count is read right after the two pushes, with
    // nothing to wait for.
    link.on_wake([&] { ++wakes; });
    EXPECT_TRUE(link.push("one"));
    EXPECT_TRUE(link.push("two"));
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(link.take(), "one");
    EXPECT_EQ(link.take(), "two");
    EXPECT_EQ(link.take(), std::nullopt);
}

TEST(DhdLink, TheQueueIsBoundedInTextsAndBytes) {
    SessionLink by_count;
    for (std::size_t i = 0; i < SessionLink::MAX_TEXTS; ++i)
        ASSERT_TRUE(by_count.push("x"));
    EXPECT_FALSE(by_count.push("x")) << "a peer that takes nothing does not make the queue grow";
    ASSERT_TRUE(by_count.take().has_value());
    EXPECT_TRUE(by_count.push("x")) << "room again once the session has taken one";

    SessionLink by_bytes;
    // Two halves fill the queue to exactly MAX_BYTES, so the limit itself is still allowed and a
    // single byte more is refused.
    const std::string half(SessionLink::MAX_BYTES / 2, 'a');
    EXPECT_TRUE(by_bytes.push(half));
    EXPECT_TRUE(by_bytes.push(half));
    EXPECT_FALSE(by_bytes.push("b"));
}

TEST(DhdLink, AStoppedOrFinishedLinkTakesNothingAndReportsNothing) {
    SessionLink stopped;
    // Pushed before a wake handler is set, so the one wake counted below can only come from stop.
    ASSERT_TRUE(stopped.push("queued"));
    int wakes = 0;
    stopped.on_wake([&] { ++wakes; });
    stopped.stop();
    EXPECT_EQ(wakes, 1) << "the stop wakes the session";
    EXPECT_TRUE(stopped.stop_requested());
    EXPECT_EQ(stopped.take(), std::nullopt);
    EXPECT_FALSE(stopped.push("late"));
    bool ran = false;
    EXPECT_FALSE(stopped.report([&] { ran = true; }));
    EXPECT_FALSE(ran);

    SessionLink finished;
    // This link shares the counter with the one above, so it must still read 1 at the end.
    finished.on_wake([&] { ++wakes; });
    finished.close_receiver();
    EXPECT_FALSE(finished.push("late"));
    finished.stop();
    EXPECT_EQ(wakes, 1) << "a finished session is never woken";
}

// stop() waits for a report in progress, so nothing is reported once it has returned.
TEST(DhdLink, StopWaitsForAReportInProgress) {
    SessionLink link;
    std::atomic<bool> in_report{false};
    std::atomic<bool> report_done{false};
    std::thread session([&] {
        link.report([&] {
            in_report = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            report_done = true;
        });
    });
    // Without this wait stop could win the race, the report would be refused and report_done would
    // stay false.
    while (!in_report)
        std::this_thread::yield();
    link.stop();
    EXPECT_TRUE(report_done);
    session.join();
    EXPECT_FALSE(link.report([] {}));
}

TEST(DhdRegistry, OnlyTheCurrentSessionRemovesItsEntry) {
    SessionRegistry registry;
    auto first = std::make_shared<SessionLink>();
    auto second = std::make_shared<SessionLink>();
    EXPECT_EQ(registry.replace("a", first), nullptr);
    EXPECT_EQ(registry.replace("a", second), first);
    // Removal compares link pointers, so a replaced session that ends late cannot take out its
    // successor's entry.
    EXPECT_FALSE(registry.remove_if_current("a", first.get()));
    EXPECT_EQ(registry.find("a"), second);
    EXPECT_TRUE(registry.push("a", "text"));
    EXPECT_FALSE(registry.push("b", "text"));
    EXPECT_TRUE(registry.remove_if_current("a", second.get()));
    EXPECT_EQ(registry.find("a"), nullptr);
    EXPECT_FALSE(registry.remove_if_current("a", second.get()));
    EXPECT_EQ(registry.take("a"), nullptr);
}

}  // namespace
}  // namespace dhd
