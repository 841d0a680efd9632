#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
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

constexpr int SOURCES = 24;
// Loopbacks from a third of the sources: the server, which also carries the mixer's streams,
// takes no more of them and their recordings on a busy machine.
constexpr int LOOPBACKS = SOURCES / 3;

// PGM's sink, the sine sources, and a sink for each loopback.
std::string server_script() {
    std::string script =
        "load-module module-null-sink sink_name=pgm_out rate=48000 "
        "sink_properties=device.description=PGM_Out\n";
    for (int i = 0; i < SOURCES; ++i) {
        const std::string n = std::to_string(i);
        script += "load-module module-sine-source source_name=sine_" + n +
                  " frequency=" + std::to_string(220 + 37 * i) +
                  " rate=48000 source_properties=device.description=Sine_" + n + "\n";
        if (i < LOOPBACKS)
            script += "load-module module-null-sink sink_name=loop_" + n +
                      " rate=48000 sink_properties=device.description=Loop_" + n + "\n";
    }
    return script + "set-default-sink pgm_out\n";
}

// Records every loopback's sink for the stage's length beside a busy process per core; the load
// average over it.
std::string record_loopbacks(const Settings& settings, std::vector<ToneCheck>& looped) {
    LoadWatch load_watch;
    const Hogs load(settings.strips_seconds + 30.0);
    std::vector<std::thread> listeners;
    for (int i = 0; i < LOOPBACKS; ++i) {
        listeners.emplace_back([&, i] {
            const auto frames = static_cast<std::uint64_t>(settings.strips_seconds * RATE);
            std::uint64_t heard = 0;
            record("loop_" + std::to_string(i), [&](std::span<const float> piece) {
                looped[static_cast<std::size_t>(i)].take(piece);
                heard += piece.size() / 2;
                return heard < frames;
            });
        });
    }
    for (std::thread& listener : listeners)
        listener.join();
    return load_watch.summary();
}

// The strips' gaps and PGM's beside the loopbacks'.
void print_gaps(const Settings& settings, const std::string& load_average,
                const desktop::StreamCounts& counted, const std::vector<ToneCheck>& looped) {
    std::uint64_t strip_gaps = 0;
    std::size_t strips_with_gaps = 0;
    std::uint64_t pgm_dry = 0;
    for (const desktop::StreamCount& stream : counted.streams) {
        if (stream.name == "PGM")
            pgm_dry = stream.underruns;
        else if (stream.name != "PFL") {
            strip_gaps += stream.underruns;
            strips_with_gaps += stream.underruns > 0 ? 1 : 0;
        }
    }
    std::uint64_t loop_gaps = 0;
    std::size_t loops_with_gaps = 0;
    double loop_longest = 0.0;
    double loop_silence = 0.0;
    for (const ToneCheck& check : looped) {
        loop_gaps += check.dropouts;
        loops_with_gaps += check.dropouts > 0 ? 1 : 0;
        loop_longest = std::max(loop_longest, check.longest_gap_seconds());
        loop_silence += check.silence_seconds();
    }
    std::printf(
        "strips: %d sine sources at 48 kHz, %u-frame blocks, %.0f s with a busy process per core, load "
        "average %s\n",
        SOURCES, settings.tone_block, settings.strips_seconds, load_average.c_str());
    std::printf("  mixer: %llu strip gaps on %zu strips, PGM's server ran dry %llu times (every strip)\n",
                static_cast<unsigned long long>(strip_gaps), strips_with_gaps,
                static_cast<unsigned long long>(pgm_dry));
    std::printf(
        "  %d module-loopbacks (anchor): %llu gaps on %zu sinks, longest %.3f s, %.3f s of silence in all\n",
        LOOPBACKS, static_cast<unsigned long long>(loop_gaps), loops_with_gaps, loop_longest, loop_silence);
}

}  // namespace

// 24 sine sources through 24 strips into PGM while a busy process per core spins, beside 8
// module-loopbacks from 8 of the sources into sinks of their own, at the same time: the gaps of
// each strip (its queue found short while it played, or PGM's server running dry) beside the gaps
// recorded on each loopback's sink.
void strips_stage(const Settings& settings) {
    const bench::PulseServer server(server_script());
    const platform::audio::Stream warm_pgm = keep_warm("pgm_out");
    (void)start_mixer({"PGM_Out", "", false, settings.tone_block});
    std::vector<std::unique_ptr<bench::Module>> loopbacks;
    for (int i = 0; i < LOOPBACKS; ++i) {
        const std::string n = std::to_string(i);
        loopbacks.push_back(std::make_unique<bench::Module>("module-loopback source=sine_" + n +
                                                            " sink=loop_" + n +
                                                            " source_dont_move=true sink_dont_move=true"));
    }
    std::this_thread::sleep_for(3s);
    const desktop::StreamCounts before = desktop::stream_counts();
    std::vector<ToneCheck> looped;
    for (int i = 0; i < LOOPBACKS; ++i)
        looped.emplace_back(220.0 + 37.0 * i);
    const std::string load_average = record_loopbacks(settings, looped);
    const desktop::StreamCounts counted = difference(before, desktop::stream_counts());
    desktop::disconnect("bench");

    print_gaps(settings, load_average, counted, looped);
    print_counts(counted);
}

}  // namespace desktop_bench
