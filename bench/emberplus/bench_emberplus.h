#pragma once
// What the parts of emberplus_bench share (what it measures: bench_emberplus.cpp's head): the
// node children it starts, the four consumers of one provider and what each reports, and the
// two reports it prints.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace emberplus_bench {

using Clock = std::chrono::steady_clock;

constexpr int kParamsPerChannel = 10;
// How long a consumer is left alone after discovery before its quiet spell is watched.
constexpr int kSettleMs = 1000;

inline double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

inline double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// A node process with pipes on its standard input and output.
struct Child {
    pid_t pid = -1;
    int out = -1;
    int in = -1;
    std::string read_line();
    void stop();
};

// Starts node with args (args[0] is "node"); pid stays -1 when it could not start.
Child spawn(std::vector<std::string> args);
// Reads the provider's output up to a line that begins with `prefix`; the time it came.
std::optional<Clock::time_point> wait_for_line(int fd, const std::string& prefix, std::chrono::seconds limit);

// How a run goes on after "connected": not at all (discovery only), up to the end of the drain,
// or on through a quiet spell of steady state.
struct Follow {
    bool drain = false;
    int idle_s = 0;
    double written_db = -10;
    int provider_out = -1;  // the provider's output, for its CHANGE line
};

// Plain data: a forked run hands it back through a pipe as bytes.
struct EngineFigures {
    double ms = -1;
    double mapping_ms = -1;     // from the walk's summary line to the channel list's line
    double publishing_ms = -1;  // from there to the connected report (debug lines, state text)
    long peak_kb = 0;
    long params = 0;
    long requests = 0;
    long subscribed = -1;
    double drain_ms = -1;  // "connected" to the drain's report
    double write_ms = -1;  // a write made at "connected" until the provider reports it
    double idle_s = 0;
    double idle_sleeps = 0;       // of the worker thread, during the quiet spell
    double idle_keep_alives = 0;  // sent during the quiet spell
    double idle_run_ns = 0;
};

// Hands the engine's state and log reports to the run in progress; once, before any run.
void watch_engine();
// Runs the engine in a child process of its own, so that its peak memory is not hidden by what
// an earlier run left in this process's heap.
EngineFigures run_engine(const std::string& port, const Follow& follow = {});

// The discovery floor: ms until `max_requests` GetDirectory requests (or the whole tree) are
// answered; `requests` is how many it sent.
double run_floor(const std::string& port, long max_requests, long& requests);
// The subscribe floor: ms for `paths` Subscribes sent back to back, and for sends and drain.
std::pair<double, double> run_subscribe_floor(const std::string& port, long paths);

struct NodeFigures {
    double ms = -1;
    long peak_kb = 0;
    long params = 0;
    double idle_s = 0;
    double idle_sleeps = 0;  // of all its threads
    double idle_run_ns = 0;
};

// node-emberplus's consumer discovers the tree, then (when `idle_s` > 0) stays connected and
// quiet while its threads are watched.
NodeFigures run_node(const std::string& bench, const std::string& peers, const std::string& port, int idle_s);

// One size of tree: every repetition's runs, then the medians and ratios.
void measure(int channels, int repetitions, int idle_s, const std::string& peers, const std::string& bench);
// BER/Glow/S101 decode throughput.
void throughput();

}  // namespace emberplus_bench
