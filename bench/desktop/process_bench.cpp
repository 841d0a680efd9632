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
#include <pthread.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <numbers>
#include <optional>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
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
    double strips_seconds = 120.0;
    double tone_seconds = 600.0;
    std::uint32_t tone_block = 480;
    std::set<std::string> tone_sources;
    bool tone_busy = true;  // a competing process per core while the tone plays
    bool pipewire = false;  // the test environment's PipeWire rather than a PulseAudio of our own
};

class Events : public bridge::AppHandle {
  public:
    void emit(std::string_view, std::string payload) override {
        // Only the state events are waited for; parsing the 25 level events a second would count
        // this stand-in for the page against the mixer.
        if (!payload.ends_with(R"("type":"state"})"))
            return;
        const std::lock_guard guard(lock_);
        json state = json::parse(payload);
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

// Connects the mixer and switches the input strip with the label ON, or every one without; the
// connected state.  (The test environment's PipeWire has inputs of its own, which stay OFF.)
json start_mixer(const desktop::Outputs& outputs, const std::string& strip = "") {
    events().reset();
    if (auto error = desktop::connect("bench", outputs))
        throw std::runtime_error(*error);
    json state = events().wait_connected();
    for (const json& fader : state["faders"]) {
        if (!fader["master"].get<bool>() && (strip.empty() || fader["label"] == strip))
            (void)desktop::send("bench",
                                R"({"type":"setOn","ch":)" + fader["id"].dump() + R"(,"value":true})");
    }
    return state;
}

// Reads a source in 10 ms pieces and hands each on, until `keep_going` says no.
void record_source(const std::string& source, const std::function<bool(std::span<const float>)>& keep_going) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, RATE, 2};
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10'000, &spec));
    int error = 0;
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

// The same for a sink's monitor.
void record(const std::string& sink, const std::function<bool(std::span<const float>)>& keep_going) {
    record_source(sink + ".monitor", keep_going);
}

// How fast a recorded path delivers frames by the system clock: the least-squares slope of the
// frames heard against the time each piece came, so that the late pieces of a stall even out.
class ClockRate {
  public:
    void heard(std::uint64_t frames) {
        const auto now = std::chrono::steady_clock::now();
        if (count_ == 0)
            start_ = now;
        const double t = std::chrono::duration<double>(now - start_).count();
        const auto f = static_cast<double>(frames);
        ++count_;
        const double dt = t - mean_t_;
        mean_t_ += dt / static_cast<double>(count_);
        mean_f_ += (f - mean_f_) / static_cast<double>(count_);
        co_moment_ += dt * (f - mean_f_);
        moment_t_ += dt * (t - mean_t_);
    }
    // The offset from the nominal rate in parts per million; NaN without enough pieces.
    [[nodiscard]] double ppm() const {
        return count_ < 100 || moment_t_ <= 0.0 ? NAN : (co_moment_ / moment_t_ / RATE - 1.0) * 1e6;
    }

  private:
    std::chrono::steady_clock::time_point start_;
    std::uint64_t count_ = 0;
    double mean_t_ = 0.0;
    double mean_f_ = 0.0;
    double co_moment_ = 0.0;
    double moment_t_ = 0.0;
};

double median(std::vector<double> values) {
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// ---- cpu ----

// Each stream's underruns and overruns between two readings.
desktop::StreamCounts difference(const desktop::StreamCounts& before, const desktop::StreamCounts& after) {
    desktop::StreamCounts counted;
    for (std::size_t i = 0; i < after.streams.size() && i < before.streams.size(); ++i) {
        counted.streams.push_back({after.streams[i].name,
                                   after.streams[i].underruns - before.streams[i].underruns,
                                   after.streams[i].overruns - before.streams[i].overruns});
    }
    return counted;
}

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

// A silent low-latency stream on a null sink: such a sink renders in large chunks, and takes
// nothing from a new stream, until one has been attached for a chunk.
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
        std::size_t heard = 0;
        record(sink, [&](std::span<const float>) { return ++heard < 3; });
        return std::move(stream.value());
    }
    throw std::runtime_error("no sink " + sink);
}

// ---- tone ----

