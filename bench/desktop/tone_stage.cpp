/*
 * Plays one steady sine through the mixer, a module-loopback and a recorder-player pair at the
 * same time, and prints how well each path kept it. tone_stage brings up the server, the tone and
 * the paths in order, then calls record_paths, where four listeners run at once on the source and
 * the three sinks' monitors. They fill one ToneRecording: ToneCheck takes the samples of a path,
 * ClockRate the arrival times of its pieces. HaltWatch runs beside them, so that a stall of the
 * machine can be told from one of a path. The printing starts once the listeners have joined.
 */
#include <pthread.h>
#include <sched.h>
#include <algorithm>
#include <atomic>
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

// How fast a recorded path delivers frames by the system clock: the least-squares slope of the
// frames heard against the time each piece came, so that the late pieces of a stall even out.
class ClockRate {
  public:
    // Takes the running total of frames, not the size of the latest piece. Only means and moments
    // are kept, so memory stays constant however long the recording is. The first call sets the
    // time origin.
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
        // dt was taken from the mean before this point, while mean_f_ and mean_t_ already include
        // it. That pairing of old and new mean is what makes the running sums equal the full ones,
        // so dt must be computed before the means move and these two lines must follow them.
        co_moment_ += dt * (f - mean_f_);
        moment_t_ += dt * (t - mean_t_);
    }
    // The offset from the nominal rate in parts per million; NaN without enough pieces.
    [[nodiscard]] double ppm() const {
        // The slope is in frames per second: with a RATE of 48000, a slope of 48002.4 gives
        // 48002.4 / 48000 - 1 = 0.00005, which is +50 ppm. The test on moment_t_ prevents a
        // division by zero when the pieces have no spread in time.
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

// Frequency of the left side from its rising zero crossings, interpolated between samples.
double frequency(const std::vector<float>& samples) {
    std::vector<double> crossings;
    // The samples are interleaved pairs, so a step of 2 stays on the left side and i / 2 is the
    // frame number.
    for (std::size_t i = 2; i < samples.size(); i += 2) {
        const double a = samples[i - 2];
        const double b = samples[i];
        // The least rise of 0.01 keeps faint noise around zero from counting as a crossing. With a
        // = -0.03 and b = 0.01 the crossing lies a / (a - b) = 0.75 of the way from the earlier
        // frame to the later.
        if (a < 0.0 && b >= 0.0 && b - a > 0.01)
            crossings.push_back(static_cast<double>(i / 2 - 1) + a / (a - b));
    }
    if (crossings.size() < 2)
        return NAN;
    // n crossings enclose n - 1 periods: 1001 of them spanning 48000 frames at a RATE of 48000
    // make 1000 Hz.
    return static_cast<double>(crossings.size() - 1) * RATE / (crossings.back() - crossings.front());
}

// The pitch of a sink's monitor over the second after the first one of sound; NaN when nothing
// is heard within ten seconds.
double early_pitch(const std::string& sink) {
    std::vector<float> kept;
    std::size_t frames = 0;
    std::size_t waited = 0;
    bool heard = false;
    // The callback returns true for as long as it wants more pieces.
    record(sink, [&](std::span<const float> piece) {
        for (std::size_t i = 0; !heard && i < piece.size(); i += 2)
            heard = std::fabs(piece[i]) > 0.25F;
        // Silent pieces count towards the ten seconds alone. If these run out, kept is still empty
        // and frequency() turns that into NaN.
        if (!heard)
            return (waited += piece.size() / 2) < 10 * RATE;
        // The piece with the first loud sample counts whole, and the piece that takes the total
        // past RATE is kept whole, so both ends of the second are exact only to one piece.
        frames += piece.size() / 2;
        if (frames > RATE)
            kept.insert(kept.end(), piece.begin(), piece.end());
        return frames < 2 * RATE;
    });
    return frequency(kept);
}

// The attempt is made on a thread of its own, because a granted priority then ends with that
// thread and the caller's scheduling is left as it was.
bool real_time_granted() {
    sched_param parameters{};
    parameters.sched_priority = 1;
    // sched_priority serves twice: it carries the priority 1 into the call and then takes the
    // call's result, 0 for success or an error number. The join below makes that result readable
    // here.
    std::thread probe(
        [&] { parameters.sched_priority = pthread_setschedparam(pthread_self(), SCHED_RR, &parameters); });
    probe.join();
    return parameters.sched_priority == 0;
}

// Halts of the machine's cores: on each core a thread at the lowest real-time priority wakes
// every 2 ms and notes how late it woke.  The busy processes cannot hold it up, so a late wake
// is a time its core ran none of this machine's threads at that priority or below (a virtual
// machine's core taken away, or the kernel busy); the server's main thread, caught on such a
// core, halts every client stream at once.
class HaltWatch {
  public:
    static constexpr auto PERIOD = 2ms;
    static constexpr auto NOTED = 20ms;

    // sysconf returns -1 when it cannot tell the number of cores, hence the floor of 1. The
    // threads start in the body, when the members they use have already been initialised.
    HaltWatch() : start_(std::chrono::steady_clock::now()) {
        const long cores = std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L);
        for (long core = 0; core < cores; ++core)
            threads_.emplace_back(
                [this, core](std::stop_token stop) { watch(stop, static_cast<int>(core)); });
    }
    // The halts noted so far, as one line.
    [[nodiscard]] std::string summary() {
        // The threads may still be watching while this runs, so the list and the flag are read
        // under the lock they are written under.
        const std::lock_guard guard(lock_);
        // A refusal on a single core withholds the whole report, since a list that lacks a core
        // could pass for one without halts.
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
        // The worst wake also covers those too short to be listed, so 0 halts may stand beside a
        // worst wake of, say, 12.0 ms.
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
        // Both calls act on the calling thread. Without the pinning a halt could not be put down
        // to a core, and without the priority ordinary load would look like one, so a thread
        // refused either leaves at once.
        if (pthread_setaffinity_np(pthread_self(), sizeof cores, &cores) != 0 ||
            pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) != 0) {
            const std::lock_guard guard(lock_);
            real_time_ = false;
            return;
        }
        while (!stop.stop_requested()) {
            const auto asked = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(PERIOD);
            // A thread that asks at 0 ms and wakes at 25 ms is 23 ms late, which is above NOTED
            // and is listed as 23 ms.
            const auto late = std::chrono::steady_clock::now() - asked - PERIOD;
            const auto late_usec = std::chrono::duration_cast<std::chrono::microseconds>(late).count();
            std::int64_t worst = worst_usec_.load();
            // A failed exchange reloads worst with the value another core's thread has stored, so
            // the loop ends when this wake is stored or is no longer the latest.
            while (late_usec > worst && !worst_usec_.compare_exchange_weak(worst, late_usec)) {
            }
            if (late > NOTED) {
                const std::lock_guard guard(lock_);
                // The time noted is when the sleep began, so the halt itself lies after it.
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

// A tone without a clean second prints inf and -inf as its lowest and highest pitch, the values
// they start from, and NaN as its median, which is not asked for on an empty list.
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

// Every path's tone and clock over one recording, and the load it had.
struct ToneRecording {
    // Each listener writes to members that no other listener touches, so the recording needs no
    // lock while they run.
    explicit ToneRecording(double frequency) : mixer(frequency), looped(frequency), paired(frequency) {}
    ToneCheck mixer;
    ToneCheck looped;
    ToneCheck paired;
    ClockRate source_clock;
    ClockRate pgm_clock;
    ClockRate loop_clock;
    ClockRate pair_clock;
    std::size_t hogs = 0;
    std::string load_average;
    std::string halts;
};

// Records the source and the three paths at once for the stage's length, beside the competing
// processes when the settings ask for them.
void record_paths(const Settings& settings, const ToneSource& source, ToneRecording& run) {
    LoadWatch load_watch;
    // Stays empty, and run.hogs stays 0, when the settings ask for no competing processes.
    std::optional<Hogs> load;
    if (settings.tone_busy)
        run.hogs = load.emplace(settings.tone_seconds + 30.0).count();
    // Started right before the listeners, so that its seconds nearly match those of the gaps,
    // which count from the start of the tone.
    HaltWatch halt_watch;
    const auto frames = static_cast<std::uint64_t>(settings.tone_seconds * RATE);
    // Each listener stops by its own count of frames, so a path that delivers slowly is listened
    // to for longer. The source is passed without a check: its clock alone is wanted.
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
    std::thread source_listener([&] { listen(source.source, nullptr, run.source_clock); });
    std::thread loop_listener([&] { listen("loop_out.monitor", &run.looped, run.loop_clock); });
    std::thread pair_listener([&] { listen("pair_out.monitor", &run.paired, run.pair_clock); });
    // The mixer's path is recorded on the calling thread, beside the three started above.
    listen("pgm_out.monitor", &run.mixer, run.pgm_clock);
    source_listener.join();
    loop_listener.join();
    pair_listener.join();
    run.load_average = load_watch.summary();
    run.halts = halt_watch.summary();
}

// Each path's tone, the mixer's against each anchor, and its longest gaps.
void print_paths(const Settings& settings, const ToneSource& source, const ToneRecording& run) {
    std::printf(
        "tone: %.0f Hz from %s, on %s, through one strip at %u-frame blocks, %.0f s recorded from each "
        "path's monitor, %zu competing processes at normal priority, real-time priority %s, load average "
        "%s\n",
        source.frequency, source.title, server_name().c_str(), settings.tone_block, settings.tone_seconds,
        run.hogs, real_time_granted() ? "granted" : "refused", run.load_average.c_str());
    std::printf("  %-26s %9s %10s %8s %9s %10s %10s %10s %8s %7s\n", "path", "dropouts", "silence s", "gap s",
                "discont.", "pitch low", "median", "pitch high", "off/clean", "unclean");
    std::printf(
        "  (pitch of every clean second after the first; off: more than 0.005 %% from %.0f Hz; unclean: "
        "seconds with a dropout or discontinuity)\n",
        source.frequency);
    print_tone("mixer", run.mixer);
    print_tone("module-loopback (anchor)", run.looped);
    char pair_name[64];
    std::snprintf(pair_name, sizeof pair_name, "parec | pacat %u ms", PAIR_PLAY_MSEC);
    print_tone(pair_name, run.paired);
    // Two zeros count as equal and give 1.00, while a fault the anchor lacks gives inf. For
    // example, 3 dropouts against 2 give 1.50.
    const auto ratio = [](double a, double b) { return b == 0 ? (a == 0 ? 1.0 : INFINITY) : a / b; };
    for (const auto& [name, anchor] : {std::pair<const char*, const ToneCheck*>{"loopback", &run.looped},
                                       std::pair<const char*, const ToneCheck*>{"plain pair", &run.paired}}) {
        std::printf(
            "  ratio mixer / %-11s  dropouts %.2f, silence %.2f, longest gap %.2f, discontinuities %.2f\n",
            name, ratio(static_cast<double>(run.mixer.dropouts), static_cast<double>(anchor->dropouts)),
            ratio(run.mixer.silence_seconds(), anchor->silence_seconds()),
            ratio(run.mixer.longest_gap_seconds(), anchor->longest_gap_seconds()),
            ratio(static_cast<double>(run.mixer.discontinuities),
                  static_cast<double>(anchor->discontinuities)));
    }
    std::string gaps;
    for (const auto& [at, length] : run.mixer.long_gaps) {
        char text[48];
        std::snprintf(text, sizeof text, " %.0f ms at %.1f s;", 1000.0 * length, at);
        gaps += text;
    }
    std::printf("  mixer's longest gaps:%s\n", gaps.empty() ? " none" : gaps.c_str());
    std::printf("  halts of a core, seconds from the start as above: %s\n", run.halts.c_str());
}

}  // namespace

void tone_stage(const Settings& settings, const ToneSource& source) {
    // Declared first and so destroyed last: the feed, streams and modules below go before the
    // server they were set up on.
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
    // Measured right after the mixer's start, and before the loopback is loaded, to catch the
    // pitch while the path settles. The loopback gets the same treatment below.
    const double mixer_pitch = early_pitch("pgm_out");
    const bench::Module loopback(std::string("module-loopback source=") + source.source +
                                 " sink=loop_out source_dont_move=true sink_dont_move=true");
    const double loopback_pitch = early_pitch("loop_out");
    const bench::ClientPair pair(source.source, "pair_out", PAIR_RECORD_MSEC, PAIR_PLAY_MSEC);
    std::this_thread::sleep_for(2s);

    // Counts taken on both sides of record_paths let the difference leave out what happened during
    // the start-up.
    const desktop::StreamCounts before = desktop::stream_counts();
    (void)desktop::take_levels();
    ToneRecording run(source.frequency);
    record_paths(settings, source, run);
    const desktop::StreamCounts after = desktop::stream_counts();
    const auto [queue, output] = levels_of(desktop::take_levels(), source.label);
    desktop::disconnect("bench");

    print_paths(settings, source, run);
    print_counts(difference(before, after));
    // A least_fill of UINT32_MAX is printed as a dash. The temporary string behind c_str() lives
    // until the whole printf call is done.
    std::printf(
        "  mixer's queue over the run (frames): fill %s..%u, target %u, blocks in %u out %u, largest "
        "server piece in %u out %u; since its start: %llu cuts, %llu trims\n",
        queue.least_fill == UINT32_MAX ? "-" : std::to_string(queue.least_fill).c_str(), queue.most_fill,
        queue.target, queue.producer_block, queue.consumer_block, queue.largest_piece, output.largest_request,
        static_cast<unsigned long long>(queue.cuts), static_cast<unsigned long long>(queue.trims));
    if (feed && !feed->running())
        std::printf("  the tone's feed ended during the run: every path lost the tone with it\n");
    // The last figure divides the two rates: PGM at +30 ppm and the source at -20 ppm give 1.00003
    // / 0.99998 - 1, about +50 ppm. A clock with fewer than 100 pieces is NaN, and so is this
    // figure with it.
    std::printf(
        "  clocks by the system clock over the run: the source %+.0f ppm, PGM %+.0f ppm,\n"
        "  module-loopback's sink %+.0f ppm, the plain pair's sink %+.0f ppm; PGM against the source\n"
        "  %+.0f ppm (beyond 50 ppm, 0.005 %%, no path without gaps keeps the pitch in every second)\n",
        run.source_clock.ppm(), run.pgm_clock.ppm(), run.loop_clock.ppm(), run.pair_clock.ppm(),
        ((1.0 + run.pgm_clock.ppm() * 1e-6) / (1.0 + run.source_clock.ppm() * 1e-6) - 1.0) * 1e6);
    std::printf(
        "  pitch 1-2 s after the tone starts: mixer %.3f Hz (%+.3f %%), module-loopback %.3f Hz (%+.3f %%)\n",
        mixer_pitch, 100.0 * (mixer_pitch / source.frequency - 1.0), loopback_pitch,
        100.0 * (loopback_pitch / source.frequency - 1.0));
}

}  // namespace desktop_bench
