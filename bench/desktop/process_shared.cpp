/*
 * Runs the mixer inside the benchmark process and measures it through the sound server from
 * outside. A stage starts a server, keeps its sink awake, calls start_mixer, then records sinks
 * through a callback that decides when to stop. The mixer's state events reach start_mixer through
 * one process-wide Events object, guarded by a mutex because they may be emitted on another
 * thread. Counter readings taken before and after a run are subtracted, and the competing load
 * lasts as long as its Hogs object.
 */
#include "process_shared.h"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace desktop_bench {

using namespace std::chrono_literals;

// Holds at most one connected state, as a one-place mailbox between emit and wait_connected. A
// null value means that nothing has arrived since the last reset or take.
class Events : public bridge::AppHandle {
  public:
    void emit(std::string_view, std::string payload) override {
        // Only the state events are waited for; parsing the 25 level events a second would count
        // this stand-in for the page against the mixer.
        if (!payload.ends_with(R"("type":"state"})"))
            return;
        const std::lock_guard guard(lock_);
        json state = json::parse(payload);
        // A state without a true "connected" is dropped, so it neither ends the wait nor
        // overwrites a connected state already held.
        if (state.value("connected", false))
            connected_ = std::move(state);
        changed_.notify_all();
    }
    std::optional<std::string> show_main_window() override { return std::nullopt; }
    void bring_main_window_back(std::string_view) override {}
    void request_exit(int) override {}

    void reset() {
        const std::lock_guard guard(lock_);
        connected_ = nullptr;
    }
    // Takes the state out rather than copying it, so a second call waits for a newer event. Throws
    // after 10 s without one.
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

// The static initialiser runs once even with concurrent callers, so set_once is called a single
// time, and the static pointer keeps the object alive until exit.
Events& events() {
    static const auto handle = [] {
        auto made = std::make_shared<Events>();
        desktop::APP.set_once(made);
        return made;
    }();
    return *handle;
}

json start_mixer(const desktop::Outputs& outputs, const std::string& strip) {
    // Must come before connect: a state left from an earlier connection would end the wait at
    // once, and clearing after connect could discard the new one.
    events().reset();
    if (auto error = desktop::connect("bench", outputs))
        throw std::runtime_error(*error);
    json state = events().wait_connected();
    // Master faders are left as they are; an input is switched by its id, after its label has
    // matched or when no label was given.
    for (const json& fader : state["faders"]) {
        if (!fader["master"].get<bool>() && (strip.empty() || fader["label"] == strip))
            (void)desktop::send("bench",
                                R"({"type":"setOn","ch":)" + fader["id"].dump() + R"(,"value":true})");
    }
    return state;
}

void record_source(const std::string& source, const std::function<bool(std::span<const float>)>& keep_going) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, RATE, 2};
    pa_buffer_attr attributes{};
    // The largest unsigned value leaves the maximum buffer length to the server. The fragment size
    // is what sets the delivery pace: 10 ms of stereo float is 480 * 2 * 4 = 3840 bytes.
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10'000, &spec));
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "desktop-bench", PA_STREAM_RECORD, source.c_str(), "probe",
                                      &spec, nullptr, &attributes, &error);
    if (stream == nullptr)
        throw std::runtime_error("cannot record " + source + ": " + pa_strerror(error));
    // 960 floats, which is 480 stereo frames. The read blocks until the piece is full, so the
    // callback never gets a partial one.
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

void record(const std::string& sink, const std::function<bool(std::span<const float>)>& keep_going) {
    record_source(sink + ".monitor", keep_going);
}