// Watches a steady sine of the given frequency on the left side: a dropout is a stretch of near
// silence of at least half a millisecond, and its length is a gap; a discontinuity is a sample off
// the sine that its two predecessors give, counted once per 10 ms.  The pitch is taken in every
// whole second after the first from its rising zero crossings, in the seconds that hold no dropout
// or discontinuity.
class ToneCheck {
  public:
    explicit ToneCheck(double frequency)
        : frequency_(frequency), coefficient_(2.0 * std::cos(2.0 * std::numbers::pi * frequency / RATE)) {}

    void take(std::span<const float> samples) {
        for (std::size_t i = 0; i < samples.size(); i += 2) {
            const double x = samples[i];
            ++frame_;
            if (!started_) {
                started_ = std::fabs(x) > 0.25;
                previous_ = {x, x};
                known_ = 0;
                window_start_ = frame_;
                continue;
            }
            if (std::fabs(x) < 0.02) {
                ++quiet_;
            } else {
                if (quiet_ >= DROPOUT_FRAMES)
                    gap_ended(quiet_);
                quiet_ = 0;
            }
            if (quiet_ == DROPOUT_FRAMES) {
                ++dropouts;
                window_clean_ = false;
            }
            if (known_ >= 2 && std::fabs(x - coefficient_ * previous_[1] + previous_[0]) > 0.05 &&
                frame_ > last_jump_ + RATE / 100) {
                ++discontinuities;
                last_jump_ = frame_;
                window_clean_ = false;
            }
            if (previous_[1] < 0.0 && x >= 0.0 && x - previous_[1] > 0.01) {
                const double at = static_cast<double>(frame_ - 1) + previous_[1] / (previous_[1] - x);
                if (crossings_ == 0)
                    first_crossing_ = at;
                last_crossing_ = at;
                ++crossings_;
            }
            previous_ = {previous_[1], x};
            known_ = std::min(known_ + 1, 2);
            if (frame_ - window_start_ == RATE)
                window_ended();
        }
    }
    [[nodiscard]] bool started() const { return started_; }
    [[nodiscard]] double silence_seconds() const { return static_cast<double>(silent_frames_) / RATE; }
    [[nodiscard]] double longest_gap_seconds() const { return static_cast<double>(longest_gap_) / RATE; }

    std::uint64_t dropouts = 0;
    std::uint64_t discontinuities = 0;
    // Pitch of the clean whole seconds after the first, in Hz; and the seconds left out.
    double lowest_pitch = INFINITY;
    double highest_pitch = -INFINITY;
    std::uint64_t pitch_windows = 0;
    std::uint64_t unclean_windows = 0;
    std::uint64_t off_pitch_windows = 0;  // clean seconds more than 0.005 % off the tone's frequency
    // The median shows a lasting offset: the path's own rate control, or a difference between
    // the source's and the sink's clocks, which no path without gaps can hide (it plays every
    // cycle of the source in the sink's time).
    std::vector<double> pitches;
    // The longest gaps, in seconds from the start of the tone and their length in seconds.
    std::vector<std::pair<double, double>> long_gaps;

  private:
    static constexpr std::uint64_t DROPOUT_FRAMES = 24;  // 0.5 ms of near silence
    static constexpr std::size_t LONG_GAPS_KEPT = 8;

    void gap_ended(std::uint64_t frames) {
        silent_frames_ += frames;
        longest_gap_ = std::max(longest_gap_, frames);
        long_gaps.emplace_back(static_cast<double>(frame_ - frames) / RATE,
                               static_cast<double>(frames) / RATE);
        std::sort(long_gaps.begin(), long_gaps.end(),
                  [](const auto& a, const auto& b) { return a.second > b.second; });
        if (long_gaps.size() > LONG_GAPS_KEPT)
            long_gaps.pop_back();
    }

