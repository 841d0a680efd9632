// The command queue with nobody taking from it, as with a stalled worker.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <thread>
#include <vector>

#include "mcu/command_queue.h"
#include "mcu/mcu.h"

namespace mcu {
namespace {

std::size_t count_of(const std::vector<McuCmd>& commands, std::size_t index) {
    std::size_t n = 0;
    for (const McuCmd& c : commands)
        n += c.index() == index ? 1 : 0;
    return n;
}

TEST(McuQueue, AFullQueueRefusesConnectAndSendButNeverDisconnect) {
    for (std::size_t i = 0; i < CommandQueue::CAPACITY; ++i)
        ASSERT_EQ(mcu::send("desktop-1", {0x90, 0x68, 0x7F}), std::nullopt) << i;
    EXPECT_EQ(mcu::send("desktop-1", {0x90, 0x68, 0x00}), std::optional<std::string>("busy"));
    EXPECT_EQ(mcu::connect("desktop-1", "127.0.0.1:5004", "Surface"), std::optional<std::string>("busy"));
    // A bad port is still answered as such, not as "busy".
    EXPECT_EQ(mcu::connect("desktop-1", "127.0.0.1:x", "Surface"),
              std::optional<std::string>("invalid port"));
    mcu::disconnect("desktop-1");
    mcu::disconnect("dhd-1");

    const auto taken = command_queue().take_all();
    ASSERT_EQ(taken.size(), CommandQueue::CAPACITY + 2);
    EXPECT_EQ(count_of(taken, 2), CommandQueue::CAPACITY);  // Send
    EXPECT_EQ(count_of(taken, 0), 0u);                      // Connect
    EXPECT_EQ(std::get<Disconnect>(taken[CommandQueue::CAPACITY]).id, "desktop-1");
    EXPECT_EQ(std::get<Disconnect>(taken[CommandQueue::CAPACITY + 1]).id, "dhd-1");
    EXPECT_EQ(std::get<Send>(taken.front()).bytes, (std::vector<std::uint8_t>{0x90, 0x68, 0x7F}));

    // Taking everything makes room again.
    EXPECT_TRUE(command_queue().empty());
    EXPECT_EQ(mcu::connect("desktop-1", "127.0.0.1", "Surface"), std::nullopt);
    EXPECT_EQ(command_queue().take_all().size(), 1u);
}

// The worker keeps one vector from round to round: each round gives that round's commands alone, in
// order, and the bound counts only what waits again.
TEST(McuQueue, AKeptVectorTakesEachRoundAlone) {
    CommandQueue queue;
    std::vector<McuCmd> taken;
    const auto bytes_of = [](std::size_t round, std::size_t i) {
        return std::vector<std::uint8_t>{0xB0, static_cast<std::uint8_t>(round),
                                         static_cast<std::uint8_t>(i & 0x7F)};
    };
    const std::size_t counts[] = {2, CommandQueue::CAPACITY, 1};
    for (std::size_t round = 0; round < std::size(counts); ++round) {
        for (std::size_t i = 0; i < counts[round]; ++i)
            ASSERT_TRUE(queue.push(Send{"desktop-1", bytes_of(round, i)}).queued) << round << " " << i;
        EXPECT_EQ(queue.push(Send{"desktop-1", {0xF8}}).queued, counts[round] < CommandQueue::CAPACITY);
        queue.take_all(taken);
        EXPECT_TRUE(queue.empty());
        const std::size_t refused = counts[round] < CommandQueue::CAPACITY ? 0 : 1;
        ASSERT_EQ(taken.size(), counts[round] + 1 - refused) << "round " << round;
        for (std::size_t i = 0; i < counts[round]; ++i)
            EXPECT_EQ(std::get<Send>(taken[i]).bytes, bytes_of(round, i))
                << "round " << round << " command " << i;
    }
}

TEST(McuQueue, ACommandComesAloneAfterASpanWithoutCommands) {
    using namespace std::chrono_literals;
    const auto now = std::chrono::steady_clock::now();
    struct Case {
        const char* name;
        std::optional<std::chrono::steady_clock::time_point> previous_push;
        bool alone;
    };
    const Case cases[] = {
        {"the first command", std::nullopt, true},
        {"right after another", now - 20us, false},
        {"just inside the span", now - GATHER_SPAN + 1us, false},
        {"a span after the last", now - GATHER_SPAN, true},
        {"long after the last", now - 3s, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(comes_alone(now, c.previous_push), c.alone) << c.name;
}

bool raised(const CommandQueue& queue) {
    pollfd watched{queue.wake().descriptor(), POLLIN, 0};
    return ::poll(&watched, 1, 0) == 1;
}

// While the worker gathers, a command close behind another waits unannounced; one that comes alone
// wakes it, and one already queued keeps it from waiting at all.
TEST(McuQueue, WhileGatheringOnlyACommandThatComesAloneRaisesTheSignal) {
    CommandQueue queue;
    ASSERT_GE(queue.wake().descriptor(), 0);
    const Send fader{"desktop-1", {0xE0, 0x00, 0x40}};
    // On a busy machine the two pushes may lie a span apart: such a round proves nothing.
    bool close_behind = false;
    for (int round = 0; round < 100 && !close_behind; ++round) {
        const auto start = std::chrono::steady_clock::now();
        (void)queue.push(fader);
        (void)queue.take_all();
        ASSERT_TRUE(queue.begin_gathering());
        (void)queue.push(fader);
        close_behind = std::chrono::steady_clock::now() - start < GATHER_SPAN;
        if (close_behind) {
            EXPECT_FALSE(raised(queue));
        }
        queue.wake().clear();
        queue.end_gathering();
        (void)queue.take_all();
    }
    ASSERT_TRUE(close_behind);

    std::this_thread::sleep_for(GATHER_SPAN);
    ASSERT_TRUE(queue.begin_gathering());
    (void)queue.push(fader);
    EXPECT_TRUE(raised(queue));
    queue.wake().clear();
    queue.end_gathering();
    EXPECT_FALSE(queue.begin_gathering()) << "the lone command still waits";
    EXPECT_EQ(queue.take_all().size(), 1u);
    EXPECT_TRUE(queue.begin_gathering());
}

TEST(McuQueue, ShutdownIsQueuedWhateverTheLength) {
    CommandQueue queue;
    for (std::size_t i = 0; i < CommandQueue::CAPACITY; ++i)
        ASSERT_TRUE(queue.push(Connect{"desktop-1", "127.0.0.1", "Surface", 5004}).queued);
    const Admission refused = queue.push(Send{"desktop-1", {0xF8}});
    EXPECT_FALSE(refused.queued);
    EXPECT_EQ(refused.waiting, CommandQueue::CAPACITY);
    const Admission shutdown = queue.push(Shutdown{});
    EXPECT_TRUE(shutdown.queued);
    EXPECT_EQ(shutdown.waiting, CommandQueue::CAPACITY + 1);
    EXPECT_TRUE(std::holds_alternative<Shutdown>(queue.take_all().back()));
}

TEST(McuQueue, ShutdownWithoutAWorkerReturnsAtOnce) {
    const auto started = std::chrono::steady_clock::now();
    mcu::shutdown();
    mcu::shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
    EXPECT_TRUE(command_queue().empty());
}

}  // namespace
}  // namespace mcu
