// Figures for the Ember+ engine against node-emberplus serving trees of 5,001 and 50,001
// parameters. For each repetition one fresh provider serves, in turn,
//   - this engine through its plain C interface: from ember_connect to the first "connected"
//     report, then on as a surface would: a fader write made right after "connected" (timed until
//     the provider reports the change), the end of the drain (its "connected" report), and a
//     quiet spell of steady state (wake-ups and CPU of the worker thread);
//   - a pipelined raw consumer that keeps 32 GetDirectory requests in flight (the discovery floor;
//     it stops after as many requests as the engine sent);
//   - a raw consumer that sends the engine's number of Subscribes back to back on a fresh
//     connection and then reads for the same 1 s drain (the subscribe floor);
//   - node-emberplus's own consumer (getDirectory + expandAsync), then left idle for the same spell.
// Each repetition starts with one untimed engine run up to the end of its drain (the provider's
// JIT warms up, and it gives the floors their request and subscription counts); the order of the
// four timed consumers rotates with the repetition. Prints every run, then medians, the engine's
// peak memory growth, the ratios and the load average. "mapping" is the time from the walk's
// summary line to the channel list's line (identity detection, one pass, ran just before),
// "publish" from there to the connected report. Then BER/Glow/S101 decode throughput.
//   emberplus_bench [repetitions] [peers dir] [bench dir] [idle seconds]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "emberplus/ember_ffi.h"
#include "emberplus/glow_commands.h"
#include "emberplus/glow_tree.h"
#include "emberplus/s101.h"
#include "emberplus/s101_pump.h"
#include "task_stats.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kParamsPerChannel = 10;
constexpr std::size_t kInFlight = 32;
// The engine subscribes fader, ON, PFL and label of each channel: the first four parameters.
constexpr int kSubscribedPerChannel = 4;
constexpr int kDrainMs = 1000;
constexpr int kSettleMs = 1000;
// Channel 0's fader, as the provider names it in its CHANGE lines.
constexpr const char* kFaderPath = "0.1.0.0";

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

std::string load_average() {
    std::ifstream file("/proc/loadavg");
    double one = 0;
    double five = 0;
    double fifteen = 0;
    file >> one >> five >> fifteen;
    char text[96];
    std::snprintf(text, sizeof(text), "load average %.2f %.2f %.2f on %ld CPUs", one, five, fifteen,
                  ::sysconf(_SC_NPROCESSORS_ONLN));
    return text;
}

long hwm_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

void reset_hwm() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::string tree_json(int channels) {
    std::ostringstream out;
    out << "[{\"identifier\":\"Bench\",\"children\":[{\"identifier\":\"identity\",\"children\":["
           "{\"identifier\":\"company\",\"value\":\"Lawo GmbH\",\"access\":\"readWrite\"}]},"
           "{\"identifier\":\"channels\",\"children\":[";
    for (int c = 0; c < channels; ++c) {
        out << (c ? "," : "") << "{\"identifier\":\"Ch " << c << "\",\"children\":["
            << "{\"identifier\":\"fader\",\"type\":\"integer\",\"value\":-2000,\"minimum\":-10000,"
               "\"maximum\":1000,\"access\":\"readWrite\"},"
            << "{\"identifier\":\"channel_on\",\"type\":\"boolean\",\"value\":false,\"access\":\"readWrite\"}"
               ","
            << "{\"identifier\":\"pfl1\",\"type\":\"boolean\",\"value\":false,\"access\":\"readWrite\"},"
            << "{\"identifier\":\"label\",\"value\":\"Ch " << c << "\",\"access\":\"readWrite\"}";
        for (int p = 4; p < kParamsPerChannel; ++p) {
            out << ",{\"identifier\":\"gain" << p << "\",\"type\":\"integer\",\"value\":" << p
                << ",\"access\":\"readWrite\"}";
        }
        out << "]}";
    }
    out << "]}]}]";
    return out.str();
}

struct Child {
    pid_t pid = -1;
    int out = -1;
    int in = -1;
    std::string read_line() {
        std::string line;
        char c;
        while (::read(out, &c, 1) == 1 && c != '\n') {
            line += c;
        }
        return line;
    }
    void stop() {
        if (in >= 0) {
            ::close(in);
        }
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (out >= 0) {
            ::close(out);
        }
    }
};