    void window_ended() {
        if (windows_++ > 0) {
            // A second that ends inside a dropout is unclean; one that ends on a sample near a
            // zero crossing is not, or a tone copied at a steady phase could lose every second.
            if (window_clean_ && quiet_ < DROPOUT_FRAMES && crossings_ > 2) {
                const double pitch =
                    static_cast<double>(crossings_ - 1) * RATE / (last_crossing_ - first_crossing_);
                lowest_pitch = std::min(lowest_pitch, pitch);
                highest_pitch = std::max(highest_pitch, pitch);
                pitches.push_back(pitch);
                ++pitch_windows;
                if (std::fabs(pitch / frequency_ - 1.0) > 0.00005)
                    ++off_pitch_windows;
            } else {
                ++unclean_windows;
            }
        }
        window_start_ = frame_;
        window_clean_ = true;
        crossings_ = 0;
    }

    double frequency_;
    double coefficient_;  // 2 cos(2 pi f / rate): each sample of the sine from its two predecessors
    bool started_ = false;
    std::array<double, 2> previous_{};
    int known_ = 0;
    std::uint64_t quiet_ = 0;
    std::uint64_t frame_ = 0;
    std::uint64_t last_jump_ = 0;
    std::uint64_t silent_frames_ = 0;
    std::uint64_t longest_gap_ = 0;
    std::uint64_t window_start_ = 0;
    std::uint64_t windows_ = 0;
    bool window_clean_ = true;
    std::uint64_t crossings_ = 0;
    double first_crossing_ = 0.0;
    double last_crossing_ = 0.0;
};

// Frequency of the left side from its rising zero crossings, interpolated between samples.
double frequency(const std::vector<float>& samples) {
    std::vector<double> crossings;
    for (std::size_t i = 2; i < samples.size(); i += 2) {
        const double a = samples[i - 2];
        const double b = samples[i];
        if (a < 0.0 && b >= 0.0 && b - a > 0.01)
            crossings.push_back(static_cast<double>(i / 2 - 1) + a / (a - b));
    }
    if (crossings.size() < 2)
        return NAN;
    return static_cast<double>(crossings.size() - 1) * RATE / (crossings.back() - crossings.front());
}

// The pitch of a sink's monitor over the second after the first one of sound; NaN when nothing
// is heard within ten seconds.
double early_pitch(const std::string& sink) {
    std::vector<float> kept;
    std::size_t frames = 0;
    std::size_t waited = 0;
    bool heard = false;
    record(sink, [&](std::span<const float> piece) {
        for (std::size_t i = 0; !heard && i < piece.size(); i += 2)
            heard = std::fabs(piece[i]) > 0.25F;
        if (!heard)
            return (waited += piece.size() / 2) < 10 * RATE;
        frames += piece.size() / 2;
        if (frames > RATE)
            kept.insert(kept.end(), piece.begin(), piece.end());
        return frames < 2 * RATE;
    });
    return frequency(kept);
}

// One process per core spinning at normal priority until the deadline or until killed.
class Hogs {
  public:
    explicit Hogs(double seconds) {
        const long cores = sysconf(_SC_NPROCESSORS_ONLN);
        for (long i = 0; i < std::max(cores, 1L); ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
                volatile std::uint64_t spins = 0;
                while (std::chrono::steady_clock::now() < until)
                    spins = spins + 1;
                _exit(0);
            }
            if (pid > 0)
                pids_.push_back(pid);
        }
    }
    ~Hogs() {
        for (pid_t pid : pids_)
            kill(pid, SIGKILL);
        for (pid_t pid : pids_)
            waitpid(pid, nullptr, 0);
    }
    Hogs(const Hogs&) = delete;
    Hogs& operator=(const Hogs&) = delete;
    [[nodiscard]] std::size_t count() const { return pids_.size(); }

  private:
    std::vector<pid_t> pids_;
};

bool real_time_granted() {
    sched_param parameters{};
    parameters.sched_priority = 1;
    std::thread probe(
        [&] { parameters.sched_priority = pthread_setschedparam(pthread_self(), SCHED_RR, &parameters); });
    probe.join();
    return parameters.sched_priority == 0;
}

