// The benchmark's options, its application stand-in, the peers it starts and the small sums
// every group of figures uses.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "mcu/mcu.h"
#include "worker_bench.h"

namespace bench {

using namespace std::chrono_literals;

// Options take effect from left to right. One that needs a value but comes last matches no branch
// and ends in the usage message with exit status 2.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--short") {
            o.idle_core_seconds = 3;
            o.idle_sessions_seconds = 6;
            o.rate_seconds = 2;
            o.gap_samples = 200;
            o.back_to_back_samples = 500;
        } else if (a == "--repetitions" && i + 1 < argc) {
            // atoi gives 0 for text that is not a number, and the lower bound turns that into one
            // repetition.
            o.repetitions = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--only" && i + 1 < argc) {
            o.only = argv[++i];
        } else if (a == "--bridge" && i + 1 < argc) {
            o.bridge = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: %s [--short] [--repetitions N] [--only idle|rtt|rate] [--bridge PATH]\n",
                         argv[0]);
            std::exit(2);
        }
    }
    return o;
}

void BenchApp::emit(std::string_view event, std::string payload) {
    if (event != "mcu:event")
        return;
    // The time is taken before the lock, so waiting for the lock does not lengthen a measured
    // round trip.
    const auto now = Steady::now();
    const std::lock_guard guard(lock_);
    // The payload is searched as text, not parsed, so these matches depend on the exact spelling,
    // with no space after the colon.
    if (payload.find("\"type\":\"midi\"") != std::string::npos) {
        ++midi_;
        last_midi_ = now;
    } else if (payload.find("\"type\":\"connected\"") != std::string::npos) {
        ++connected_;
    }
    // Waiters for MIDI and for connections share this condition variable; waking just one could
    // pick the wrong kind.
    changed_.notify_all();
}

std::uint64_t BenchApp::midi_count() {
    const std::lock_guard guard(lock_);
    return midi_;
}

// The time returned is that of the latest MIDI event, which is the wanted echo as long as one
// message is under way at a time.
std::optional<Steady::time_point> BenchApp::midi_after(std::uint64_t seen,
                                                       std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    if (!changed_.wait_for(guard, timeout, [&] { return midi_ > seen; }))
        return std::nullopt;
    return last_midi_;
}

// Counts connection events since the last reset_connected(), so the reset has to come before the
// first connect.
bool BenchApp::wait_connected(int count, std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, timeout, [&] { return connected_ >= count; });
}

void BenchApp::reset_connected() {
    const std::lock_guard guard(lock_);
    connected_ = 0;
}

// std::exit does not destroy the callers' local Child objects, so the children are ended here
// first.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "worker bench: %s\n", what.c_str());
    end_children();
    std::exit(1);
}

double seconds_since(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

// Returns -1 when the system gives no load average, since 0 is a real reading.
double load_now() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

double ratio(double worker, double other) {
    return other > 0 ? worker / other : 0;
}

// Relative to one processor: 50,000,000 ns over 10 s is 0.5, and several busy threads together can
// pass 100.
double percent(std::uint64_t run_ns, double wall_seconds) {
    return 100.0 * static_cast<double>(run_ns) / 1e9 / wall_seconds;
}

void sleep_seconds(double s) {
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

// Needs at least one value. An even count averages the middle two, so {4, 1, 3, 2} gives 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::unique_ptr<Child> npm(const Options& o, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"node", o.npm_side};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<Child>(argv);
}

// The caller must keep the returned Child for as long as it needs the peer, because destroying it
// ends the process.
std::unique_ptr<Child> echo_peer(const Options& o, int sessions, const char* mode) {
    auto peer = npm(o, {"echo", "5004", std::to_string(sessions), mode});
    if (!peer->wait_line("ready", 20s))
        fail("the npm echo peer did not start");
    return peer;
}

void connect_surfaces(Child& echo, const std::string& prefix, int count) {
    g_app->reset_connected();
    for (int k = 0; k < count; ++k) {
        // Ports go up in twos because an RTP-MIDI session uses a pair, control and then data:
        // surface 3 connects to 5010, and 5011 belongs to it as well. A true result means refusal.
        if (mcu::connect(prefix + "-" + std::to_string(k), "127.0.0.1:" + std::to_string(5004 + 2 * k),
                         "Surface"))
            fail("connect refused");
    }
    if (!g_app->wait_connected(count, 20s))
        fail("surfaces did not connect");
    // Each pass consumes one "synced" line, so all count sessions must have reported before
    // measuring starts.
    for (int k = 0; k < count; ++k) {
        if (!echo.wait_line("synced", 30s))
            fail("the npm peer did not synchronise");
    }
}

void disconnect_surfaces(const std::string& prefix, int count) {
    for (int k = 0; k < count; ++k)
        mcu::disconnect(prefix + "-" + std::to_string(k));
}

namespace {

std::string own_program() {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        fail("cannot find this program");
    // readlink adds no terminating zero, so the string is built from the returned length.
    return {path, static_cast<std::size_t>(length)};
}

}  // namespace

// The mode reaches only this program's own echo; the node variant is started without it.
std::unique_ptr<Child> floor_peer(const char* mode, bool node_echo) {
    auto peer = std::make_unique<Child>(
        node_echo ? std::vector<std::string>{"node", BENCH_DIR "/npm_side.js", "udp-echo",
                                             std::to_string(kFloorPort)}
                  : std::vector<std::string>{own_program(), "--udp-echo", std::to_string(kFloorPort), mode});
    if (!peer->wait_line("ready", 20s))
        fail("the plain UDP echo did not start");
    return peer;
}

std::unique_ptr<FloorClient> floor_client() {
    auto client = std::make_unique<FloorClient>(kFloorPort);
    // The name is what own_thread() looks for when the floor's CPU time is read.
    client->name_thread(kFloorThread);
    return client;
}

}  // namespace bench
