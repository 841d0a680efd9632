#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "stages.h"
#include "tone_check.h"

namespace desktop_bench {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t CLICK_EVERY = RATE;  // one click a second
constexpr std::size_t CLICK_FRAMES = 48;

// The first frame of each click heard in a sink's monitor over `seconds`: on the left side, and on
// the right side alone (the right less the left, where whatever plays on both sides alike cancels
// out); a frame above 0.3 after at least four clicks' length below it.
struct Onsets {
    std::vector<std::uint64_t> left;
    std::vector<std::uint64_t> right_alone;
};

Onsets onsets(const std::string& sink, double seconds) {
    Onsets found;
    std::uint64_t frame = 0;
    std::array<std::uint64_t, 2> quiet_until{};
    const auto frames = static_cast<std::uint64_t>(seconds * RATE);
    const auto note = [&frame, &quiet_until](std::size_t kind, float sample,
                                             std::vector<std::uint64_t>& into) {
        if (frame >= quiet_until[kind] && sample > 0.3F) {
            into.push_back(frame);
            quiet_until[kind] = frame + 4 * CLICK_FRAMES;
        }
    };
    record(sink, [&](std::span<const float> piece) {
        for (std::size_t i = 0; i < piece.size(); i += 2, ++frame) {
            note(0, std::fabs(piece[i]), found.left);
            note(1, piece[i + 1] - piece[i], found.right_alone);
        }
        return frame < frames;
    });
    return found;
}

// Where each click's reference copy is in a path's sink.
enum class Reference {
    before_echo,  // on both sides, ahead of the echo (PulseAudio's combine sink)
    right_side,   // on the right side alone, the echo on both sides alike (PipeWire's links)
};

// One click's latency: when its echo was heard, in seconds from the start of the recording, and
// how long after its reference copy, in ms.
struct Echo {
    double at = 0.0;
    double ms = 0.0;
};

// The latency of each click, from its reference copy to its echo.  A reference on the right side
// alone is heard apart from the echo even where the two coincide, as they do after PipeWire's own
// loopback, which copies within the graph cycle that carries the click: each echo on the left
// goes with the latest reference up to it, so that latencies up to a click's period are told
// apart.
std::vector<Echo> latencies(const Onsets& heard, Reference reference) {
    std::vector<Echo> echoes;
    const auto add = [&echoes](std::uint64_t from, std::uint64_t to) {
        echoes.push_back({static_cast<double>(to) / RATE, 1000.0 * static_cast<double>(to - from) / RATE});
    };
    if (reference == Reference::before_echo) {
        const std::vector<std::uint64_t>& left = heard.left;
        for (std::size_t i = 0; i + 1 < left.size(); ++i) {
            if (left[i + 1] - left[i] < CLICK_EVERY / 2) {
                add(left[i], left[i + 1]);
                ++i;
            }
        }
        return echoes;
    }
    auto next = heard.right_alone.begin();
    for (const std::uint64_t echo : heard.left) {
        while (next != heard.right_alone.end() && *next <= echo)
            ++next;
        if (next != heard.right_alone.begin())
            add(*std::prev(next), echo);
    }
    return echoes;
}

// A ratio of two latencies as text; none where the second is nothing (PipeWire's own loopback,
// whose echo comes in the graph cycle of its click, adds no latency to divide by).
std::string ratio(double latency, double anchor) {
    if (std::isnan(latency) || std::isnan(anchor))
        return "unknown";
    if (anchor == 0.0)
        return latency == 0.0 ? "1.00" : "none";
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", latency / anchor);
    return text;
}

// The stretches of one latency run, in seconds from the start of its recording: at connect, a
// burst of a busy process per core, and two stretches after the burst.
struct Phase {
    const char* name;
    double from;
    double to;
};
constexpr double BURST_FROM = 10.0;
constexpr double BURST_TO = 40.0;
constexpr std::array<Phase, 4> PHASES{{{"at connect", 0.0, 10.0},
                                       {"30 s of load", BURST_FROM, BURST_TO},
                                       {"10 s after it", BURST_TO + 10.0, BURST_TO + 20.0},
                                       {"60 s after it", BURST_TO + 60.0, BURST_TO + 70.0}}};
constexpr double RUN_SECONDS = BURST_TO + 70.0;
// How much a path may add to the plain pair's latency: the mixer's 40 ms queue.
constexpr double QUEUE_MS = 40.0;

// The mixer's counters once a second: its strip's PGM queue, its input and PGM.
struct Sample {
    double at = 0.0;
    double load = NAN;
    desktop::QueueLevel queue;
    desktop::OutputLevel output;
};

std::vector<double> in_phase(const std::vector<Echo>& echoes, const Phase& phase) {
    std::vector<double> found;
    for (const Echo& echo : echoes) {
        if (echo.at >= phase.from && echo.at < phase.to)
            found.push_back(echo.ms);
    }
    return found;
}

// The counters over one phase: extremes of the levels, and how many of each event came.
void print_counters(const std::vector<Sample>& samples, const Phase& phase) {
    std::uint32_t most = 0;
    std::uint32_t least = UINT32_MAX;
    std::uint32_t target = 0;
    std::uint32_t producer = 0;
    std::uint32_t consumer = 0;
    std::uint32_t held = 0;
    std::uint32_t piece = 0;
    std::uint32_t request = 0;
    const Sample* first = nullptr;
    const Sample* last = nullptr;
    for (const Sample& sample : samples) {
        if (sample.at < phase.from || sample.at >= phase.to)
            continue;
        first = first != nullptr ? first : &sample;
        last = &sample;
        most = std::max(most, sample.queue.most_fill);
        least = std::min(least, sample.queue.least_fill);
        target = std::max(target, sample.queue.target);
        producer = std::max(producer, sample.queue.producer_block);
        consumer = std::max(consumer, sample.queue.consumer_block);
        held = std::max(held, sample.queue.held);
        piece = std::max(piece, sample.queue.largest_piece);
        request = std::max(request, sample.output.largest_request);
    }
    if (first == nullptr) {
        std::printf("    counters: none read\n");
        return;
    }
    const auto delta = [&](std::uint64_t after, std::uint64_t before) {
        return static_cast<unsigned long long>(after - before);
    };
    std::printf(
        "    counters (frames): fill %s..%u, target %u, blocks in %u out %u, held by the input up to %u, "
        "largest server piece in %u out %u; underruns +%llu, cuts +%llu, trims +%llu, server underruns "
        "+%llu\n",
        least == UINT32_MAX ? "-" : std::to_string(least).c_str(), most, target, producer, consumer, held,
        piece, request, delta(last->queue.underruns, first->queue.underruns),
        delta(last->queue.cuts, first->queue.cuts), delta(last->queue.trims, first->queue.trims),
        delta(last->output.server_underruns, first->output.server_underruns));
}

// The mixer, module-loopback and the plain pair from the one input at once over one run, with
// the load burst and the mixer's counters once a second.
void latency_run(std::uint32_t block, Reference reference) {
    (void)start_mixer({"PGM_Out", "", false, block}, "Lat_In");
    const bench::Module loopback(
        "module-loopback source=lat_in sink=loop_out source_dont_move=true sink_dont_move=true");
    const bench::ClientPair pair("lat_in", "pair_out", PAIR_RECORD_MSEC, PAIR_PLAY_MSEC);
    std::this_thread::sleep_for(3s);
    (void)desktop::take_levels();
    std::vector<Echo> mixer;
    std::vector<Echo> looped;
    std::vector<Echo> paired;
    std::vector<Sample> samples;
    const auto start = std::chrono::steady_clock::now();
    {
        std::jthread counters([&samples, start](std::stop_token stop) {
            std::mutex lock;
            std::condition_variable_any woken;
            for (int second = 1; !stop.stop_requested(); ++second) {
                std::unique_lock guard(lock);
                if (woken.wait_until(guard, stop, start + std::chrono::seconds(second), [] { return false; }))
                    break;
                Sample sample;
                sample.at = static_cast<double>(second);
                double load = 0.0;
                if (getloadavg(&load, 1) == 1)
                    sample.load = load;
                std::tie(sample.queue, sample.output) = levels_of(desktop::take_levels(), "Lat_In");
                samples.push_back(std::move(sample));
            }
        });
        std::jthread burst([start](std::stop_token stop) {
            std::mutex lock;
            std::condition_variable_any woken;
            std::unique_lock guard(lock);
            if (woken.wait_until(guard, stop, start + std::chrono::duration<double>(BURST_FROM),
                                 [] { return false; }))
                return;
            const Hogs load(BURST_TO - BURST_FROM);
            (void)woken.wait_until(guard, stop, start + std::chrono::duration<double>(BURST_TO),
                                   [] { return false; });
        });
        std::thread loop_listener([&] { looped = latencies(onsets("loop_out", RUN_SECONDS), reference); });
        std::thread pair_listener([&] { paired = latencies(onsets("pair_out", RUN_SECONDS), reference); });
        mixer = latencies(onsets("pgm_out", RUN_SECONDS), reference);
        loop_listener.join();
        pair_listener.join();
    }
    desktop::disconnect("bench");

    std::printf(" %u-frame blocks: medians in ms (clicks)\n", block);
    std::printf("  %-16s %6s %15s %15s %15s %13s %8s\n", "phase", "load", "mixer", "loopback", "plain pair",
                "mixer / pair", "bound");
    for (const Phase& phase : PHASES) {
        std::vector<double> loads;
        for (const Sample& sample : samples) {
            if (sample.at >= phase.from && sample.at < phase.to && !std::isnan(sample.load))
                loads.push_back(sample.load);
        }
        const std::vector<double> m = in_phase(mixer, phase);
        const std::vector<double> l = in_phase(looped, phase);
        const std::vector<double> p = in_phase(paired, phase);
        const auto figure = [](const std::vector<double>& values) {
            char text[32];
            std::snprintf(text, sizeof text, "%7.1f (%3zu)", median(values), values.size());
            return std::string(text);
        };
        const double mixer_ms = median(m);
        const double pair_ms = median(p);
        const bool checked = phase.from != BURST_FROM;
        std::printf("  %-16s %6.2f %15s %15s %15s %13s %8s\n", phase.name, median(loads), figure(m).c_str(),
                    figure(l).c_str(), figure(p).c_str(), ratio(mixer_ms, pair_ms).c_str(),
                    !checked                                      ? "-"
                    : std::isnan(mixer_ms) || std::isnan(pair_ms) ? "unknown"
                    : mixer_ms <= pair_ms + QUEUE_MS              ? "held"
                                                                  : "missed");
        print_counters(samples, phase);
    }
}

// The click train played into the combine sink of PulseAudio's click graph.
platform::audio::Stream play_clicks() {
    namespace audio = platform::audio;
    auto devices = audio::default_host().devices();
    if (!devices.ok())
        throw std::runtime_error(devices.error());
    const auto both = std::find_if(devices.value().begin(), devices.value().end(),
                                   [](const audio::Device& found) { return found.id() == "sink:lat_both"; });
    if (both == devices.value().end())
        throw std::runtime_error("no combine sink");
    auto position = std::make_shared<std::size_t>(0);
    auto clicks = audio::build_output_stream<float>(
        *both, {2, RATE, std::nullopt, audio::SampleFormat::f32}, 240,
        [position](std::span<float> out) {
            for (std::size_t i = 0; i < out.size(); i += 2) {
                const bool click = (*position)++ % CLICK_EVERY < CLICK_FRAMES;
                out[i] = out[i + 1] = click ? 0.8F : 0.0F;
            }
        },
        nullptr);
    if (!clicks.ok() || clicks.value().play())
        throw std::runtime_error("cannot play the clicks");
    return std::move(clicks.value());
}

}  // namespace