// The load average over one minute, sampled every ten seconds by a thread of its own.
class LoadWatch {
  public:
    LoadWatch()
        : thread_([this](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  double load = 0.0;
                  if (getloadavg(&load, 1) == 1) {
                      const std::lock_guard guard(lock_);
                      samples_.push_back(load);
                  }
                  std::unique_lock guard(lock_);
                  (void)woken_.wait_for(guard, stop, 10s, [] { return false; });
              }
          }) {}
    [[nodiscard]] std::string summary() {
        const std::lock_guard guard(lock_);
        if (samples_.empty())
            return "unknown";
        char text[64];
        std::snprintf(text, sizeof text, "median %.1f (%.1f to %.1f)", median(samples_),
                      *std::min_element(samples_.begin(), samples_.end()),
                      *std::max_element(samples_.begin(), samples_.end()));
        return text;
    }

  private:
    std::mutex lock_;
    std::condition_variable_any woken_;
    std::vector<double> samples_;
    std::jthread thread_;
};

// Halts of the machine's cores: on each core a thread at the lowest real-time priority wakes
// every 2 ms and notes how late it woke.  The busy processes cannot hold it up, so a late wake
// is a time its core ran none of this machine's threads at that priority or below (a virtual
// machine's core taken away, or the kernel busy); the server's main thread, caught on such a
// core, halts every client stream at once.
class HaltWatch {
  public:
    static constexpr auto PERIOD = 2ms;
    static constexpr auto NOTED = 20ms;

    HaltWatch() : start_(std::chrono::steady_clock::now()) {
        const long cores = std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L);
        for (long core = 0; core < cores; ++core)
            threads_.emplace_back(
                [this, core](std::stop_token stop) { watch(stop, static_cast<int>(core)); });
    }
    // The halts noted so far, as one line.
    [[nodiscard]] std::string summary() {
        const std::lock_guard guard(lock_);
        if (!real_time_)
            return "not watched (real-time priority refused)";
        std::string at;
        for (const Halt& halt : halts_) {
            char text[64];
            std::snprintf(text, sizeof text, " %.0f ms at %.1f s on core %d;", 1000.0 * halt.seconds, halt.at,
                          halt.core);
            at += text;
        }
        char text[96];
        std::snprintf(text, sizeof text, "%zu over %.0f ms, the worst wake %.1f ms late%s", halts_.size(),
                      std::chrono::duration<double, std::milli>(NOTED).count(),
                      static_cast<double>(worst_usec_.load()) / 1000.0, halts_.empty() ? "" : ":");
        return text + at;
    }

  private:
    struct Halt {
        double at;       // seconds since the watch began
        double seconds;  // how much later than asked the thread woke
        int core;
    };

    void watch(const std::stop_token& stop, int core) {
        cpu_set_t cores;
        CPU_ZERO(&cores);
        CPU_SET(core, &cores);
        sched_param parameters{};
        parameters.sched_priority = 1;
        if (pthread_setaffinity_np(pthread_self(), sizeof cores, &cores) != 0 ||
            pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) != 0) {
            const std::lock_guard guard(lock_);
            real_time_ = false;
            return;
        }
        while (!stop.stop_requested()) {
            const auto asked = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(PERIOD);
            const auto late = std::chrono::steady_clock::now() - asked - PERIOD;
            const auto late_usec = std::chrono::duration_cast<std::chrono::microseconds>(late).count();
            std::int64_t worst = worst_usec_.load();
            while (late_usec > worst && !worst_usec_.compare_exchange_weak(worst, late_usec)) {
            }
            if (late > NOTED) {
                const std::lock_guard guard(lock_);
                halts_.push_back({std::chrono::duration<double>(asked - start_).count(),
                                  std::chrono::duration<double>(late).count(), core});
            }
        }
    }

    const std::chrono::steady_clock::time_point start_;
    std::mutex lock_;
    std::vector<Halt> halts_;
    bool real_time_ = true;
    std::atomic<std::int64_t> worst_usec_{0};  // how late the latest of all wakes came, in microseconds
    std::vector<std::jthread> threads_;        // last: they stop and join before the rest goes
};

// The plain client pair's server buffer: the mixer's output asks for this much at first.
constexpr unsigned PAIR_PLAY_MSEC = 60;
constexpr unsigned PAIR_RECORD_MSEC = 10;

