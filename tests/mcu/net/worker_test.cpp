// The poll loop on real sockets (ports 5100 and up), in a private network namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "mcu/events.h"
#include "mcu/worker.h"
#include "recording_app.h"

namespace mcu {
namespace {

using namespace std::chrono_literals;

bool udp_port_free(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

TEST(McuWorkerLoop, ReportsRefusedConnectsAndStopsAtShutdown) {
    set_app(test::recorder());
    test::recorder()->clear();
    CommandQueue queue;
    Shutdown shutdown;
    auto confirmed = shutdown.reply.get_future();
    // One batch: everything is waiting before the worker takes it.
    ASSERT_TRUE(queue.push(Connect{"desktop-1", "127.0.0.1", std::string("Sur\0face", 8), 5004}).queued);
    ASSERT_TRUE(queue.push(Connect{"desktop-1", "studio-pc", "Surface", 5004}).queued);
    ASSERT_TRUE(queue.push(Connect{"dhd-2", "127.0.0.1", "Surface", 6000}).queued);
    ASSERT_TRUE(queue.push(Send{"dhd-2", {0x90, 0x68, 0x7F}}).queued);
    ASSERT_TRUE(queue.push(std::move(shutdown)).queued);
    ASSERT_TRUE(queue.push(Connect{"late", "127.0.0.1", std::string("\0", 1), 5004}).queued);

    std::thread worker([&queue] { run_worker(queue); });
    ASSERT_EQ(confirmed.wait_for(2s), std::future_status::ready);
    worker.join();

    EXPECT_EQ(test::recorder()->payloads(),
              (std::vector<std::string>{R"({"code":"bad-params","coreId":"desktop-1","type":"error"})",
                                        R"({"code":"bad-params","coreId":"desktop-1","type":"error"})"}));
    // The session of dhd-2 was made in slot 0 and ended by the shutdown.
    EXPECT_TRUE(udp_port_free(5100));
    EXPECT_TRUE(udp_port_free(5101));
}

TEST(McuWorkerLoop, CommandsQueuedWhileItRunsAreTakenUp) {
    set_app(test::recorder());
    test::recorder()->clear();
    CommandQueue queue;
    std::thread worker([&queue] { run_worker(queue); });
    ASSERT_TRUE(queue.push(Connect{"desktop-1", "127.0.0.1", "Surface", 6000}).queued);
    ASSERT_TRUE(queue.push(Connect{"desktop-1", "10.0.0.0.1", "Surface", 6000}).queued);
    EXPECT_EQ(test::recorder()->take("bad-params", 2000ms).value_or(""),
              R"({"code":"bad-params","coreId":"desktop-1","type":"error"})");
    EXPECT_FALSE(udp_port_free(5100));
    ASSERT_TRUE(queue.push(Disconnect{"desktop-1"}).queued);
    for (int waited = 0; waited < 2000 && !udp_port_free(5100); waited += 5)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(udp_port_free(5100));

    Shutdown shutdown;
    auto confirmed = shutdown.reply.get_future();
    ASSERT_TRUE(queue.push(std::move(shutdown)).queued);
    ASSERT_EQ(confirmed.wait_for(2s), std::future_status::ready);
    worker.join();
}

}  // namespace
}  // namespace mcu
