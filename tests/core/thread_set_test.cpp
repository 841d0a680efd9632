/*
 * Exercises a set of named threads through real threads: waiting for them with a deadline, naming
 * them, and joining them when the set is destroyed. Promises and atomics carry the results out of
 * the thread bodies, which capture locals by reference and so must end before those locals do.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/thread_set.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ThreadSet, WaitsUntilEveryThreadHasEndedOrTheDeadline) {
    platform::ThreadSet threads;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> done{0};
    threads.start("quick", [&] { ++done; });
    threads.start("held", [&, released] {
        released.wait();
        ++done;
    });

    const auto asked = Clock::now();
    // Must come before release is set: the held thread cannot end, so the wait has to run its full
    // 100 ms.
    EXPECT_FALSE(threads.wait_until(asked + 100ms)) << "one thread still runs";
    EXPECT_GE(Clock::now() - asked, 100ms);
    EXPECT_EQ(done.load(), 1);

    release.set_value();
    EXPECT_TRUE(threads.wait_until(Clock::now() + 5s));
    EXPECT_EQ(done.load(), 2);
    EXPECT_TRUE(threads.wait_until(Clock::now())) << "an empty set has nothing to wait for";
}

TEST(ThreadSet, NamesEachThreadWithTheFirstFifteenBytes) {
    platform::ThreadSet threads;
    std::promise<std::string> seen;
    threads.start("dhd-ws-dhd-1700000000000", [&] {
        // Fifteen bytes and the terminator fill the 16 that Linux allows a thread name, so the
        // name is cut after "1700".
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        seen.set_value(name);
    });
    EXPECT_EQ(seen.get_future().get(), "dhd-ws-dhd-1700");
}

TEST(ThreadSet, GoingAwayJoinsTheThreadsStillRunning) {
    std::atomic<bool> finished{false};
    {
        platform::ThreadSet threads;
        threads.start("slow", [&] {
            std::this_thread::sleep_for(200ms);
            finished = true;
        });
    }
    // The sleep keeps the thread running when the inner block ends, so finished is true here only
    // if the destructor waited.
    EXPECT_TRUE(finished.load());
}

}  // namespace