void print_tone(const char* path, const ToneCheck& check) {
    if (!check.started()) {
        std::printf("  %-26s never heard\n", path);
        return;
    }
    std::printf("  %-26s %9llu %10.3f %8.3f %9llu %10.3f %10.3f %10.3f %6llu/%llu %7llu\n", path,
                static_cast<unsigned long long>(check.dropouts), check.silence_seconds(),
                check.longest_gap_seconds(), static_cast<unsigned long long>(check.discontinuities),
                check.lowest_pitch, check.pitches.empty() ? NAN : median(check.pitches), check.highest_pitch,
                static_cast<unsigned long long>(check.off_pitch_windows),
                static_cast<unsigned long long>(check.pitch_windows),
                static_cast<unsigned long long>(check.unclean_windows));
}

// The levels of the strip of that label's PGM queue, and PGM's, out of the mixer's.
std::pair<desktop::QueueLevel, desktop::OutputLevel> levels_of(const desktop::MixerLevels& levels,
                                                               const std::string& label) {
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

// Where the tone comes from.  PulseAudio's sine source keeps time of its own, and on a busy
// machine it can run a little apart from the null sinks that consume it; a sine played into a
// null sink and taken from that sink's monitor (remapped, as the mixer lists no monitors) keeps
// a sink's time, as an input and an output of one sound card do.  Two null sinks are no one
// card, though: on a busy machine they too can run apart, each by the pieces it renders.
// On PipeWire the source is a virtual source fed by a client, as a desktop's virtual devices are,
// or the test environment's Sine_A, which drives its own graph as a sound card does.
// (PipeWire 0.3.65's audiotestsrc node, a source that drives the graph itself, is no source to
// measure by: pw-cli sets its frequency as an integer, which it ignores, and once a loopback has
// joined it to a sink's graph, captures linked to it later get no data at all.)
struct ToneSource {
    const char* name;
    bool pipewire;  // the server it runs on: PipeWire, or PulseAudio
    const char* title;
    double frequency;
    const char* modules;
    const char* bus;              // the null sink the sine plays into, or none
    bool fed;                     // the source is fed by a client of this process (bench::PipeWireFeed)
    const char* source = "tone";  // its name and its label
    const char* label = "Tone";
};

constexpr std::array TONE_SOURCES{
    ToneSource{"own", false, "a sine source, on a clock of its own", 1000.0,
               "load-module module-sine-source source_name=tone frequency=1000 rate=48000 "
               "source_properties=device.description=Tone\n",
               nullptr, false},
    ToneSource{"sink", false, "a sine played into a null sink, from its monitor, on a sink's clock", 1000.0,
               "load-module module-null-sink sink_name=tone_bus rate=48000 "
               "sink_properties=device.description=Tone_Bus\n"
               "load-module module-sine sink=tone_bus frequency=1000\n"
               "load-module module-remap-source source_name=tone master=tone_bus.monitor "
               "source_properties=device.description=Tone\n",
               "tone_bus", false},
    ToneSource{"feed", true, "a virtual source fed by a client (sox's sine through pw-cat)", 1000.0,
               "load-module module-null-sink media.class=Audio/Source/Virtual sink_name=tone rate=48000 "
               "channels=1 channel_map=mono sink_properties=device.description=Tone\n",
               nullptr, true},
    ToneSource{"drive", true,
               "the test environment's Sine_A, a source that drives its graph on a timer of its own", 440.0,
               "", nullptr, false, "sine_a", "Sine_A"},
};

// The stage's sound server with the devices of `script` ("load-module" lines) and PGM_Out, the
// default sink at 48 kHz: the test environment's own on PipeWire.
std::unique_ptr<bench::SoundServer> sound_server(const Settings& settings, const std::string& script) {
    if (settings.pipewire)
        return std::make_unique<bench::PipeWirePulse>(script);
    return std::make_unique<bench::PulseServer>(
        "load-module module-null-sink sink_name=pgm_out rate=48000 "
        "sink_properties=device.description=PGM_Out\n" +
        script + "set-default-sink pgm_out\n");
}

// The server's name and version, as pactl gives them.
std::string server_name() {
    const std::string info = bench::pactl("info");
    const auto field = [&info](const std::string& name) {
        const std::size_t start = info.find(name + ": ");
        if (start == std::string::npos)
            return std::string("unknown");
        const std::size_t from = start + name.size() + 2;
        return info.substr(from, info.find('\n', from) - from);
    };
    return field("Server Name") + " " + field("Server Version");
}

void tone_stage(const Settings& settings, const ToneSource& source) {
    const auto server =
        sound_server(settings, std::string("load-module module-null-sink sink_name=loop_out rate=48000 "
                                           "sink_properties=device.description=Loop_Out\n"
                                           "load-module module-null-sink sink_name=pair_out rate=48000 "
                                           "sink_properties=device.description=Pair_Out\n") +
                                   source.modules);
    std::optional<bench::PipeWireFeed> feed;
    if (source.fed)
        feed.emplace(source.source, source.frequency, RATE);
    const platform::audio::Stream warm_pgm = keep_warm("pgm_out");
    const platform::audio::Stream warm_loop = keep_warm("loop_out");
    const platform::audio::Stream warm_pair = keep_warm("pair_out");
    std::optional<platform::audio::Stream> warm_bus;
    if (source.bus != nullptr)
        warm_bus.emplace(keep_warm(source.bus));
    (void)start_mixer({"PGM_Out", "", false, settings.tone_block}, source.label);
    const double mixer_pitch = early_pitch("pgm_out");
    const bench::Module loopback(std::string("module-loopback source=") + source.source +
                                 " sink=loop_out source_dont_move=true sink_dont_move=true");
    const double loopback_pitch = early_pitch("loop_out");
    const bench::ClientPair pair(source.source, "pair_out", PAIR_RECORD_MSEC, PAIR_PLAY_MSEC);
    std::this_thread::sleep_for(2s);

    const desktop::StreamCounts before = desktop::stream_counts();
    (void)desktop::take_levels();
    ToneCheck mixer(source.frequency);
    ToneCheck looped(source.frequency);
    ToneCheck paired(source.frequency);
    ClockRate source_clock;
    ClockRate pgm_clock;
    ClockRate loop_clock;
    ClockRate pair_clock;
    std::size_t hogs = 0;
    std::string load_average;
    std::string halts;
    {
        LoadWatch load_watch;
        std::optional<Hogs> load;
        if (settings.tone_busy)
            hogs = load.emplace(settings.tone_seconds + 30.0).count();
        HaltWatch halt_watch;
        const auto frames = static_cast<std::uint64_t>(settings.tone_seconds * RATE);
        const auto listen = [frames](const std::string& source, ToneCheck* check, ClockRate& clock) {
            std::uint64_t heard = 0;
            record_source(source, [&](std::span<const float> piece) {
                if (check != nullptr)
                    check->take(piece);
                heard += piece.size() / 2;
                clock.heard(heard);
                return heard < frames;
            });
        };
        std::thread source_listener([&] { listen(source.source, nullptr, source_clock); });
        std::thread loop_listener([&] { listen("loop_out.monitor", &looped, loop_clock); });
        std::thread pair_listener([&] { listen("pair_out.monitor", &paired, pair_clock); });
        listen("pgm_out.monitor", &mixer, pgm_clock);
        source_listener.join();
        loop_listener.join();
        pair_listener.join();
        load_average = load_watch.summary();
        halts = halt_watch.summary();
    }
    const desktop::StreamCounts after = desktop::stream_counts();
    const auto [queue, output] = levels_of(desktop::take_levels(), source.label);
    desktop::disconnect("bench");

    std::printf(
        "tone: %.0f Hz from %s, on %s, through one strip at %u-frame blocks, %.0f s recorded from each "
        "path's monitor, %zu competing processes at normal priority, real-time priority %s, load average "
        "%s\n",
        source.frequency, source.title, server_name().c_str(), settings.tone_block, settings.tone_seconds,
        hogs, real_time_granted() ? "granted" : "refused", load_average.c_str());
    std::printf("  %-26s %9s %10s %8s %9s %10s %10s %10s %8s %7s\n", "path", "dropouts", "silence s", "gap s",
                "discont.", "pitch low", "median", "pitch high", "off/clean", "unclean");
    std::printf(
        "  (pitch of every clean second after the first; off: more than 0.005 %% from %.0f Hz; unclean: "
        "seconds with a dropout or discontinuity)\n",
        source.frequency);
    print_tone("mixer", mixer);
    print_tone("module-loopback (anchor)", looped);
    char pair_name[64];
    std::snprintf(pair_name, sizeof pair_name, "parec | pacat %u ms", PAIR_PLAY_MSEC);
    print_tone(pair_name, paired);
    const auto ratio = [](double a, double b) { return b == 0 ? (a == 0 ? 1.0 : INFINITY) : a / b; };
    for (const auto& [name, anchor] : {std::pair<const char*, const ToneCheck*>{"loopback", &looped},
                                       std::pair<const char*, const ToneCheck*>{"plain pair", &paired}}) {
        std::printf(
            "  ratio mixer / %-11s  dropouts %.2f, silence %.2f, longest gap %.2f, discontinuities %.2f\n",
            name, ratio(static_cast<double>(mixer.dropouts), static_cast<double>(anchor->dropouts)),
            ratio(mixer.silence_seconds(), anchor->silence_seconds()),
            ratio(mixer.longest_gap_seconds(), anchor->longest_gap_seconds()),
            ratio(static_cast<double>(mixer.discontinuities), static_cast<double>(anchor->discontinuities)));
    }
    std::string gaps;
    for (const auto& [at, length] : mixer.long_gaps) {
        char text[48];
        std::snprintf(text, sizeof text, " %.0f ms at %.1f s;", 1000.0 * length, at);
        gaps += text;
    }
    std::printf("  mixer's longest gaps:%s\n", gaps.empty() ? " none" : gaps.c_str());
    std::printf("  halts of a core, seconds from the start as above: %s\n", halts.c_str());
    print_counts(difference(before, after));
    std::printf(
        "  mixer's queue over the run (frames): fill %s..%u, target %u, blocks in %u out %u, largest "
        "server piece in %u out %u; since its start: %llu cuts, %llu trims\n",
        queue.least_fill == UINT32_MAX ? "-" : std::to_string(queue.least_fill).c_str(), queue.most_fill,
        queue.target, queue.producer_block, queue.consumer_block, queue.largest_piece, output.largest_request,
        static_cast<unsigned long long>(queue.cuts), static_cast<unsigned long long>(queue.trims));
    if (feed && !feed->running())
        std::printf("  the tone's feed ended during the run: every path lost the tone with it\n");
    std::printf(
        "  clocks by the system clock over the run: the source %+.0f ppm, PGM %+.0f ppm,\n"
        "  module-loopback's sink %+.0f ppm, the plain pair's sink %+.0f ppm; PGM against the source\n"
        "  %+.0f ppm (beyond 50 ppm, 0.005 %%, no path without gaps keeps the pitch in every second)\n",
        source_clock.ppm(), pgm_clock.ppm(), loop_clock.ppm(), pair_clock.ppm(),
        ((1.0 + pgm_clock.ppm() * 1e-6) / (1.0 + source_clock.ppm() * 1e-6) - 1.0) * 1e6);
    std::printf(
        "  pitch 1-2 s after the tone starts: mixer %.3f Hz (%+.3f %%), module-loopback %.3f Hz (%+.3f %%)\n",
        mixer_pitch, 100.0 * (mixer_pitch / source.frequency - 1.0), loopback_pitch,
        100.0 * (loopback_pitch / source.frequency - 1.0));
}

// ---- strips under load ----

// 24 sine sources through 24 strips into PGM while a busy process per core spins, beside 8
// module-loopbacks from 8 of the sources into sinks of their own, at the same time: the gaps of
// each strip (its queue found short while it played, or PGM's server running dry) beside the gaps
// recorded on each loopback's sink.
void strips_stage(const Settings& settings) {
    constexpr int SOURCES = 24;
    // Loopbacks from a third of the sources: the server, which also carries the mixer's streams,
    // takes no more of them and their recordings on a busy machine.
    constexpr int LOOPBACKS = SOURCES / 3;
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
    script += "set-default-sink pgm_out\n";
    const bench::PulseServer server(script);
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
    std::string load_average;
    {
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
        load_average = load_watch.summary();
    }
    const desktop::StreamCounts counted = difference(before, desktop::stream_counts());
    desktop::disconnect("bench");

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
    print_counts(counted);
}

// ---- latency ----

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
