// Held datagrams against a real loopback socket: all of them, in order, the refused one left out.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "rtpmidi/send_queue.h"
#include "rtpmidi/udp_socket.h"
#include "udp_probe.h"

namespace rtpmidi::test {
namespace {

using namespace std::chrono_literals;

struct Case {
    const char* name;
    std::size_t datagrams;
    std::vector<std::size_t> refused;  // sent to port 0, which the kernel refuses
};

TEST(SendQueue, EveryDatagramLeavesInOrderAndARefusedOneCostsOnlyItself) {
    const std::vector<Case> cases{
        {"a few", 5, {}},
        {"more than one round of the call", 200, {}},
        {"the first refused", 4, {0}},
        {"one refused in the middle", 5, {2}},
        {"the last of a round refused", 130, {63, 127}},
        {"all refused", 3, {0, 1, 2}},
    };
    UdpSocket sender;
    ASSERT_TRUE(sender.begin(0, kLoopback));
    UdpProbe probe;
    ASSERT_TRUE(probe.bound());
    SendQueue queue;
    for (const auto& c : cases) {
        std::vector<std::string> expected;
        for (std::size_t n = 0; n < c.datagrams; ++n) {
            const bool refused = std::find(c.refused.begin(), c.refused.end(), n) != c.refused.end();
            const std::string text = std::string(c.name) + " " + std::to_string(n);
            queue.add({kLoopback, refused ? std::uint16_t{0} : probe.port()},
                      {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
            if (!refused)
                expected.push_back(text);
        }
        EXPECT_EQ(queue.size(), c.datagrams) << c.name;
        queue.send_all(sender.descriptor());
        EXPECT_TRUE(queue.empty()) << c.name;
        std::vector<std::string> arrived;
        for (const auto& d : probe.collect(50ms, nullptr)) {
            arrived.emplace_back(d.bytes.begin(), d.bytes.end());
            EXPECT_EQ(d.from_port, sender.local_port()) << c.name;
        }
        EXPECT_EQ(arrived, expected) << c.name;
    }
}

}  // namespace
}  // namespace rtpmidi::test
