// The desktop mixer's whole process against a PulseAudio server of the benchmark's own, or
// (--server pipewire, under scripts/test-env.sh) against the test environment's PipeWire through
// its pulse server, each figure beside its anchor measured in the same run:
//   cpu      24 sine sources at 48 kHz, every strip ON into PGM: this process's CPU beside the
//            server's own CPU over the same windows; in windows between them, the CPU of the
//            floor client (floor_client.cpp), the least client with the mixer's streams, beside
//            the server's again.
//   tone     a steady 1 kHz tone through one strip, recorded from PGM's monitor, beside
//            module-loopback and the plain client pair (parec | pacat at the mixer's server
//            buffer) from the same source into sinks of the same kind, all recorded at once while
//            a competing process per core spins at normal priority: dropouts, total silence, the
//            longest gap, discontinuities and the pitch of every clean second of each.  Twice:
//            from a sine source, whose clock is its own, and from a sine played into a null sink
//            and taken from that sink's monitor, whose clock is a sink's as PGM's is.  The source
//            and every sink are timed against the system clock as well, since the pitch can hold
//            in every second only where PGM's clock keeps within 50 ppm of the source's; and each
//            core is watched for halts, which stop the server and with it every client's stream.
//            On PipeWire: from a virtual source fed by a client, and from the test environment's
//            source that drives its own graph (Sine_A, 440 Hz), beside the pulse server's
//            module-loopback (PipeWire's own loopback module, the one pw-loopback loads), with or
//            without the competing processes.
//   latency  clicks from an input to PGM at 128 and at 480 frames beside module-loopback and the
//            plain client pair, all three at once from the one input over 110 s: at connect,
//            under 30 s of a competing process per core, and 10 s and 60 s after that burst, with
//            the mixer's counters once a second (its queue's fill, target and block sizes, the
//            audio its input holds back, the server's largest pieces, underruns, cuts and trims).
//   strips   24 sine sources through 24 strips with a busy process per core, beside 8
//            module-loopbacks from 8 of them at the same time: gaps of each.
// Usage: desktop_process_bench [cpu|strips|tone|latency]... [--server pulseaudio|pipewire]
//        [--cpu-seconds N] [--strips-seconds N] [--tone-seconds N] [--tone-block N]
//        [--tone-source own|sink|feed|drive] [--tone-load busy|quiet]
//        (no stage names: all four on PulseAudio, tone and latency on PipeWire, at full length;
//        strips and tone use --tone-block; no tone source named: each of the server's, one after
//        the other: own and sink on PulseAudio, feed and drive on PipeWire; the tone plays beside a competing
//        process per core unless --tone-load quiet)
#include <algorithm>
#include <cstdio>
#include <exception>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "stages.h"

using namespace desktop_bench;

int main(int argc, char** argv) {
    Settings settings;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string argument = argv[i];
            const auto number = [&] {
                if (i + 1 >= argc)
                    throw std::runtime_error(argument + " needs a value");
                return std::stod(argv[++i]);
            };
            if (argument == "--cpu-seconds")
                settings.cpu_seconds = number();
            else if (argument == "--strips-seconds")
                settings.strips_seconds = number();
            else if (argument == "--tone-seconds")
                settings.tone_seconds = number();
            else if (argument == "--tone-block")
                settings.tone_block = static_cast<std::uint32_t>(number());
            else if (argument == "--tone-source" && i + 1 < argc &&
                     std::ranges::any_of(TONE_SOURCES, [&](const ToneSource& source) {
                         return argv[i + 1] == std::string_view(source.name);
                     }))
                settings.tone_sources.insert(argv[++i]);
            else if (argument == "--tone-load" && i + 1 < argc &&
                     (argv[i + 1] == std::string_view("busy") || argv[i + 1] == std::string_view("quiet")))
                settings.tone_busy = argv[++i] == std::string_view("busy");
            else if (argument == "--server" && i + 1 < argc &&
                     (argv[i + 1] == std::string_view("pulseaudio") ||
                      argv[i + 1] == std::string_view("pipewire")))
                settings.pipewire = argv[++i] == std::string_view("pipewire");
            else if (argument == "cpu" || argument == "strips" || argument == "tone" || argument == "latency")
                settings.stages.insert(argument);
            else
                throw std::runtime_error("unknown argument " + argument);
        }
        if (settings.stages.empty())
            settings.stages = settings.pipewire ? std::set<std::string>{"tone", "latency"}
                                                : std::set<std::string>{"cpu", "strips", "tone", "latency"};
        if (settings.pipewire && (settings.stages.contains("cpu") || settings.stages.contains("strips")))
            throw std::runtime_error("the cpu and strips stages run on PulseAudio only");
        const auto on_server = [&](const ToneSource& source) {
            return source.pipewire == settings.pipewire &&
                   (settings.tone_sources.empty() || settings.tone_sources.contains(source.name));
        };
        if (settings.stages.contains("tone") && std::ranges::none_of(TONE_SOURCES, on_server))
            throw std::runtime_error("no such tone source on this server");
        (void)events();
        if (settings.stages.contains("cpu"))
            cpu_stage(settings);
        if (settings.stages.contains("strips"))
            strips_stage(settings);
        for (const ToneSource& source : TONE_SOURCES) {
            if (settings.stages.contains("tone") && on_server(source))
                tone_stage(settings, source);
        }
        if (settings.stages.contains("latency"))
            latency_stage(settings);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "desktop bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
