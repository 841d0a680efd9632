// What mcu_connect makes of the typed address: the host and port it queues, or its error text.
#include <gtest/gtest.h>

#include "mcu/address.h"
#include "mcu/command_queue.h"
#include "mcu/mcu.h"

namespace mcu {
namespace {

// One typed address and the host and port that must reach the command queue for it.
struct AddressCase {
    const char* addr;
    std::optional<McuAddress> queued;  // nothing: fails with "invalid port"
};

// Without a colon the whole text is the host and the port is 5004. Otherwise what follows the last
// colon must be a port from 1 to 65534, with one leading plus and leading zeros allowed. So
// "a:b:5007" gives host "a:b", while "[::1]" fails because "1]" is not a number.
TEST(McuConnect, SplitsTheAddressAtTheLastColon) {
    const AddressCase cases[] = {
        {"192.168.1.20", McuAddress{"192.168.1.20", 5004}},
        {"192.168.1.20:5006", McuAddress{"192.168.1.20", 5006}},
        {"192.168.1.20:+5006", McuAddress{"192.168.1.20", 5006}},
        {"192.168.1.20:005006", McuAddress{"192.168.1.20", 5006}},
        {"192.168.1.20:1", McuAddress{"192.168.1.20", 1}},
        {"192.168.1.20:65534", McuAddress{"192.168.1.20", 65534}},
        {":5004", McuAddress{"", 5004}},
        {"[::1]:5004", McuAddress{"[::1]", 5004}},
        {"a:b:5007", McuAddress{"a:b", 5007}},
        {"", McuAddress{"", 5004}},
        {"studio-pc", McuAddress{"studio-pc", 5004}},
        {"192.168.1.20:", std::nullopt},
        {"192.168.1.20:+", std::nullopt},
        {"192.168.1.20:-1", std::nullopt},
        {"192.168.1.20:++5006", std::nullopt},
        {"192.168.1.20: 5006", std::nullopt},
        {"192.168.1.20:5006 ", std::nullopt},
        {"192.168.1.20:65536", std::nullopt},
        {"192.168.1.20:99999999999999999999", std::nullopt},
        {"192.168.1.20:abc", std::nullopt},
        {"192.168.1.20:0x10", std::nullopt},
        // No peer listens on port 0, and 65535 has no data port above it.
        {"192.168.1.20:0", std::nullopt},
        {"192.168.1.20:+0", std::nullopt},
        {"192.168.1.20:65535", std::nullopt},
        {"[::1]", std::nullopt},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.addr);
        const auto error = mcu::connect("desktop-1", c.addr, "Surface");
        // Empties the queue shared by the process, so each case starts with nothing queued and
        // sees its own command alone.
        auto queued = command_queue().take_all();
        if (!c.queued) {
            EXPECT_EQ(error, std::optional<std::string>("invalid port"));
            EXPECT_TRUE(queued.empty());
            // A refused address has queued nothing, so there is no command to look at.
            continue;
        }
        EXPECT_EQ(error, std::nullopt);
        ASSERT_EQ(queued.size(), 1u);
        // The queue holds a variant of commands; get_if gives null for any other kind, which the
        // next line catches.
        const auto* connect = std::get_if<Connect>(&queued.front());
        ASSERT_NE(connect, nullptr);
        EXPECT_EQ(connect->id, "desktop-1");
        EXPECT_EQ(connect->name, "Surface");
        // The extra parentheses keep the macro from splitting its argument at the comma inside the
        // braces.
        EXPECT_EQ((McuAddress{connect->ip, connect->port}), *c.queued);
    }
}

}  // namespace
}  // namespace mcu
