/*
 * Checks the serial number built from machine facts, and the readers that supply those facts. The
 * serial is a fixed prefix plus a shortened SHA-256 of processor, machine id and MAC address, so
 * it must come out the same across threads and processes. The readers are tested on made-up text
 * and directories, so their results do not depend on the machine running the test.
 */
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "platform/machine_facts.h"
#include "services/digest.h"
#include "services/machine_serial.h"
#include "support.h"

namespace {

TEST(MachineSerial, FingerprintIsTheFirst24DigitsOfTheJoinedFacts) {
    // Empty facts still leave their two separators, so the hashed text is "||" and not an empty
    // string.
    EXPECT_EQ(services::fingerprint("", "", ""), services::sha256_hex("||").substr(0, 24));
    EXPECT_EQ(services::fingerprint("cpu", "id", "AA:BB"),
              services::sha256_hex("cpu|id|AA:BB").substr(0, 24));
    EXPECT_NE(services::fingerprint("cpu", "id", "AA:BB"), services::fingerprint("cpu", "id", "AA:BC"));
    // The joined texts are "a|b||" and "a|b|", which differ in the number of separators.
    EXPECT_NE(services::fingerprint("a|b", "", ""), services::fingerprint("a", "b", ""))
        << "order and place count";
}

TEST(MachineSerial, FormatAndStability) {
    const std::string serial = services::machine_serial();
    EXPECT_TRUE(std::regex_match(serial, std::regex("^SURF[0-9a-f]{24}$"))) << serial;
    const platform::MachineFacts facts = platform::read_machine_facts();
    EXPECT_EQ(serial, "SURF" + services::fingerprint(facts.processor, facts.machine_id, facts.mac));
    std::vector<std::future<std::string>> callers;
    // The async policy forces separate threads, so eight calls can overlap; they must agree with
    // the serial read before.
    for (int i = 0; i < 8; ++i)
        callers.push_back(std::async(std::launch::async, services::machine_serial));
    for (auto& caller : callers)
        EXPECT_EQ(caller.get(), serial);
}

// A separate program prints the serial, which shows that the value does not depend on state held
// inside one process.
TEST(MachineSerial, SameInAnotherRun) {
    services_test::TempDir dir;
    const std::string out = dir.path() + "/serial";
    ASSERT_EQ(
        services_test::run({"sh", "-c", std::string("'") + SERVICES_SERIAL_PRINTER + "' > '" + out + "'"}),
        0);
    EXPECT_EQ(services_test::read_file(out), services::machine_serial() + "\n");
}

TEST(MachineFacts, ProcessorModelIsTheFirstModelName) {
    // The outer spaces are trimmed, the double space inside stays, and the second entry is
    // ignored.
    EXPECT_EQ(platform::processor_model(
                  "processor\t: 0\nmodel name\t: Intel(R) Xeon(R)  CPU \nmodel name\t: other\n"),
              "Intel(R) Xeon(R)  CPU");
    EXPECT_EQ(platform::processor_model("processor : 0\nmodel : 167\n"), "");
    EXPECT_EQ(platform::processor_model("model name:x"), "x");
    EXPECT_EQ(platform::processor_model(""), "");
}

TEST(MachineFacts, MacOfTheFirstPhysicalInterface) {
    services_test::TempDir net;
    // Lays out one network interface as a directory. A device entry below it is what marks the
    // interface as physical, so lo and br0 are passed over.
    const auto interface = [&](const std::string& name, const std::string& address, bool device) {
        services_test::write_file(net.path() + "/" + name + "/address", address + "\n");
        if (device)
            services_test::write_file(net.path() + "/" + name + "/device/uevent", "");
    };
    EXPECT_EQ(platform::first_physical_mac(net.path()), "");
    interface("lo", "00:00:00:00:00:00", false);
    interface("br0", "aa:aa:aa:aa:aa:aa", false);
    interface("wlan0", "02:00:00:00:00:09", true);
    EXPECT_EQ(platform::first_physical_mac(net.path()), "02:00:00:00:00:09");
    interface("eth1", "52:54:00:ab:cd:ef", true);
    interface("eth0", "00:00:00:00:00:00", true);
    // eth1 wins although it was created after wlan0, so the order is by name. eth0 would come
    // first, but its all-zero address is skipped. The result is in upper case.
    EXPECT_EQ(platform::first_physical_mac(net.path()), "52:54:00:AB:CD:EF");
    EXPECT_EQ(platform::first_physical_mac(net.path() + "/missing"), "");
}

}  // namespace