// Each path's sink holds each click twice: a reference copy that reaches it as the click reaches
// the input ("Lat_In"), and the echo after the path.  On PulseAudio the click train goes into a
// combine sink whose slaves are the three paths' sinks and a null sink "lat_src", whose monitor is
// remapped into an ordinary input.  On PipeWire a combine sink does not serve: its pulse server's
// module-loopback copies within the graph cycle that carries the click, so that its echo falls on
// the combine sink's copy and is never told apart.  There the input is a virtual source fed by a
// client of this process, whose playback is also linked straight to the right side of each sink
// (bench::PipeWireClicks): the reference copy on the right alone, the echo on both sides alike.
// The three paths read the one input at once, so that they share each moment's load: first at
// light load, then with a busy process per core.
void latency_stage(const Settings& settings) {
    const std::string sinks =
        "load-module module-null-sink sink_name=loop_out rate=48000 "
        "sink_properties=device.description=Loop_Out\n"
        "load-module module-null-sink sink_name=pair_out rate=48000 "
        "sink_properties=device.description=Pair_Out\n";
    const std::string input =
        settings.pipewire
            ? "load-module module-null-sink media.class=Audio/Source/Virtual sink_name=lat_in rate=48000 "
              "channels=1 channel_map=mono sink_properties=device.description=Lat_In\n"
            : "load-module module-null-sink sink_name=lat_src rate=48000 "
              "sink_properties=device.description=Lat_Src\n"
              "load-module module-remap-source master=lat_src.monitor source_name=lat_in "
              "source_properties=device.description=Lat_In\n"
              "load-module module-combine-sink sink_name=lat_both slaves=pgm_out,loop_out,pair_out,lat_src "
              "rate=48000 sink_properties=device.description=Lat_Both\n";
    const auto server = sound_server(settings, sinks + input);
    const platform::audio::Stream warm_pgm = keep_warm("pgm_out");
    const platform::audio::Stream warm_loop = keep_warm("loop_out");
    const platform::audio::Stream warm_pair = keep_warm("pair_out");
    std::optional<platform::audio::Stream> warm_source;
    std::optional<platform::audio::Stream> combined;
    std::optional<bench::PipeWireClicks> fed;
    if (settings.pipewire) {
        fed.emplace("lat_in", std::vector<std::string>{"pgm_out", "loop_out", "pair_out"}, CLICK_EVERY,
                    CLICK_FRAMES);
    } else {
        warm_source.emplace(keep_warm("lat_src"));
        combined.emplace(play_clicks());
    }
    const Reference reference = settings.pipewire ? Reference::right_side : Reference::before_echo;
    std::this_thread::sleep_for(1s);

    std::printf(
        "latency: an input to each path's sink at 48 kHz on %s, clicks on its monitor, the three paths at "
        "once "
        "over %.0f s: a busy process per core from %.0f s to %.0f s; the bound: the mixer within the plain "
        "pair's latency + %.0f ms; load: the 1-minute load average\n",
        server_name().c_str(), RUN_SECONDS, BURST_FROM, BURST_TO, QUEUE_MS);
    for (const std::uint32_t block : {128U, 480U})
        latency_run(block, reference);
    if (fed && !fed->running())
        std::printf("  the clicks' feed ended during the run: the figures after its end are missing\n");
}

}  // namespace desktop_bench
