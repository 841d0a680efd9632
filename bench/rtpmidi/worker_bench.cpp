// Figures of the core's MIDI worker on loopback, through the module's own commands (connect, send,
// disconnect) and its "mcu:event" output, beside npm "rtpmidi" in the same run:
//   - idle CPU of the whole core process (the test bridge) with nothing connected, beside an idle
//     npm rtpmidi session, measured over the same window;
//   - CPU with 32 surfaces connected and idle, beside the npm process holding their 32 peers;
//   - note round trips against an npm echo peer with 10 ms gaps and back to back, beside an npm
//     session doing the same against the same echo;
//   - 10,000 messages/s, one per packet, to an npm peer that counts them: losses and sender CPU,
//     beside an npm session sending the same.
// The round trips and the message rate run a third time through a plain UDP echo, by a thread
// shaped like the worker (udp_floor.h): the floor that loopback and the thread hand-overs set on
// this machine, printed beside the worker with their ratio.
// Each round trip is also cut where loopback carries it (wire_tap.h): the call to the datagram on
// the wire, the echo, the answer on the wire to the event, for the worker and the floor alike.
// Each repetition runs every group (rotating which side goes first) and prints its figures with
// the floor's of the same repetition beside them, their ratios and the load average; the summary
// gives medians, each figure's spread over the repetitions and the medians of the repetitions'
// own ratios, so that a floor that moved between runs shows.
// Run inside a private network namespace (run.sh does): it binds the fixed ports 5004 and up.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bridge/app_handle.h"
#include "mcu/mcu.h"
#include "process.h"
#include "udp_floor.h"
#include "wire_tap.h"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using bench::RoundTripParts;
using bench::WireTap;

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

// The application handle of this process: counts connections and stamps the arrival of MIDI
// events, as the window would receive them.
class BenchApp : public bridge::AppHandle {
  public:
    void emit(std::string_view event, std::string payload) override {
        if (event != "mcu:event")
            return;
        const auto now = Steady::now();
        const std::lock_guard guard(lock_);
        if (payload.find("\"type\":\"midi\"") != std::string::npos) {
            ++midi_;
            last_midi_ = now;
        } else if (payload.find("\"type\":\"connected\"") != std::string::npos) {
            ++connected_;
        }
        changed_.notify_all();
    }
    std::optional<std::string> show_main_window() override { return std::nullopt; }
    void bring_main_window_back(std::string_view) override {}
    void request_exit(int) override {}

    std::uint64_t midi_count() {
        const std::lock_guard guard(lock_);
        return midi_;
    }
    // The arrival time of the first MIDI event after `seen` of them, waiting at most timeout.
    std::optional<Steady::time_point> midi_after(std::uint64_t seen, std::chrono::milliseconds timeout) {
        std::unique_lock guard(lock_);
        if (!changed_.wait_for(guard, timeout, [&] { return midi_ > seen; }))
            return std::nullopt;
        return last_midi_;
    }
    bool wait_connected(int count, std::chrono::milliseconds timeout) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, timeout, [&] { return connected_ >= count; });
    }
    void reset_connected() {
        const std::lock_guard guard(lock_);
        connected_ = 0;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::uint64_t midi_ = 0;
    int connected_ = 0;
    Steady::time_point last_midi_{};
};

std::shared_ptr<BenchApp> g_app;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "worker bench: %s\n", what.c_str());
    bench::end_children();
    std::exit(1);
}