// Sorts its own copy, so the caller's order survives. An even count gives the upper middle value:
// 1, 2, 3, 4 yields 3. Empty input gives NaN.
double median(std::vector<double> values) {
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Pairs streams by position, not by name, so both readings must come from the same connection with
// the same stream order. Extra streams in the longer reading are ignored.
desktop::StreamCounts difference(const desktop::StreamCounts& before, const desktop::StreamCounts& after) {
    desktop::StreamCounts counted;
    for (std::size_t i = 0; i < after.streams.size() && i < before.streams.size(); ++i) {
        counted.streams.push_back({after.streams[i].name,
                                   after.streams[i].underruns - before.streams[i].underruns,
                                   after.streams[i].overruns - before.streams[i].overruns});
    }
    return counted;
}

void print_counts(const desktop::StreamCounts& counted) {
    std::string detail;
    for (const desktop::StreamCount& stream : counted.streams) {
        if (stream.underruns + stream.overruns > 0)
            detail += " " + stream.name + " " + std::to_string(stream.underruns) + "/" +
                      std::to_string(stream.overruns);
    }
    std::printf("  mixer streams: %llu underruns, %llu overruns while measured%s%s\n",
                static_cast<unsigned long long>(counted.underruns()),
                static_cast<unsigned long long>(counted.overruns()),
                detail.empty() ? "" : "; under/over by stream:", detail.c_str());
}

// The sink stays warm only while the caller holds the returned stream.
platform::audio::Stream keep_warm(const std::string& sink) {
    namespace audio = platform::audio;
    auto devices = audio::default_host().devices();
    if (!devices.ok())
        throw std::runtime_error(devices.error());
    for (const audio::Device& found : devices.value()) {
        if (found.id() != "sink:" + sink)
            continue;
        auto stream = audio::build_output_stream<float>(
            found, {2, RATE, std::nullopt, audio::SampleFormat::f32}, std::nullopt,
            [](std::span<float> out) { std::fill(out.begin(), out.end(), 0.0F); }, nullptr);
        if (!stream.ok() || stream.value().play())
            throw std::runtime_error("cannot warm " + sink);
        // Waits until the monitor has delivered three 10 ms pieces, which shows that the sink is
        // rendering before any measurement begins.
        std::size_t heard = 0;
        record(sink, [&](std::span<const float>) { return ++heard < 3; });
        return std::move(stream.value());
    }
    throw std::runtime_error("no sink " + sink);
}

std::pair<desktop::QueueLevel, desktop::OutputLevel> levels_of(const desktop::MixerLevels& levels,
                                                               const std::string& label) {
    // A name that matches nothing leaves its half at default values, with no error.
    std::pair<desktop::QueueLevel, desktop::OutputLevel> found;
    for (const desktop::QueueLevel& queue : levels.queues) {
        if (queue.name == label + " PGM")
            found.first = queue;
    }
    for (const desktop::OutputLevel& output : levels.outputs) {
        if (output.name == "PGM")
            found.second = output;
    }
    return found;
}

std::unique_ptr<bench::SoundServer> sound_server(const Settings& settings, const std::string& script) {
    if (settings.pipewire)
        return std::make_unique<bench::PipeWirePulse>(script);
    // PGM's sink is loaded first and made the default last. The script must be empty or end in a
    // newline, or the final command would join its last line.
    return std::make_unique<bench::PulseServer>(
        "load-module module-null-sink sink_name=pgm_out rate=48000 "
        "sink_properties=device.description=PGM_Out\n" +
        script + "set-default-sink pgm_out\n");
}

std::string server_name() {
    const std::string info = bench::pactl("info");
    const auto field = [&info](const std::string& name) {
        const std::size_t start = info.find(name + ": ");
        if (start == std::string::npos)
            return std::string("unknown");
        const std::size_t from = start + name.size() + 2;
        // Without a closing newline the count becomes huge, and substr then stops at the end of
        // the text.
        return info.substr(from, info.find('\n', from) - from);
    };
    return field("Server Name") + " " + field("Server Version");
}

Hogs::Hogs(double seconds) {
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    // At least one process is tried even if the core count cannot be read.
    for (long i = 0; i < std::max(cores, 1L); ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
            // Volatile keeps the compiler from removing the counting.
            volatile std::uint64_t spins = 0;
            while (std::chrono::steady_clock::now() < until)
                spins = spins + 1;
            // Leaves without running the parent's exit handlers or flushing its copied output
            // buffers, which would print text twice.
            _exit(0);
        }
        // A failed fork is skipped, so count() can be lower than the number of cores.
        if (pid > 0)
            pids_.push_back(pid);
    }
}

Hogs::~Hogs() {
    // All are killed before any is waited for, so the load ends together. A child past its
    // deadline stays a zombie until waitpid, so its pid cannot have been reused.
    for (pid_t pid : pids_)
        kill(pid, SIGKILL);
    for (pid_t pid : pids_)
        waitpid(pid, nullptr, 0);
}

// The thread starts in the initialiser list and uses the other members, so thread_ must stay
// declared last: it is then built after them and joined before they are destroyed.
LoadWatch::LoadWatch()
    : thread_([this](std::stop_token stop) {
          while (!stop.stop_requested()) {
              double load = 0.0;
              if (getloadavg(&load, 1) == 1) {
                  const std::lock_guard guard(lock_);
                  samples_.push_back(load);
              }
              // The sample's guard has ended by here; locking again inside its scope would
              // deadlock. The predicate is always false, so only the timeout or a stop request
              // ends the wait, and destruction need not sit out the 10 s.
              std::unique_lock guard(lock_);
              (void)woken_.wait_for(guard, stop, 10s, [] { return false; });
          }
      }) {}

// May be called while sampling goes on.
std::string LoadWatch::summary() {
    const std::lock_guard guard(lock_);
    if (samples_.empty())
        return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "median %.1f (%.1f to %.1f)", median(samples_),
                  *std::min_element(samples_.begin(), samples_.end()),
                  *std::max_element(samples_.begin(), samples_.end()));
    return text;
}

}  // namespace desktop_bench
