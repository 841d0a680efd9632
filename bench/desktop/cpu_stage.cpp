#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "stages.h"
#include "tone_check.h"

namespace desktop_bench {

namespace {

using namespace std::chrono_literals;

// Adds the counts of one stretch to those of the stretches before, stream by stream.
void add(desktop::StreamCounts& total, const desktop::StreamCounts& more) {
    if (total.streams.empty()) {
        total = more;
        return;
    }
    for (std::size_t i = 0; i < total.streams.size() && i < more.streams.size(); ++i) {
        total.streams[i].underruns += more.streams[i].underruns;
        total.streams[i].overruns += more.streams[i].overruns;
    }
}

// CPU of a client and of the server over one window of `seconds`, in % of a core.
struct Shares {
    double client = 0.0;
    double server = 0.0;
};

Shares measure(double seconds, const std::function<double()>& client_seconds, pid_t server) {
    const auto start = std::chrono::steady_clock::now();
    const double client_start = client_seconds();
    const double server_start = bench::process_cpu_seconds(server);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {100.0 * (client_seconds() - client_start) / wall,
            100.0 * (bench::process_cpu_seconds(server) - server_start) / wall};
}

// The floor client, built beside this program.
std::string floor_client() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "desktop_floor_client").string();
}

}  // namespace

// The mixer's windows alternate with the floor client's, each after its client has settled, so
// that both clients and the server in each kind of window share the run's conditions.
void cpu_stage(const Settings& settings) {
    constexpr int SOURCES = 24;
    std::string script =
        "load-module module-null-sink sink_name=pgm_out rate=48000 "
        "sink_properties=device.description=PGM_Out\n";
    std::vector<std::string> floor_arguments{"pgm_out"};
    for (int i = 0; i < SOURCES; ++i) {
        script += "load-module module-sine-source source_name=sine_" + std::to_string(i) +
                  " frequency=" + std::to_string(220 + 37 * i) +
                  " rate=48000 source_properties=device.description=Sine_" + std::to_string(i) + "\n";
        floor_arguments.push_back("sine_" + std::to_string(i));
    }
    script += "set-default-sink pgm_out\n";
    const bench::PulseServer server(script);

    constexpr int WINDOWS = 5;
    constexpr auto SETTLE = 3s;
    const double window = settings.cpu_seconds / WINDOWS;
    std::size_t strips = 0;
    desktop::StreamCounts counted;
    std::vector<double> mixer;
    std::vector<double> server_mixer;
    std::vector<double> floor;
    std::vector<double> server_floor;
    for (int i = 0; i < WINDOWS; ++i) {
        const json state = start_mixer({"PGM_Out", "", false, 0});
        strips = state["faders"].size() - 1;
        std::this_thread::sleep_for(SETTLE);
        const desktop::StreamCounts before = desktop::stream_counts();
        const Shares with_mixer = measure(window, bench::own_cpu_seconds, server.pid());
        add(counted, difference(before, desktop::stream_counts()));
        desktop::disconnect("bench");
        mixer.push_back(with_mixer.client);
        server_mixer.push_back(with_mixer.server);

        bench::Child client(floor_client(), floor_arguments);
        std::this_thread::sleep_for(SETTLE);
        if (!client.running())
            throw std::runtime_error("the floor client ended early");
        const pid_t pid = client.pid();
        const Shares with_floor = measure(
            window, [pid] { return bench::process_cpu_seconds(pid); }, server.pid());
        if (!client.running())
            throw std::runtime_error("the floor client ended early");
        floor.push_back(with_floor.client);
        server_floor.push_back(with_floor.server);
    }

    std::printf(
        "cpu: %zu strips at 48 kHz, all ON into PGM_Out; %d windows of %.1f s, medians; each window of the "
        "mixer followed by one of the floor client (the same %d streams, summed, nothing else)\n",
        strips, WINDOWS, window, SOURCES + 1);
    std::printf("  this process (the mixer)   %6.2f %% of a core\n", median(mixer));
    std::printf("  PulseAudio (anchor)        %6.2f %% of a core\n", median(server_mixer));
    std::printf("  ratio mixer / PulseAudio   %6.2f\n", median(mixer) / median(server_mixer));
    std::printf("  floor client               %6.2f %% of a core\n", median(floor));
    std::printf("  PulseAudio with the floor  %6.2f %% of a core\n", median(server_floor));
    std::printf("  ratio mixer / floor        %6.2f\n", median(mixer) / median(floor));
    std::printf("  ratio floor / PulseAudio   %6.2f\n", median(floor) / median(server_floor));
    print_counts(counted);
}

}  // namespace desktop_bench
