#pragma once
// What the stages of desktop_process_bench share: the settings, the mixer connected in-process
// with a stand-in for the page, recording a source or a sink's monitor, the stage's sound server,
// the mixer's counters, and the competing load.
#include <pulse/pulseaudio.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_server.h"
#include "desktop/desktop.h"

namespace desktop_bench {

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

// The stand-in for the page, set as the mixer's app handle on first use.
class Events;
Events& events();

// Connects the mixer and switches the input strip with the label ON, or every one without; the
// connected state.  (The test environment's PipeWire has inputs of its own, which stay OFF.)
json start_mixer(const desktop::Outputs& outputs, const std::string& strip = "");

// Reads a source in 10 ms pieces and hands each on, until `keep_going` says no.
void record_source(const std::string& source, const std::function<bool(std::span<const float>)>& keep_going);

// The same for a sink's monitor.
void record(const std::string& sink, const std::function<bool(std::span<const float>)>& keep_going);

double median(std::vector<double> values);

// Each stream's underruns and overruns between two readings.
desktop::StreamCounts difference(const desktop::StreamCounts& before, const desktop::StreamCounts& after);

void print_counts(const desktop::StreamCounts& counted);

// A silent low-latency stream on a null sink: such a sink renders in large chunks, and takes
// nothing from a new stream, until one has been attached for a chunk.
platform::audio::Stream keep_warm(const std::string& sink);

// The levels of the strip of that label's PGM queue, and PGM's, out of the mixer's.
std::pair<desktop::QueueLevel, desktop::OutputLevel> levels_of(const desktop::MixerLevels& levels,
                                                               const std::string& label);

// The stage's sound server with the devices of `script` ("load-module" lines) and PGM_Out, the
// default sink at 48 kHz: the test environment's own on PipeWire.
std::unique_ptr<bench::SoundServer> sound_server(const Settings& settings, const std::string& script);

// The server's name and version, as pactl gives them.
std::string server_name();

// One process per core spinning at normal priority until the deadline or until killed.
class Hogs {
  public:
    explicit Hogs(double seconds);
    ~Hogs();
    Hogs(const Hogs&) = delete;
    Hogs& operator=(const Hogs&) = delete;
    [[nodiscard]] std::size_t count() const { return pids_.size(); }

  private:
    std::vector<pid_t> pids_;
};

// The load average over one minute, sampled every ten seconds by a thread of its own.
class LoadWatch {
  public:
    LoadWatch();
    [[nodiscard]] std::string summary();

  private:
    std::mutex lock_;
    std::condition_variable_any woken_;
    std::vector<double> samples_;
    std::jthread thread_;
};

// The plain client pair's server buffer: the mixer's output asks for this much at first.
constexpr unsigned PAIR_PLAY_MSEC = 60;
constexpr unsigned PAIR_RECORD_MSEC = 10;

}  // namespace desktop_bench
