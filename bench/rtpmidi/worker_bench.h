#pragma once
// What the parts of rtpmidi_worker_bench share (what it measures: worker_bench.cpp's head): the
// options, the application stand-in that receives the worker's events, the peers, and each
// group's figures.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/app_handle.h"
#include "process.h"
#include "udp_floor.h"
#include "wire_tap.h"

namespace bench {

using Steady = std::chrono::steady_clock;

struct Options {
    int repetitions = 3;
    double idle_core_seconds = 30;
    double idle_sessions_seconds = 60;
    double rate_seconds = 10;
    int gap_samples = 1000;
    int back_to_back_samples = 2000;
    std::string bridge = BENCH_BRIDGE;
    std::string npm_side = BENCH_DIR "/npm_side.js";
    std::string only;  // one group of figures: idle, rtt or rate
};

constexpr int kSessions = 32;
constexpr int kRate = 10000;
constexpr const char* kWorkerThread = "rtp-midi-poll";
constexpr const char* kFloorThread = "udp-floor";
constexpr int kFloorPort = 7004;
constexpr std::uint16_t kEchoDataPort = 5005;  // the npm echo's data port

[[nodiscard]] Options parse(int argc, char** argv);

// The application handle of this process: counts connections and stamps the arrival of MIDI
// events, as the window would receive them.
class BenchApp : public bridge::AppHandle {
  public:
    void emit(std::string_view event, std::string payload) override;
    std::optional<std::string> show_main_window() override { return std::nullopt; }
    void bring_main_window_back(std::string_view) override {}
    void request_exit(int) override {}

    std::uint64_t midi_count();
    // The arrival time of the first MIDI event after `seen` of them, waiting at most timeout.
    std::optional<Steady::time_point> midi_after(std::uint64_t seen, std::chrono::milliseconds timeout);
    bool wait_connected(int count, std::chrono::milliseconds timeout);
    void reset_connected();

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::uint64_t midi_ = 0;
    int connected_ = 0;
    Steady::time_point last_midi_{};
};

// The stand-in the MCU module reports to, made by main before the session starts.
inline std::shared_ptr<BenchApp> g_app;

[[noreturn]] void fail(const std::string& what);
double seconds_since(Steady::time_point start);
// The one-minute load average now, printed with every repetition's figures.
double load_now();
double ratio(double worker, double other);
double percent(std::uint64_t run_ns, double wall_seconds);
void sleep_seconds(double s);
double median(std::vector<double> values);

std::unique_ptr<Child> npm(const Options& o, const std::vector<std::string>& args);
std::unique_ptr<Child> echo_peer(const Options& o, int sessions, const char* mode);
// Connects surfaces "<prefix>-k" to the echo's sessions and waits until every one is connected
// and the npm side has finished a clock round with each (it sends no MIDI before).
void connect_surfaces(Child& echo, const std::string& prefix, int count);
void disconnect_surfaces(const std::string& prefix, int count);
// The plain echo in C, or (node_echo) the same in node without rtpmidi.
std::unique_ptr<Child> floor_peer(const char* mode, bool node_echo = false);
std::unique_ptr<FloorClient> floor_client();

struct Pair {
    double worker = 0;
    double npm = 0;
};

struct IdleCore {
    Pair cpu;
    std::string busiest;
};
IdleCore idle_core(const Options& o);

struct IdleSessions {
    Pair cpu;
    double worker_thread = 0;
};
IdleSessions idle_sessions(const Options& o);

struct Latency {
    double p50_us = 0;
    double p99_us = 0;
    // Medians of the parts seen on the wire (zeros when the wire could not be watched): for the
    // worker and the floor the call to the datagram out, the peer, the answer to the event; for
    // npm rtpmidi only the peer's part.
    RoundTripParts parts;
};
Latency round_trips_worker(const Options& o, int gap_ms, int samples);
Latency round_trips_npm(const Options& o, int gap_ms, int samples);
Latency round_trips_floor(int gap_ms, int samples, bool node_echo);

struct Rate {
    std::uint64_t sent = 0;
    std::uint64_t lost = 0;
    double sender_cpu = 0;
    double worker_thread = 0;
    double worker_wakeups = 0;           // per second
    double receiver_cpu = 0;             // the npm peer counting what arrives
    std::uint64_t receiver_dropped = 0;  // of the lost, dropped at the receiver's full socket
};
Rate rate_worker(const Options& o);
Rate rate_floor(const Options& o);
Rate rate_npm(const Options& o);

// One line of the summary: a figure's value in every repetition, for each side.
struct Row {
    std::string metric;
    std::vector<double> worker;
    std::vector<double> npm;
    std::vector<double> floor;
};
void print_summary(const std::vector<Row>& rows, int repetitions);

}  // namespace bench