Child spawn(std::vector<std::string> args) {
    int in_pipe[2];
    int out_pipe[2];
    Child child;
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
        return child;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    if (::posix_spawnp(&child.pid, "node", &actions, nullptr, argv.data(), environ) != 0) {
        child.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    child.in = in_pipe[1];
    child.out = out_pipe[0];
    return child;
}

// What the engine's callbacks saw during one run.
struct EngineRun {
    std::mutex mu;
    std::condition_variable cv;
    int connected_reports = 0;  // the first comes with the channel list, the second ends the drain
    Clock::time_point connected_at;
    Clock::time_point drained_at;
    Clock::time_point discovery_done_at;
    Clock::time_point mapped_at;
    std::string summary;
    long subscribed = -1;
    int keep_alives = 0;
};
std::atomic<EngineRun*> g_run{nullptr};

void on_state(const char*, const char* text) {
    EngineRun* run = g_run.load();
    if (run == nullptr || std::string_view(text).find("\"connected\":true") == std::string_view::npos) {
        return;
    }
    std::lock_guard lock(run->mu);
    ++run->connected_reports;
    if (run->connected_reports == 1) {
        run->connected_at = Clock::now();
    } else if (run->connected_reports == 2) {
        run->drained_at = Clock::now();
    }
    run->cv.notify_all();
}

void on_log(int, const char* text) {
    EngineRun* run = g_run.load();
    const std::string_view line(text);
    if (run == nullptr) {
        return;
    }
    std::lock_guard lock(run->mu);
    if (line.rfind("EmberPlus: discovery done", 0) == 0) {
        run->discovery_done_at = Clock::now();
        run->summary = text;
    } else if (line.rfind("EmberPlus discovered ", 0) == 0) {
        run->mapped_at = Clock::now();
    } else if (line.rfind("EmberPlus: subscribing to ", 0) == 0) {
        run->subscribed = std::atol(text + 26);
    } else if (line.rfind("EmberPlus: proactive KA sent", 0) == 0) {
        ++run->keep_alives;
    }
}

// Reads the provider's output up to a line that begins with `prefix`; the time it came.
std::optional<Clock::time_point> wait_for_line(int fd, const std::string& prefix,
                                               std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    std::string line;
    while (Clock::now() < deadline) {
        pollfd readable{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (::poll(&readable, 1, static_cast<int>(std::max<long>(1, left.count()))) <= 0) {
            continue;
        }
        char c;
        if (::read(fd, &c, 1) != 1) {
            return std::nullopt;
        }
        if (c != '\n') {
            line += c;
            continue;
        }
        if (line.rfind(prefix, 0) == 0) {
            return Clock::now();
        }
        line.clear();
    }
    return std::nullopt;
}

// How a run goes on after "connected": not at all (discovery only), up to the end of the drain,
// or on through a quiet spell of steady state.
struct Follow {
    bool drain = false;
    int idle_s = 0;
    double written_db = -10;
    int provider_out = -1;  // the provider's output, for its CHANGE line
};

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

EngineFigures run_engine_here(const std::string& port, const Follow& follow) {
    EngineRun run;
    reset_hwm();
    const long base_kb = hwm_kb();
    g_run = &run;
    const auto t0 = Clock::now();
    ember_connect("bench", ("127.0.0.1:" + port).c_str());
    EngineFigures f;
    bool connected = false;
    {
        std::unique_lock lock(run.mu);
        connected =
            run.cv.wait_for(lock, std::chrono::seconds(300), [&] { return run.connected_reports > 0; });
        if (connected) {
            f.ms = ms_between(t0, run.connected_at);
            f.mapping_ms = ms_between(run.discovery_done_at, run.mapped_at);
            f.publishing_ms = ms_between(run.mapped_at, run.connected_at);
        }
        std::sscanf(run.summary.c_str(), "EmberPlus: discovery done -- %ld total params, %ld", &f.params,
                    &f.requests);
    }
    f.peak_kb = hwm_kb() - base_kb;
    if (connected && follow.drain) {
        // The user's first move, as soon as the strips are shown.
        const auto written_at = Clock::now();
        ember_set_fader("bench", 0, follow.written_db);
        const std::string change =
            std::string("CHANGE ") + kFaderPath + " " + std::to_string(std::lround(follow.written_db * 100));
        const auto changed_at = wait_for_line(follow.provider_out, change, std::chrono::seconds(300));
        if (changed_at) {
            f.write_ms = ms_between(written_at, *changed_at);
        }
        std::unique_lock lock(run.mu);
        if (run.cv.wait_for(lock, std::chrono::seconds(300), [&] { return run.connected_reports > 1; })) {
            f.drain_ms = ms_between(run.connected_at, run.drained_at);
        }
        f.subscribed = run.subscribed;
    }
    if (connected && follow.idle_s > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
        const int keep_alives = [&] {
            std::lock_guard lock(run.mu);
            return run.keep_alives;
        }();
        const TaskStats before = task_stats(::getpid(), ::getpid());
        const auto from = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(follow.idle_s));
        const TaskStats after = task_stats(::getpid(), ::getpid());
        f.idle_s = ms_since(from) / 1000.0;
        f.idle_sleeps = static_cast<double>(after.sleeps - before.sleeps);
        f.idle_run_ns = static_cast<double>(after.run_ns - before.run_ns);
        std::lock_guard lock(run.mu);
        f.idle_keep_alives = run.keep_alives - keep_alives;
    }
    ember_disconnect("bench");
    g_run = nullptr;
    return f;
}

// Runs the engine in a child process of its own, so that its peak memory is not hidden by what
// an earlier run left in this process's heap.
EngineFigures run_engine(const std::string& port, const Follow& follow = {}) {
    int pipe_fds[2];
    EngineFigures f;
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return f;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        const EngineFigures child = run_engine_here(port, follow);
        const ssize_t written = ::write(pipe_fds[1], &child, sizeof(child));
        ::_exit(written == sizeof(child) ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    if (pid > 0 && ::read(pipe_fds[0], &f, sizeof(f)) != sizeof(f)) {
        f = EngineFigures{};
    }
    ::close(pipe_fds[0]);
    if (pid > 0) {
        ::waitpid(pid, nullptr, 0);
    }
    return f;
}

// The floor: a consumer that walks the tree breadth first with 32 GetDirectory requests always in
// flight, with no batches, no mapping and no subscriptions. Returns ms until `max_requests`
// requests (or the whole tree) are answered.
double run_floor(const std::string& port, long max_requests, long& requests) {
    using namespace emberplus;
    const auto t0 = Clock::now();
    net::StreamSocket socket;
    socket._connect({"127.0.0.1", static_cast<std::uint16_t>(std::stoi(port))});
    socket.configure_for_session();
    SteadyClock clock;
    glow::CapturingDomReader reader;
    net::S101Pump pump(reader, socket, clock);

    std::deque<glow::Oid> queue;
    std::set<glow::Oid> seen;
    std::set<glow::Oid> waiting;
    requests = 0;
    auto send = [&](const glow::Oid& oid) {
        const auto frame = glow::build_command_at(oid, glow::command::GetDirectory);
        socket.send_bytes(frame.data(), frame.size());
        waiting.insert(oid);
        ++requests;
    };
    auto lies_below = [](const glow::Oid& q, const glow::Oid& r) {
        return q.size() > r.size() && std::equal(r.begin(), r.end(), q.begin());
    };
    const auto root_frame = glow::build_root_get_directory();
    socket.send_bytes(root_frame.data(), root_frame.size());
    bool root_answered = false;
    auto last_answer = Clock::now();
    while (!root_answered || !waiting.empty() || (!queue.empty() && requests < max_requests)) {
        while (root_answered && waiting.size() < kInFlight && !queue.empty() && requests < max_requests) {
            send(queue.front());
            queue.pop_front();
        }
        const bool signalled = pump.pump_once(250, nullptr);
        if (reader.empty() && (signalled || Clock::now() - last_answer > std::chrono::seconds(5))) {
            throw std::runtime_error("the provider closed the connection or stopped answering");
        }
        while (!reader.empty()) {
            std::vector<glow::DiscoveredParam> params;
            std::vector<glow::Oid> nodes;
            glow::collect_params(reader.front(), params, 0, {});
            glow::collect_nodes(reader.front(), nodes, nullptr, 0, {});
            reader.pop_front();
            root_answered = true;
            last_answer = Clock::now();
            for (auto it = waiting.begin(); it != waiting.end();) {
                bool answered = false;
                for (const auto& n : nodes) {
                    answered = answered || n == *it || lies_below(n, *it);
                }
                for (const auto& p : params) {
                    answered = answered || lies_below(p.oid, *it);
                }
                it = answered ? waiting.erase(it) : std::next(it);
            }
            for (const auto& n : nodes) {
                if (seen.insert(n).second) {
                    queue.push_back(n);
                }
            }
        }
    }
    return ms_since(t0);
}

// The subscribe floor: on a fresh connection, the Subscribes of the first `paths` channel
// parameters the engine subscribes, sent back to back with nothing read in between, then the same
// 1 s drain of reading. Returns ms for the sends, and for sends and drain together.
std::pair<double, double> run_subscribe_floor(const std::string& port, long paths) {
    using namespace emberplus;
    net::StreamSocket socket;
    socket._connect({"127.0.0.1", static_cast<std::uint16_t>(std::stoi(port))});
    socket.configure_for_session();
    SteadyClock clock;
    glow::CapturingDomReader reader;
    net::S101Pump pump(reader, socket, clock);
    const auto t0 = Clock::now();
    for (long i = 0; i < paths; ++i) {
        const glow::Oid path{0, 1, static_cast<std::int32_t>(i / kSubscribedPerChannel),
                             static_cast<std::int32_t>(i % kSubscribedPerChannel)};
        const auto frame = glow::build_command_at(path, glow::command::Subscribe);
        socket.send_bytes(frame.data(), frame.size());
    }
    const double sent_ms = ms_since(t0);
    const auto drain_start = Clock::now();
    while (ms_since(drain_start) < kDrainMs) {
        if (pump.pump_once(50, nullptr) && reader.empty()) {
            throw std::runtime_error("the provider closed the connection");
        }
        while (!reader.empty()) {
            reader.pop_front();
        }
    }
    return {sent_ms, ms_since(t0)};
}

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
NodeFigures run_node(const std::string& bench, const std::string& peers, const std::string& port,
                     int idle_s) {
    Child node = spawn({"node", bench + "/node_client.js", peers, port});
    const std::string line = node.read_line();
    NodeFigures f;
    long ms = 0;
    if (std::sscanf(line.c_str(), "NODE_CLIENT %ld %ld %ld", &ms, &f.peak_kb, &f.params) == 3) {
        f.ms = static_cast<double>(ms);
        if (idle_s > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
            const TaskStats before = task_stats(node.pid);
            const auto from = Clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(idle_s));
            const TaskStats after = task_stats(node.pid);
            f.idle_s = ms_since(from) / 1000.0;
            f.idle_sleeps = static_cast<double>(after.sleeps - before.sleeps);
            f.idle_run_ns = static_cast<double>(after.run_ns - before.run_ns);
        }
    }
    node.stop();
    return f;
}

double median(std::vector<double> v) {
    if (v.empty()) {
        return -1;
    }
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double ratio(double a, double b) {
    return a > 0 && b > 0 ? a / b : -1;
}

// One size of tree: every repetition's runs, then the medians and ratios.
void measure(int channels, int repetitions, int idle_s, const std::string& peers, const std::string& bench) {
    const long parameters = static_cast<long>(channels) * kParamsPerChannel + 1;
    const std::string tree_file = "/tmp/emberplus-bench-tree-" + std::to_string(::getpid()) + ".json";
    std::ofstream(tree_file) << tree_json(channels);
    std::printf("%ld parameters (%d channels) served by node-emberplus, %d repetitions, %s\n", parameters,
                channels, repetitions, load_average().c_str());
    std::printf("Discovery (ember_connect until \"connected\")\n");
    std::printf("  %-4s %10s %10s %10s %10s %10s %10s %11s %8s\n", "rep", "engine ms", "mapping", "publish",
                "floor ms", "node ms", "peak kB", "requests", "params");
    std::vector<double> engine_ms, mapping_ms, publishing_ms, floor_ms, node_ms, peak_kb, per_param;
    std::vector<double> drain_ms, sub_floor_ms, drain_ratio, write_ms, engine_wakeups, engine_extra,
        engine_cpu, node_wakeups, node_cpu;
    struct Following {
        EngineFigures e;
        NodeFigures n;
        double sent_ms = -1;
        double floor_ms = -1;
    };
    std::vector<Following> following;
    long node_params = 0;
    for (int rep = 0; rep < repetitions; ++rep) {
        Child provider = spawn({"node", peers + "/provider.js", "--tree", tree_file});
        const std::string listening = provider.read_line();
        if (listening.rfind("LISTENING ", 0) != 0) {
            std::printf("provider did not start (run 'npm ci' in %s)\n", peers.c_str());
            provider.stop();
            break;
        }
        const std::string port = listening.substr(10);
        // Each run writes a value the fader did not hold before, so that the provider reports it.
        auto follow = [&](int idle, double db) { return Follow{true, idle, db, provider.out}; };
        // A fresh node process is slow until its JIT has warmed up: one untimed engine run first
        // (it also tells how many requests and subscriptions the floors make), then the four
        // consumers in an order that rotates with the repetition.
        const EngineFigures warm = run_engine(port, follow(0, -10));
        const long budget = warm.requests;
        EngineFigures e;
        NodeFigures n;
        long floor_requests = 0;
        double floor = -1;
        std::pair<double, double> sub_floor{-1, -1};
        for (int slot = 0; slot < 4; ++slot) {
            try {
                switch ((slot + rep) % 4) {
                    case 0:
                        e = run_engine(port, follow(idle_s, -11));
                        break;
                    case 1:
                        floor = run_floor(port, budget > 0 ? budget : 1L << 30, floor_requests);
                        break;
                    case 2:
                        sub_floor = run_subscribe_floor(port, std::max(0L, warm.subscribed));
                        break;
                    default:
                        n = run_node(bench, peers, port, idle_s);
                        break;
                }
            } catch (const std::exception& x) {
                std::printf("  run failed: %s\n", x.what());
            }
        }
        provider.stop();
        std::printf("  %-4d %10.0f %10.1f %10.1f %10.0f %10.0f %10ld %5ld/%-5ld %8ld\n", rep + 1, e.ms,
                    e.mapping_ms, e.publishing_ms, floor, n.ms, e.peak_kb, e.requests, floor_requests,
                    e.params);
        std::fflush(stdout);
        engine_ms.push_back(e.ms);
        mapping_ms.push_back(e.mapping_ms);
        publishing_ms.push_back(e.publishing_ms);
        floor_ms.push_back(floor);
        node_ms.push_back(n.ms);
        peak_kb.push_back(static_cast<double>(e.peak_kb));
        per_param.push_back(e.params > 0 ? static_cast<double>(e.peak_kb) * 1024.0 / e.params : -1);
        node_params = n.params;
        following.push_back({e, n, sub_floor.first, sub_floor.second});
    }
    std::remove(tree_file.c_str());
    const double e = median(engine_ms);
    const double f = median(floor_ms);
    const double n = median(node_ms);
    const double m = median(mapping_ms);
    std::printf("  medians: engine %.0f ms, floor %.0f ms, node-emberplus %.0f ms (%ld parameters)\n", e, f,
                n, node_params);
    const double pub = median(publishing_ms);
    std::printf("  engine / floor %.2fx, node-emberplus / engine %.1fx\n", e / f, n / e);
    std::printf(
        "  mapping %.1f ms = %.1f %% of the engine's time; publishing the channel list %.1f ms = %.1f %%\n",
        m, 100.0 * m / e, pub, 100.0 * pub / e);
    std::printf(
        "  engine peak memory growth %.0f kB = %.0f bytes per discovered parameter (VmHWM of this "
        "process)\n",
        median(peak_kb), median(per_param));

    std::printf(
        "After \"connected\": subscribe and drain, a write made at \"connected\", %d s of idle steady "
        "state\n",
        idle_s);
    std::printf("  %-4s %11s %11s %11s %7s %9s %8s | %8s %8s %8s | %8s %8s\n", "rep", "drain ms", "floor sub",
                "floor+drain", "ratio", "write ms", "paths", "wake/s", "beyondKA", "CPU %", "node w/s",
                "node CPU");
    for (std::size_t i = 0; i < following.size(); ++i) {
        const Following& r = following[i];
        const double ew = r.e.idle_s > 0 ? r.e.idle_sleeps / r.e.idle_s : -1;
        // Each keep-alive costs two wake-ups: its time falling due, and its answer.
        const double extra = r.e.idle_s > 0 ? (r.e.idle_sleeps - 2 * r.e.idle_keep_alives) / r.e.idle_s : -1;
        const double ecpu = r.e.idle_s > 0 ? 100.0 * r.e.idle_run_ns / (r.e.idle_s * 1e9) : -1;
        const double nw = r.n.idle_s > 0 ? r.n.idle_sleeps / r.n.idle_s : -1;
        const double ncpu = r.n.idle_s > 0 ? 100.0 * r.n.idle_run_ns / (r.n.idle_s * 1e9) : -1;
        std::printf("  %-4zu %11.0f %11.1f %11.0f %6.2fx %9.0f %8ld | %8.2f %8.2f %8.4f | %8.2f %8.4f\n",
                    i + 1, r.e.drain_ms, r.sent_ms, r.floor_ms, ratio(r.e.drain_ms, r.floor_ms), r.e.write_ms,
                    r.e.subscribed, ew, extra, ecpu, nw, ncpu);
        drain_ms.push_back(r.e.drain_ms);
        sub_floor_ms.push_back(r.floor_ms);
        drain_ratio.push_back(ratio(r.e.drain_ms, r.floor_ms));
        write_ms.push_back(r.e.write_ms);
        engine_wakeups.push_back(ew);
        engine_extra.push_back(extra);
        engine_cpu.push_back(ecpu);
        node_wakeups.push_back(nw);
        node_cpu.push_back(ncpu);
    }
    std::printf(
        "  medians: \"connected\" -> drain done %.0f ms, floor's subscribe + 1 s drain %.0f ms, "
        "ratio %.2fx (median of the interleaved ratios)\n",
        median(drain_ms), median(sub_floor_ms), median(drain_ratio));
    std::printf("  write at \"connected\" reported by the provider after %.0f ms\n", median(write_ms));
    std::printf(
        "  idle steady state: engine %.2f wake-ups/s (%.2f beyond keep-alive), %.4f %% of a core; "
        "node-emberplus %.2f wake-ups/s, %.4f %% of a core (node / engine CPU %.0fx)\n",
        median(engine_wakeups), median(engine_extra), median(engine_cpu), median(node_wakeups),
        median(node_cpu), ratio(median(node_cpu), median(engine_cpu)));
    std::printf("  %s\n\n", load_average().c_str());
    std::fflush(stdout);
}

void throughput() {
    using namespace emberplus::glow;
    std::vector<Element> channels;
    for (int c = 0; c < 500; ++c) {
        std::vector<Element> params;
        for (int p = 0; p < kParamsPerChannel; ++p) {
            Contents contents;
            contents.identifier = "param" + std::to_string(p);
            if (p % 2) {
                contents.value = std::int64_t{-2000 + p};
            } else {
                contents.value = -12.75 + p;
            }
            contents.minimum = std::int64_t{-10000};
            contents.maximum = std::int64_t{1000};
            contents.access = 3;
            params.push_back(make_parameter(p, contents));
        }
        channels.push_back(make_node(c, "Ch " + std::to_string(c), std::move(params)));
    }
    const auto payload = encode_glow(make_root({make_node(0, "root", std::move(channels))}));
    const auto frame = emberplus::s101::wrap_in_s101(payload);

    auto run = [](const char* name, std::size_t bytes, auto&& once) {
        const auto t0 = Clock::now();
        int rounds = 0;
        while (Clock::now() - t0 < std::chrono::milliseconds(1500)) {
            once();
            ++rounds;
        }
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        std::printf("  %-34s %8.1f MB/s  (%zu-byte message, %d rounds)\n", name, rounds * bytes / s / 1e6,
                    bytes, rounds);
    };
    std::printf("Decode throughput\n");
    run("BER + Glow (CapturingDomReader)", payload.size(), [&] {
        CapturingDomReader reader;
        (void)reader.feed(payload);
    });
    run("BER + Glow + collectParams", payload.size(), [&] {
        CapturingDomReader reader;
        (void)reader.feed(payload);
        std::vector<DiscoveredParam> params;
        collect_params(reader.front(), params, 0, {});
    });
    std::size_t packets = 0;
    run("S101 decoder (unescape + CRC)", frame.size(), [&] {
        emberplus::s101::S101Decoder decoder([&](std::span<const std::uint8_t>) { ++packets; }, frame.size());
        decoder.feed(frame);
    });
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string peers = argc > 2 ? argv[2] : EMBERPLUS_PEERS_DIR;
    const std::string bench = argc > 3 ? argv[3] : EMBERPLUS_BENCH_DIR;
    const int idle_s = argc > 4 ? std::max(1, std::atoi(argv[4])) : 10;
    // Engine runs happen in forked children (run_engine), so this process starts no engine thread.
    ember_init(on_state);
    ember_log_init(on_log);
    measure(500, repetitions, idle_s, peers, bench);
    measure(5000, repetitions, idle_s, peers, bench);
    throughput();
    return 0;
}