double seconds_since(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

// The one-minute load average now, printed with every repetition's figures.
double load_now() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

double ratio(double worker, double other) {
    return other > 0 ? worker / other : 0;
}

double percent(std::uint64_t run_ns, double wall_seconds) {
    return 100.0 * static_cast<double>(run_ns) / 1e9 / wall_seconds;
}

void sleep_seconds(double s) {
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

std::unique_ptr<bench::Child> npm(const Options& o, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"node", o.npm_side};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<bench::Child>(argv);
}

std::unique_ptr<bench::Child> echo_peer(const Options& o, int sessions, const char* mode) {
    auto peer = npm(o, {"echo", "5004", std::to_string(sessions), mode});
    if (!peer->wait_line("ready", 20s))
        fail("the npm echo peer did not start");
    return peer;
}

// Connects surfaces "<prefix>-k" to the echo's sessions and waits until every one is connected
// and the npm side has finished a clock round with each (it sends no MIDI before).
void connect_surfaces(bench::Child& echo, const std::string& prefix, int count) {
    g_app->reset_connected();
    for (int k = 0; k < count; ++k) {
        if (mcu::connect(prefix + "-" + std::to_string(k), "127.0.0.1:" + std::to_string(5004 + 2 * k),
                         "Surface"))
            fail("connect refused");
    }
    if (!g_app->wait_connected(count, 20s))
        fail("surfaces did not connect");
    for (int k = 0; k < count; ++k) {
        if (!echo.wait_line("synced", 30s))
            fail("the npm peer did not synchronise");
    }
}

void disconnect_surfaces(const std::string& prefix, int count) {
    for (int k = 0; k < count; ++k)
        mcu::disconnect(prefix + "-" + std::to_string(k));
}

struct Pair {
    double worker = 0;
    double npm = 0;
};

struct IdleCore {
    Pair cpu;
    std::string busiest;
};

IdleCore idle_core(const Options& o) {
    bench::Child bridge({o.bridge});
    if (!bridge.wait_line("READY", 20s))
        fail("the test bridge did not start: " + o.bridge);
    auto anchor = npm(o, {"echo", "6004", "1", "echo"});
    if (!anchor->wait_line("ready", 20s))
        fail("the npm session did not start");
    sleep_seconds(2);
    const auto before = bench::thread_run_ns(bridge.pid());
    const auto core_start = bench::process_run_ns(bridge.pid());
    const auto npm_start = bench::process_run_ns(anchor->pid());
    const auto start = Steady::now();
    sleep_seconds(o.idle_core_seconds);
    const double wall = seconds_since(start);
    IdleCore result;
    result.cpu = {percent(bench::process_run_ns(bridge.pid()) - core_start, wall),
                  percent(bench::process_run_ns(anchor->pid()) - npm_start, wall)};
    std::map<std::string, std::uint64_t> by_name;
    for (const auto& t : bench::thread_run_ns(bridge.pid()))
        by_name[t.name] += t.run_ns;
    for (const auto& t : before)
        by_name[t.name] -= std::min(by_name[t.name], t.run_ns);
    std::vector<std::pair<std::uint64_t, std::string>> ranked;
    for (const auto& [name, ns] : by_name)
        ranked.emplace_back(ns, name);
    std::sort(ranked.rbegin(), ranked.rend());
    char text[256];
    for (std::size_t i = 0; i < std::min<std::size_t>(3, ranked.size()); ++i) {
        std::snprintf(text, sizeof text, "%s%s %.4f%%", i == 0 ? "" : ", ", ranked[i].second.c_str(),
                      percent(ranked[i].first, wall));
        result.busiest += text;
    }
    return result;
}

struct IdleSessions {
    Pair cpu;
    double worker_thread = 0;
};

IdleSessions idle_sessions(const Options& o) {
    auto echo = echo_peer(o, kSessions, "echo");
    connect_surfaces(*echo, "idle", kSessions);
    sleep_seconds(1);
    const auto own_start = bench::process_run_ns(::getpid());
    const auto worker_start = bench::own_thread_run_ns(kWorkerThread);
    const auto npm_start = bench::process_run_ns(echo->pid());
    const auto start = Steady::now();
    sleep_seconds(o.idle_sessions_seconds);
    const double wall = seconds_since(start);
    IdleSessions result;
    result.cpu = {percent(bench::process_run_ns(::getpid()) - own_start, wall),
                  percent(bench::process_run_ns(echo->pid()) - npm_start, wall)};
    result.worker_thread = percent(bench::own_thread_run_ns(kWorkerThread) - worker_start, wall);
    disconnect_surfaces("idle", kSessions);
    return result;
}

struct Latency {
    double p50_us = 0;
    double p99_us = 0;
    // Medians of the parts seen on the wire (zeros when the wire could not be watched): for the
    // worker and the floor the call to the datagram out, the peer, the answer to the event; for
    // npm rtpmidi only the peer's part.
    RoundTripParts parts;
};

Latency percentiles(std::vector<double> micros) {
    std::sort(micros.begin(), micros.end());
    return {micros[micros.size() / 2], micros[std::min(micros.size() - 1, micros.size() * 99 / 100)], {}};
}

double median(std::vector<double> values);

// Round trip parts gathered sample by sample.
struct PartTimes {
    std::vector<double> send, peer, receive;

    void add(const std::optional<RoundTripParts>& parts) {
        if (!parts)
            return;
        send.push_back(parts->send_us);
        peer.push_back(parts->peer_us);
        receive.push_back(parts->receive_us);
    }
    [[nodiscard]] RoundTripParts medians() const {
        if (peer.empty())
            return {};
        return {median(send), median(peer), median(receive)};
    }
};

Latency round_trips_worker(const Options& o, int gap_ms, int samples) {
    auto echo = echo_peer(o, 1, "echo");
    connect_surfaces(*echo, "rtt", 1);
    sleep_seconds(0.2);  // the echo of the connection query has come back by now
    WireTap wire;
    PartTimes parts;
    std::vector<double> micros;
    for (int i = 0; i < samples; ++i) {
        const auto seen = g_app->midi_count();
        const auto start = Steady::now();
        if (mcu::send("rtt-0", {0x90, static_cast<std::uint8_t>(i % 128), 100}))
            fail("send refused");
        const auto back = g_app->midi_after(seen, 1s);
        if (!back)
            fail("no echo within a second");
        micros.push_back(std::chrono::duration<double, std::micro>(*back - start).count());
        if (wire.open())
            parts.add(bench::cut_round_trip(wire.take(), kEchoDataPort, true, start, *back));
        if (gap_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
    }
    disconnect_surfaces("rtt", 1);
    auto result = percentiles(micros);
    result.parts = parts.medians();
    return result;
}

Latency round_trips_npm(const Options& o, int gap_ms, int samples) {
    auto echo = echo_peer(o, 1, "echo");
    WireTap wire;
    auto client = npm(o, {"rtt", "5004", std::to_string(gap_ms), std::to_string(samples)});
    const auto line = client->wait_line("p50_us", std::chrono::milliseconds(30000 + samples * (gap_ms + 20)));
    if (!line)
        fail("the npm round trips did not finish");
    Latency result;
    int missed = 0;
    std::sscanf(line->c_str(), "p50_us %lf p99_us %lf missed %d", &result.p50_us, &result.p99_us, &missed);
    if (missed > 0)
        std::printf("npm round trips, %d ms gaps: %d of %d echoes did not come back within a second\n",
                    gap_ms, missed, samples);
    if (wire.open()) {
        const auto peer = bench::peer_times(wire.take(), kEchoDataPort);
        if (!peer.empty())
            result.parts.peer_us = median(peer);
    }
    return result;
}

std::string own_program() {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        fail("cannot find this program");
    return {path, static_cast<std::size_t>(length)};
}

// The plain echo in C, or (node_echo) the same in node without rtpmidi.
std::unique_ptr<bench::Child> floor_peer(const char* mode, bool node_echo = false) {
    auto peer = std::make_unique<bench::Child>(
        node_echo ? std::vector<std::string>{"node", BENCH_DIR "/npm_side.js", "udp-echo",
                                             std::to_string(kFloorPort)}
                  : std::vector<std::string>{own_program(), "--udp-echo", std::to_string(kFloorPort), mode});
    if (!peer->wait_line("ready", 20s))
        fail("the plain UDP echo did not start");
    return peer;
}

std::unique_ptr<bench::FloorClient> floor_client() {
    auto client = std::make_unique<bench::FloorClient>(kFloorPort);
    client->name_thread(kFloorThread);
    return client;
}

Latency round_trips_floor(int gap_ms, int samples, bool node_echo) {
    auto echo = floor_peer("echo", node_echo);
    auto client = floor_client();
    WireTap wire;
    PartTimes parts;
    std::vector<double> micros;
    for (int i = 0; i < samples; ++i) {
        const auto seen = client->received();
        const auto start = Steady::now();
        client->send({0x90, static_cast<std::uint8_t>(i % 128), 100});
        const auto back = client->received_after(seen, 1s);
        if (!back)
            fail("no plain UDP echo within a second");
        micros.push_back(std::chrono::duration<double, std::micro>(*back - start).count());
        if (wire.open())
            parts.add(bench::cut_round_trip(wire.take(), kFloorPort, false, start, *back));
        if (gap_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
    }
    auto result = percentiles(micros);
    result.parts = parts.medians();
    return result;
}

struct Rate {
    std::uint64_t sent = 0;
    std::uint64_t lost = 0;
    double sender_cpu = 0;
    double worker_thread = 0;
    double worker_wakeups = 0;           // per second
    double receiver_cpu = 0;             // the npm peer counting what arrives
    std::uint64_t receiver_dropped = 0;  // of the lost, dropped at the receiver's full socket
};

// Datagrams the system dropped because a receiver's socket buffer was full (this namespace only):
// it tells losses at the receiving peer from losses at the sender.
std::uint64_t receive_buffer_drops() {
    std::ifstream snmp("/proc/net/snmp");
    std::string line;
    std::vector<std::string> names;
    while (std::getline(snmp, line)) {
        if (!line.starts_with("Udp: "))
            continue;
        std::istringstream fields(line.substr(5));
        std::vector<std::string> row;
        for (std::string f; fields >> f;)
            row.push_back(f);
        if (names.empty()) {
            names = row;
            continue;
        }
        for (std::size_t i = 0; i < names.size() && i < row.size(); ++i) {
            if (names[i] == "RcvbufErrors")
                return std::stoull(row[i]);
        }
    }
    return 0;
}

std::uint64_t count_of(bench::Child& echo) {
    echo.say("count");
    const auto line = echo.wait_line("count", 5s);
    if (!line)
        fail("the npm peer gave no count");
    return std::stoull(line->substr(6));
}

// Message n of the stream: the eight faders moving (pitch bend on channels 1 to 8), as an MCU
// surface sends them; the npm side sends the same.
std::vector<std::uint8_t> fader_move(std::uint64_t n) {
    const auto value = static_cast<unsigned>((n / 8) % 16384);
    return {static_cast<std::uint8_t>(0xE0 | (n % 8)), static_cast<std::uint8_t>(value & 0x7F),
            static_cast<std::uint8_t>(value >> 7)};
}

// Sends message 0 .. total-1 at kRate: each tick of an absolute 1 ms timer sends what is due by then.
template <typename SendOne>
void send_paced(Steady::time_point start, std::uint64_t total, std::uint64_t& sent, SendOne send_one) {
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (sent < total) {
        const auto due = std::min(total, static_cast<std::uint64_t>(seconds_since(start) * kRate));
        for (; sent < due; ++sent)
            send_one(sent);
        next.tv_nsec += 1000000;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
}

// Paced by an absolute 1 ms timer that catches up on elapsed time, as the npm side is.
Rate rate_worker(const Options& o) {
    auto echo = echo_peer(o, 1, "count");
    connect_surfaces(*echo, "rate", 1);
    sleep_seconds(0.2);
    const auto received_before = count_of(*echo);
    const auto drops_before = receive_buffer_drops();
    const auto total = static_cast<std::uint64_t>(kRate * o.rate_seconds);
    const auto own_start = bench::process_run_ns(::getpid());
    const auto worker_start = bench::own_thread(kWorkerThread);
    const auto receiver_start = bench::process_run_ns(echo->pid());
    const auto start = Steady::now();
    Rate result;
    send_paced(start, total, result.sent, [&result](std::uint64_t n) {
        if (mcu::send("rate-0", fader_move(n)))
            ++result.lost;  // refused by a full queue
    });
    const double wall = seconds_since(start);
    result.sender_cpu = percent(bench::process_run_ns(::getpid()) - own_start, wall);
    const auto worker_end = bench::own_thread(kWorkerThread);
    result.worker_thread = percent(worker_end.run_ns - worker_start.run_ns, wall);
    result.worker_wakeups = static_cast<double>(worker_end.runs - worker_start.runs) / wall;
    result.receiver_cpu = percent(bench::process_run_ns(echo->pid()) - receiver_start, wall);
    sleep_seconds(1);
    const auto received = count_of(*echo) - received_before;
    result.lost = result.sent - std::min(result.sent, received);
    result.receiver_dropped = receive_buffer_drops() - drops_before;
    disconnect_surfaces("rate", 1);
    return result;
}

// Paced as rate_worker; the messages go out as plain datagrams through the floor's thread.
Rate rate_floor(const Options& o) {
    auto peer = floor_peer("count");
    auto client = floor_client();
    const auto total = static_cast<std::uint64_t>(kRate * o.rate_seconds);
    const auto own_start = bench::process_run_ns(::getpid());
    const auto thread_start = bench::own_thread(kFloorThread);
    const auto receiver_start = bench::process_run_ns(peer->pid());
    const auto start = Steady::now();
    Rate result;
    send_paced(start, total, result.sent, [&client](std::uint64_t n) { client->send(fader_move(n)); });
    const double wall = seconds_since(start);
    result.sender_cpu = percent(bench::process_run_ns(::getpid()) - own_start, wall);
    const auto thread_end = bench::own_thread(kFloorThread);
    result.worker_thread = percent(thread_end.run_ns - thread_start.run_ns, wall);
    result.worker_wakeups = static_cast<double>(thread_end.runs - thread_start.runs) / wall;
    result.receiver_cpu = percent(bench::process_run_ns(peer->pid()) - receiver_start, wall);
    sleep_seconds(1);
    result.lost = result.sent - std::min(result.sent, count_of(*peer));
    return result;
}

Rate rate_npm(const Options& o) {
    auto echo = echo_peer(o, 1, "count");
    const auto drops_before = receive_buffer_drops();
    auto client = npm(o, {"rate", "5004", std::to_string(kRate), std::to_string(o.rate_seconds)});
    const auto line =
        client->wait_line("sent", std::chrono::milliseconds(static_cast<int>(60000 + o.rate_seconds * 2000)));
    if (!line)
        fail("the npm sender did not finish");
    Rate result;
    unsigned long long sent = 0;
    std::sscanf(line->c_str(), "sent %llu cpu_percent %lf", &sent, &result.sender_cpu);
    result.sent = sent;
    sleep_seconds(1);
    const auto received = count_of(*echo);
    result.lost = result.sent - std::min<std::uint64_t>(result.sent, received);
    result.receiver_dropped = receive_buffer_drops() - drops_before;
    return result;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Row {
    std::string metric;
    std::vector<double> worker;
    std::vector<double> npm;
    std::vector<double> floor;
};

// The spread of one figure over the repetitions: (largest - smallest) / median, in percent.
std::string spread(const std::vector<double>& values) {
    if (values.size() < 2)
        return "-";
    const double m = median(values);
    if (m <= 0)
        return "-";
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    char text[32];
    std::snprintf(text, sizeof text, "%.0f%%", 100.0 * (*high - *low) / m);
    return text;
}

// The median over the repetitions of each repetition's own ratio, as its sides ran side by side.
std::string ratio_of(const std::vector<double>& worker, const std::vector<double>& other) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < worker.size() && i < other.size(); ++i) {
        if (other[i] > 0)
            ratios.push_back(worker[i] / other[i]);
    }
    if (ratios.empty())
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", median(ratios));
    return text;
}

std::string value_of(const std::vector<double>& values) {
    if (values.empty())
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", median(values));
    return text;
}

void print_summary(const std::vector<Row>& rows, int repetitions) {
    std::printf(
        "\nmedians of %d repetitions (worker: the core's MCU worker through its commands and events); "
        "spread: (largest - smallest) / median over the repetitions; ratios: the median of each "
        "repetition's own ratio\n",
        repetitions);
    std::printf("%-40s %12s %7s %12s %7s %8s %12s %7s %8s\n", "metric", "worker", "spread", "npm-rtpmidi",
                "spread", "ratio", "udp-floor", "spread", "ratio");
    std::printf("%-40s %12s %7s %12s %7s %8s %12s %7s %8s\n", "", "", "", "", "", "(w/n)", "", "", "(w/f)");
    for (const auto& row : rows) {
        if (row.worker.empty() && row.floor.empty())
            continue;
        std::printf("%-40s %12s %7s %12s %7s %8s %12s %7s %8s\n", row.metric.c_str(),
                    value_of(row.worker).c_str(), spread(row.worker).c_str(), value_of(row.npm).c_str(),
                    spread(row.npm).c_str(), ratio_of(row.worker, row.npm).c_str(),
                    value_of(row.floor).c_str(), spread(row.floor).c_str(),
                    ratio_of(row.worker, row.floor).c_str());
    }
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("load average at the end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
}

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

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--udp-echo") == 0)
        return bench::run_echo(std::atoi(argv[2]), std::strcmp(argv[3], "echo") == 0);
    const Options o = parse(argc, argv);
    g_app = std::make_shared<BenchApp>();
    mcu::start_session(g_app);
    char label[64];
    std::snprintf(label, sizeof label, "idle_cpu_percent_core_process_%.0fs", o.idle_core_seconds);
    Row idle_core_row{label, {}, {}, {}};
    std::snprintf(label, sizeof label, "idle_cpu_percent_%d_sessions_%.0fs", kSessions,
                  o.idle_sessions_seconds);
    Row idle_sessions_row{label, {}, {}, {}};
    Row idle_worker_row{"  of which the worker thread", {}, {}, {}};
    Row gap50{"rtt_p50_us_10ms_gaps", {}, {}, {}}, gap99{"rtt_p99_us_10ms_gaps", {}, {}, {}};
    Row b2b50{"rtt_p50_us_back_to_back", {}, {}, {}}, b2b99{"rtt_p99_us_back_to_back", {}, {}, {}};
    Row gap50_node{"  udp floor through a node echo p50", {}, {}, {}};
    Row gap99_node{"  udp floor through a node echo p99", {}, {}, {}};
    Row b2b50_node{"  udp floor through a node echo p50", {}, {}, {}};
    Row b2b99_node{"  udp floor through a node echo p99", {}, {}, {}};
    Row lost{"rate_10000_lost_messages", {}, {}, {}};
    Row dropped{"  of which dropped at the receiver", {}, {}, {}};
    Row sender{"rate_10000_sender_cpu_percent", {}, {}, {}};
    Row sender_worker{"  of which the worker thread", {}, {}, {}};

    for (int r = 0; r < o.repetitions; ++r) {
        const bool npm_first = r % 2 == 1;
        const auto both = [npm_first](const std::function<void()>& worker,
                                      const std::function<void()>& npm_side) {
            if (npm_first) {
                npm_side();
                worker();
            } else {
                worker();
                npm_side();
            }
        };
        // The floor takes each place in turn: first, between, last.
        const auto three = [&both, r](const std::function<void()>& worker,
                                      const std::function<void()>& npm_side,
                                      const std::function<void()>& floor) {
            if (r % 3 == 0)
                floor();
            both(worker, [&] {
                npm_side();
                if (r % 3 == 1)
                    floor();
            });
            if (r % 3 == 2)
                floor();
        };
        const auto wanted = [&o](const char* group) { return o.only.empty() || o.only == group; };
        if (wanted("idle")) {
            const auto core = idle_core(o);
            idle_core_row.worker.push_back(core.cpu.worker);
            idle_core_row.npm.push_back(core.cpu.npm);
            std::printf(
                "rep %d idle core process %.4f%% (busiest threads: %s), idle npm session %.4f%%; load %.2f\n",
                r + 1, core.cpu.worker, core.busiest.c_str(), core.cpu.npm, load_now());
            const auto idle = idle_sessions(o);
            idle_sessions_row.worker.push_back(idle.cpu.worker);
            idle_sessions_row.npm.push_back(idle.cpu.npm);
            idle_worker_row.worker.push_back(idle.worker_thread);
            std::printf(
                "rep %d %d idle sessions: bench process %.4f%% (worker thread %.4f%%), npm peers %.4f%%; "
                "load "
                "%.2f\n",
                r + 1, kSessions, idle.cpu.worker, idle.worker_thread, idle.cpu.npm, load_now());
        }
        for (const int gap : {10, 0}) {
            if (!wanted("rtt"))
                break;
            const int samples = gap > 0 ? o.gap_samples : o.back_to_back_samples;
            Latency w;
            Latency n;
            Latency f;
            Latency node;
            three([&] { w = round_trips_worker(o, gap, samples); },
                  [&] { n = round_trips_npm(o, gap, samples); },
                  [&] {
                      f = round_trips_floor(gap, samples, false);
                      node = round_trips_floor(gap, samples, true);
                  });
            (gap > 0 ? gap50_node : b2b50_node).floor.push_back(node.p50_us);
            (gap > 0 ? gap99_node : b2b99_node).floor.push_back(node.p99_us);
            (gap > 0 ? gap50 : b2b50).worker.push_back(w.p50_us);
            (gap > 0 ? gap50 : b2b50).npm.push_back(n.p50_us);
            (gap > 0 ? gap50 : b2b50).floor.push_back(f.p50_us);
            (gap > 0 ? gap99 : b2b99).worker.push_back(w.p99_us);
            (gap > 0 ? gap99 : b2b99).npm.push_back(n.p99_us);
            (gap > 0 ? gap99 : b2b99).floor.push_back(f.p99_us);
            std::printf(
                "rep %d round trips, %d ms gaps, %d samples: worker p50 %.1f p99 %.1f us, npm p50 %.1f p99 "
                "%.1f us, udp floor p50 %.1f p99 %.1f us (through a node dgram echo p50 %.1f p99 %.1f us); "
                "w/n p50 %.2f p99 %.2f, w/f p50 %.2f p99 %.2f; load %.2f\n",
                r + 1, gap, samples, w.p50_us, w.p99_us, n.p50_us, n.p99_us, f.p50_us, f.p99_us, node.p50_us,
                node.p99_us, ratio(w.p50_us, n.p50_us), ratio(w.p99_us, n.p99_us), ratio(w.p50_us, f.p50_us),
                ratio(w.p99_us, f.p99_us), load_now());
            std::printf(
                "rep %d   parts (p50 us, on the wire): worker call to datagram %.1f, echo %.1f, datagram to "
                "event %.1f; udp floor %.1f, %.1f, %.1f; npm echo %.1f, so npm's own side %.1f\n",
                r + 1, w.parts.send_us, w.parts.peer_us, w.parts.receive_us, f.parts.send_us, f.parts.peer_us,
                f.parts.receive_us, n.parts.peer_us, n.p50_us - n.parts.peer_us);
            std::fflush(stdout);
        }
        if (!wanted("rate"))
            continue;
        Rate w;
        Rate n;
        Rate f;
        three([&] { w = rate_worker(o); }, [&] { n = rate_npm(o); }, [&] { f = rate_floor(o); });
        lost.floor.push_back(static_cast<double>(f.lost));
        sender.floor.push_back(f.sender_cpu);
        sender_worker.floor.push_back(f.worker_thread);
        lost.worker.push_back(static_cast<double>(w.lost));
        lost.npm.push_back(static_cast<double>(n.lost));
        dropped.worker.push_back(static_cast<double>(w.receiver_dropped));
        dropped.npm.push_back(static_cast<double>(n.receiver_dropped));
        sender.worker.push_back(w.sender_cpu);
        sender.npm.push_back(n.sender_cpu);
        sender_worker.worker.push_back(w.worker_thread);
        std::printf(
            "rep %d %d msg/s: worker sent %llu lost %llu (%llu of them dropped at the receiver's full "
            "socket), "
            "sender %.2f%% (worker thread %.2f%%, %.0f wake-ups/s; npm receiver %.2f%%); npm sent %llu lost "
            "%llu (%llu at the "
            "receiver's socket), sender %.2f%%\n",
            r + 1, kRate, static_cast<unsigned long long>(w.sent), static_cast<unsigned long long>(w.lost),
            static_cast<unsigned long long>(w.receiver_dropped), w.sender_cpu, w.worker_thread,
            w.worker_wakeups, w.receiver_cpu, static_cast<unsigned long long>(n.sent),
            static_cast<unsigned long long>(n.lost), static_cast<unsigned long long>(n.receiver_dropped),
            n.sender_cpu);
        std::printf(
            "rep %d %d msg/s udp floor: sent %llu lost %llu, sender %.2f%% (its thread %.2f%%, %.0f "
            "wake-ups/s); worker / floor: process %.2f, thread %.2f; load %.2f\n",
            r + 1, kRate, static_cast<unsigned long long>(f.sent), static_cast<unsigned long long>(f.lost),
            f.sender_cpu, f.worker_thread, f.worker_wakeups, ratio(w.sender_cpu, f.sender_cpu),
            ratio(w.worker_thread, f.worker_thread), load_now());
        std::fflush(stdout);
    }
    print_summary({idle_core_row, idle_sessions_row, idle_worker_row, gap50, gap99, gap50_node, gap99_node,
                   b2b50, b2b99, b2b50_node, b2b99_node, lost, sender, sender_worker},
                  o.repetitions);
    mcu::shutdown();
    return 0;
}
