// Latency from an input to the PGM output: the mixer beside PulseAudio's own module-loopback,
// measured the same way in one run.  A click train goes into a combine sink whose slaves are
// PGM_Out and a null sink "lat_src"; lat_src's monitor is remapped into an ordinary input
// ("Lat_In").  PGM_Out's monitor then holds each click twice: straight from the combine sink and
// again after the path under test, and the gap between the two is that path's latency.
// Run inside scripts/test-env.sh.
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "desktop/desktop.h"
#include "platform/audio/audio.h"

namespace {

using namespace std::chrono_literals;
namespace audio = platform::audio;
using nlohmann::json;

// Builds a small sound graph from loaded modules, keeps its null sinks running, starts the click
// train and then measures five configurations one after another. Each measurement sets up its
// path, waits for it to settle, records six seconds of PGM_Out's monitor and turns the samples
// into click-to-echo gaps, which are printed as median, least and most. The paths share one
// output, so each must be taken down before the next starts, or its echoes would mix with the next
// one's. Failures travel as exceptions to main, and the objects' destructors unload the modules on
// the way.
constexpr std::uint32_t RATE = 48000;
constexpr std::size_t CLICK_EVERY = RATE;  // one click a second
// 1 ms at 48 kHz; the onset search in echo_gaps scales its skip from this length.
constexpr std::size_t CLICK_FRAMES = 48;

// Error text is merged into the returned string and the exit status is dropped, so a caller has to
// judge success from the text itself.
std::string pactl(const std::string& arguments) {
    FILE* pipe = popen(("pactl " + arguments + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        throw std::runtime_error("cannot run pactl");
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
    pclose(pipe);
    // Turns "23\n" into "23", which the digits-only test in Module relies on.
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// Owns one loaded server module for the length of a scope. Copying is barred because two owners
// would unload the same index twice.
class Module {
  public:
    explicit Module(const std::string& arguments) : index_(pactl("load-module " + arguments)) {
        // A successful load prints just the module's index; an empty or non-numeric answer is
        // taken as the error message. Throwing here means the destructor does not run, so no
        // unload is tried with a bad index.
        if (index_.empty() || index_.find_first_not_of("0123456789") != std::string::npos)
            throw std::runtime_error("load-module " + arguments + ": " + index_);
    }
    ~Module() { (void)pactl("unload-module " + index_); }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

  private:
    std::string index_;
};

// Lists the devices afresh on each call, so sinks created by a module loaded a moment ago can be
// found. An absent device gives nullopt, while a failed listing throws.
std::optional<audio::Device> device(const std::string& id) {
    auto devices = audio::default_host().devices();
    if (!devices.ok())
        throw std::runtime_error(devices.error());
    for (const audio::Device& found : devices.value()) {
        if (found.id() == id)
            return found;
    }
    return std::nullopt;
}

// Blocks for about the requested time and returns interleaved stereo: 6.0 seconds gives 288,000
// frames, or 576,000 floats.
std::vector<float> record(const std::string& source, double seconds) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, RATE, 2};
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    // 5 ms is 240 frames of 8 bytes, 1920 bytes in all.
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(5'000, &spec));
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "latency-bench", PA_STREAM_RECORD, source.c_str(), "probe",
                                      &spec, nullptr, &attributes, &error);
    if (stream == nullptr)
        throw std::runtime_error("cannot record " + source + ": " + pa_strerror(error));
    std::vector<float> samples(2 * static_cast<std::size_t>(seconds * RATE));
    const int read = pa_simple_read(stream, samples.data(), samples.size() * sizeof(float), &error);
    // Freed before the result is checked, so that a failed read does not leak the connection.
    pa_simple_free(stream);
    if (read < 0)
        throw std::runtime_error(std::string("recording failed: ") + pa_strerror(error));
    return samples;
}

// A silent low-latency stream on a null sink, so that it renders in real time from now on.
audio::Stream keep_warm(const std::string& sink) {
    // The device list uses ids with a "sink:" prefix, whereas record takes the server's bare
    // source name.
    const auto found = device("sink:" + sink);
    if (!found)
        throw std::runtime_error("no sink " + sink);
    auto stream = audio::build_output_stream<float>(
        *found, {2, RATE, std::nullopt, audio::SampleFormat::f32}, std::nullopt,
        [](std::span<float> out) { std::fill(out.begin(), out.end(), 0.0F); }, nullptr);
    if (!stream.ok() || stream.value().play())
        throw std::runtime_error("cannot warm " + sink);
    (void)record(sink + ".monitor", 0.02);
    return std::move(stream.value());
}

// Gaps in ms between each click and its echo on PGM_Out's monitor.
std::vector<double> echo_gaps(const std::vector<float>& samples) {
    std::vector<std::size_t> onsets;
    const std::size_t frames = samples.size() / 2;
    for (std::size_t f = 0; f < frames; ++f) {
        if (std::fabs(samples[2 * f]) > 0.3F) {
            onsets.push_back(f);
            // Steps past the rest of the click so that it counts once: after an onset at frame
            // 1000 the next frame examined is 1193. An echo closer than about 4 ms is therefore
            // not told apart from its click.
            f += 4 * CLICK_FRAMES;
        }
    }
    std::vector<double> gaps;
    for (std::size_t i = 0; i + 1 < onsets.size(); ++i) {
        const std::size_t gap = onsets[i + 1] - onsets[i];
        // Onsets at 1000, 3400 and 49000 give one gap of 2400 frames, 50 ms. If the recording
        // opens on a lone echo, the long gap to the next click is passed over and pairing falls
        // into step. This holds for latencies below 500 ms.
        if (gap < CLICK_EVERY / 2) {  // a click and its echo
            gaps.push_back(1000.0 * static_cast<double>(gap) / RATE);
            // Skips the echo, so that it is not taken as the start of another pair.
            ++i;
        }
    }
    return gaps;
}

void report(const char* path, std::vector<double> gaps) {
    if (gaps.empty()) {
        std::printf("%-36s %s\n", path, "no echo heard");
        return;
    }
    std::sort(gaps.begin(), gaps.end());
    // With an even count this is the upper of the two middle values: of six gaps, the fourth
    // smallest.
    std::printf("%-36s %8.1f ms %8.1f ms %8.1f ms %6zu\n", path, gaps[gaps.size() / 2], gaps.front(),
                gaps.back(), gaps.size());
}

// Receives the mixer's state events and lets the measuring thread wait for a connected one; the
// lock covers the state handed between them.
class Events : public bridge::AppHandle {
  public:
    void emit(std::string_view, std::string payload) override {
        const std::lock_guard guard(lock_);
        json state = json::parse(payload);
        // A state that is not connected leaves an earlier connected one in place, which is why
        // reset has to run before each new connection.
        if (state.value("connected", false))
            connected_ = std::move(state);
        changed_.notify_all();
    }
    std::optional<std::string> show_main_window() override { return std::nullopt; }
    void bring_main_window_back() override {}
    void request_exit(int) override {}

    // Forgets the states seen so far.
    void reset() {
        const std::lock_guard guard(lock_);
        connected_ = nullptr;
    }

    json wait_connected() {
        std::unique_lock guard(lock_);
        // The predicate also covers a state that arrived before the wait began, and wakes for
        // other events go back to waiting.
        if (!changed_.wait_for(guard, 5s, [this] { return !connected_.is_null(); }))
            throw std::runtime_error("the mixer did not connect");
        json state = connected_;
        // Null stands for "none seen"; taking the state leaves the next call waiting for a fresh
        // one.
        connected_ = nullptr;
        return state;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    json connected_;
};

std::vector<double> through_mixer(Events& events, std::uint32_t block) {
    // Must come before connect, or a state left from the previous run could satisfy the wait
    // below.
    events.reset();
    if (auto error = desktop::connect("bench", {"PGM_Out", "", false, block}))
        throw std::runtime_error(*error);
    const json state = events.wait_connected();
    for (const json& fader : state["faders"]) {
        // The strip is found by label and addressed by the id the mixer reported; dump writes that
        // id as JSON, quotes included if it is a string. With no such strip nothing is switched on
        // here.
        if (fader["label"] == "Lat_In")
            (void)desktop::send("bench",
                                R"({"type":"setOn","ch":)" + fader["id"].dump() + R"(,"value":true})");
    }
    std::this_thread::sleep_for(1500ms);
    auto gaps = echo_gaps(record("pgm_out.monitor", 6.0));
    desktop::disconnect("bench");
    return gaps;
}

std::vector<double> through_loopback(const std::string& arguments) {
    // Stays loaded until the return value has been computed, then unloads, leaving the output free
    // for the next path.
    const Module loopback(
        "module-loopback source=lat_in sink=pgm_out source_dont_move=true sink_dont_move=true " + arguments);
    std::this_thread::sleep_for(3s);
    return echo_gaps(record("pgm_out.monitor", 6.0));
}

}  // namespace

int main() {
    try {
        const auto events = std::make_shared<Events>();
        desktop::APP.set_once(events);
        // The order matters: the remap source needs this sink's monitor, and the combine sink
        // names it as a slave. Destruction runs in reverse, so users go before what they use.
        const Module source_sink(
            "module-null-sink sink_name=lat_src rate=48000 "
            "sink_properties=device.description=Lat_Src");
        const Module input(
            "module-remap-source master=lat_src.monitor source_name=lat_in "
            "source_properties=device.description=Lat_In");
        const Module both(
            "module-combine-sink sink_name=lat_both slaves=pgm_out,lat_src rate=48000 "
            "sink_properties=device.description=Lat_Both");
        std::this_thread::sleep_for(300ms);
        const audio::Stream warm_pgm = keep_warm("pgm_out");
        const audio::Stream warm_source = keep_warm("lat_src");

        const auto both_sink = device("sink:lat_both");
        if (!both_sink)
            throw std::runtime_error("no combine sink");
        // Counts frames across callbacks, so the click spacing does not depend on how many frames
        // each callback asks for.
        auto position = std::make_shared<std::size_t>(0);
        auto clicks = audio::build_output_stream<float>(
            *both_sink, {2, RATE, std::nullopt, audio::SampleFormat::f32}, 240,
            [position](std::span<float> out) {
                for (std::size_t i = 0; i < out.size(); i += 2) {
                    const bool click = (*position)++ % CLICK_EVERY < CLICK_FRAMES;
                    // The level of 0.8 lies well above the 0.3 threshold that echo_gaps uses to
                    // find an onset.
                    out[i] = out[i + 1] = click ? 0.8F : 0.0F;
                }
            },
            nullptr);
        if (!clicks.ok() || clicks.value().play())
            throw std::runtime_error("cannot play the clicks");
        std::this_thread::sleep_for(1s);

        std::printf("latency from an input to PGM_Out, 48 kHz (clicks measured on PGM_Out's monitor)\n");
        std::printf("%-36s %11s %11s %11s %6s\n", "path", "median", "least", "most", "clicks");
        report("mixer, device block size", through_mixer(*events, 0));
        report("mixer, 128-frame blocks", through_mixer(*events, 128));
        report("module-loopback, default", through_loopback(""));
        report("module-loopback, latency_msec=40", through_loopback("latency_msec=40"));
        report("module-loopback, latency_msec=10", through_loopback("latency_msec=10"));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "latency bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
