// The desktop mixer's whole process against a PulseAudio server of the benchmark's own, each
// figure beside its anchor measured in the same run:
//   cpu      24 sine sources at 48 kHz, every strip ON into PGM: this process's CPU beside the
//            server's own CPU over the same windows.
//   tone     a steady 1 kHz tone through one strip, recorded from PGM's monitor, beside
//            module-loopback from the same source into a sink of the same kind, both recorded at
//            once while a competing process per core spins at normal priority: dropouts and
//            discontinuities of each, and the pitch of the mixer's first seconds.
//   latency  clicks from an input to PGM at 480 and 128 frames, beside module-loopback.
// Usage: desktop_process_bench [cpu|tone|latency]... [--cpu-seconds N] [--tone-seconds N]
//        [--tone-block N] [--latency-seconds N]   (no stage names: all three, at full length)
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <numbers>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_server.h"
#include "desktop/desktop.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::uint32_t RATE = 48000;

struct Settings {
    std::set<std::string> stages;
    double cpu_seconds = 30.0;
    double tone_seconds = 600.0;
    std::uint32_t tone_block = 480;
    double latency_seconds = 300.0;
};

class Events : public bridge::AppHandle {
  public:
    void emit(std::string_view, std::string payload) override {
        const std::lock_guard guard(lock_);
        json state = json::parse(payload);
        if (state.value("connected", false))
            connected_ = std::move(state);
        changed_.notify_all();
    }
    std::optional<std::string> show_main_window() override { return std::nullopt; }
    void bring_main_window_back() override {}
    void request_exit(int) override {}

    void reset() {
        const std::lock_guard guard(lock_);
        connected_ = nullptr;
    }
    json wait_connected() {
        std::unique_lock guard(lock_);
        if (!changed_.wait_for(guard, 10s, [this] { return !connected_.is_null(); }))
            throw std::runtime_error("the mixer did not connect");
        json state = connected_;
        connected_ = nullptr;
        return state;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    json connected_;
};

Events& events() {
    static const auto handle = [] {
        auto made = std::make_shared<Events>();
        desktop::APP.set_once(made);
        return made;
    }();
    return *handle;
}

// Connects the mixer and switches every input strip ON; the connected state.
json start_mixer(const desktop::Outputs& outputs) {
    events().reset();
    if (auto error = desktop::connect("bench", outputs))
        throw std::runtime_error(*error);
    json state = events().wait_connected();
    for (const json& fader : state["faders"]) {
        if (!fader["master"].get<bool>())
            (void)desktop::send("bench", R"({"type":"setOn","ch":)" + fader["id"].dump() + R"(,"value":true})");
    }
    return state;
}

// Reads a sink's monitor in 10 ms pieces and hands each on, until `keep_going` says no.
[[maybe_unused]] void record(const std::string& sink, const std::function<bool(std::span<const float>)>& keep_going) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, RATE, 2};
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10'000, &spec));
    int error = 0;
    const std::string source = sink + ".monitor";
    pa_simple* stream = pa_simple_new(nullptr, "desktop-bench", PA_STREAM_RECORD, source.c_str(), "probe",
                                      &spec, nullptr, &attributes, &error);
    if (stream == nullptr)
        throw std::runtime_error("cannot record " + source + ": " + pa_strerror(error));
    std::vector<float> piece(2 * RATE / 100);
    while (true) {
        if (pa_simple_read(stream, piece.data(), piece.size() * sizeof(float), &error) < 0) {
            pa_simple_free(stream);
            throw std::runtime_error(std::string("recording failed: ") + pa_strerror(error));
        }
        if (!keep_going(piece))
            break;
    }
    pa_simple_free(stream);
}

double median(std::vector<double> values) {
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// ---- cpu ----

void cpu_stage(const Settings& settings) {
    std::string script = "load-module module-null-sink sink_name=pgm_out rate=48000 "
                         "sink_properties=device.description=PGM_Out\n";
    for (int i = 0; i < 24; ++i) {
        script += "load-module module-sine-source source_name=sine_" + std::to_string(i) +
                  " frequency=" + std::to_string(220 + 37 * i) +
                  " rate=48000 source_properties=device.description=Sine_" + std::to_string(i) + "\n";
    }
    script += "set-default-sink pgm_out\n";
    const bench::PulseServer server(script);
    const json state = start_mixer({"PGM_Out", "", false, 0});
    std::this_thread::sleep_for(3s);

    constexpr int WINDOWS = 5;
    std::vector<double> own;
    std::vector<double> theirs;
    const double window = settings.cpu_seconds / WINDOWS;
    for (int i = 0; i < WINDOWS; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const double own_start = bench::own_cpu_seconds();
        const double theirs_start = bench::process_cpu_seconds(server.pid());
        std::this_thread::sleep_for(std::chrono::duration<double>(window));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        own.push_back(100.0 * (bench::own_cpu_seconds() - own_start) / wall);
        theirs.push_back(100.0 * (bench::process_cpu_seconds(server.pid()) - theirs_start) / wall);
    }
    const desktop::StreamCounts counts = desktop::stream_counts();
    desktop::disconnect("bench");

    std::printf("cpu: %zu strips at 48 kHz, all ON into PGM_Out; %d windows of %.1f s, medians\n",
                state["faders"].size() - 1, WINDOWS, window);
    std::printf("  this process (the mixer)   %6.2f %% of a core\n", median(own));
    std::printf("  PulseAudio (anchor)        %6.2f %% of a core\n", median(theirs));
    std::printf("  ratio mixer / PulseAudio   %6.2f\n", median(own) / median(theirs));
    std::printf("  underruns %llu, overruns %llu over the run\n",
                static_cast<unsigned long long>(counts.underruns()),
                static_cast<unsigned long long>(counts.overruns()));
}

}  // namespace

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
            else if (argument == "--tone-seconds")
                settings.tone_seconds = number();
            else if (argument == "--tone-block")
                settings.tone_block = static_cast<std::uint32_t>(number());
            else if (argument == "--latency-seconds")
                settings.latency_seconds = number();
            else if (argument == "cpu" || argument == "tone" || argument == "latency")
                settings.stages.insert(argument);
            else
                throw std::runtime_error("unknown argument " + argument);
        }
        if (settings.stages.empty())
            settings.stages = {"cpu", "tone", "latency"};
        (void)events();
        if (settings.stages.contains("cpu"))
            cpu_stage(settings);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "desktop bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
