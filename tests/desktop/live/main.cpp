// The live tests run against the sound server their test entry names: with
// TAVILORNE_TEST_SERVER=pipewire the client, pactl and the probes go to the PipeWire pulse server
// of scripts/test-env.sh (TAVILORNE_PIPEWIRE_PULSE_SERVER); otherwise PULSE_SERVER stays as it is.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const char* server = std::getenv("TAVILORNE_TEST_SERVER");
    if (server != nullptr && std::string_view(server) == "pipewire") {
        const char* address = std::getenv("TAVILORNE_PIPEWIRE_PULSE_SERVER");
        if (address == nullptr) {
            std::fputs("TAVILORNE_PIPEWIRE_PULSE_SERVER is not set: run inside scripts/test-env.sh\n",
                       stderr);
            return 1;
        }
        setenv("PULSE_SERVER", address, 1);
    }
    return RUN_ALL_TESTS();
}
