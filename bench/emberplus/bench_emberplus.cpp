// Figures for the Ember+ engine. Discovery of trees of 5,000 and 50,000 parameters served by
// node-emberplus: for each repetition one fresh provider serves, in turn,
//   - this engine through its plain C interface (ember_connect until the first "connected" report),
//   - a pipelined raw consumer that keeps 32 GetDirectory requests in flight (the provider's floor;
//     it stops after as many requests as the engine sent),
//   - node-emberplus's own consumer (getDirectory + expandAsync).
// Each repetition starts with one untimed engine run (the provider's JIT warms up, and it gives the
// floor's request count); the order of the three timed consumers rotates with the repetition.
// Prints every run, then medians, the engine's peak memory growth and the ratios. "mapping" is the
// time from the walk's summary line to the channel list's line (identity detection, one pass, ran just
// before), "publish" from there to the connected report. Then BER/Glow/S101 decode throughput.
//   emberplus_bench [repetitions] [peers dir] [bench dir]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include "emberplus/ember_ffi.h"
#include "emberplus/glow_commands.h"
#include "emberplus/glow_tree.h"
#include "emberplus/s101.h"
#include "emberplus/s101_pump.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kParamsPerChannel = 10;
constexpr std::size_t kInFlight = 32;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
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
    bool connected = false;
    Clock::time_point connected_at;
    Clock::time_point discovery_done_at;
    Clock::time_point mapped_at;
    std::string summary;
};
std::atomic<EngineRun*> g_run{nullptr};

void on_state(const char*, const char* text) {
    EngineRun* run = g_run.load();
    if (run == nullptr || std::string_view(text).find("\"connected\":true") == std::string_view::npos) {
        return;
    }
    std::lock_guard lock(run->mu);
    if (!run->connected) {
        run->connected = true;
        run->connected_at = Clock::now();
        run->cv.notify_all();
    }
}

void on_log(int, const char* text) {
    EngineRun* run = g_run.load();
    const std::string_view line(text);
    if (run == nullptr) {
        return;
    }
    if (line.rfind("EmberPlus: discovery done", 0) == 0) {
        std::lock_guard lock(run->mu);
        run->discovery_done_at = Clock::now();
        run->summary = text;
    } else if (line.rfind("EmberPlus discovered ", 0) == 0) {
        std::lock_guard lock(run->mu);
        run->mapped_at = Clock::now();
    }
}

struct EngineFigures {
    double ms = -1;
    double mapping_ms = -1;     // from the walk's summary line to the channel list's line
    double publishing_ms = -1;  // from there to the connected report (debug lines, state text)
    long peak_kb = 0;
    long params = 0;
    long requests = 0;
};

EngineFigures run_engine_here(const std::string& port) {
    EngineRun run;
    reset_hwm();
    const long base_kb = hwm_kb();
    g_run = &run;
    const auto t0 = Clock::now();
    ember_connect("bench", ("127.0.0.1:" + port).c_str());
    EngineFigures f;
    {
        std::unique_lock lock(run.mu);
        if (run.cv.wait_for(lock, std::chrono::seconds(300), [&] { return run.connected; })) {
            f.ms = std::chrono::duration<double, std::milli>(run.connected_at - t0).count();
            f.mapping_ms =
                std::chrono::duration<double, std::milli>(run.mapped_at - run.discovery_done_at).count();
            f.publishing_ms =
                std::chrono::duration<double, std::milli>(run.connected_at - run.mapped_at).count();
        }
        std::sscanf(run.summary.c_str(), "EmberPlus: discovery done -- %ld total params, %ld", &f.params,
                    &f.requests);
    }
    f.peak_kb = hwm_kb() - base_kb;
    ember_disconnect("bench");
    g_run = nullptr;
    return f;
}

// Runs the engine in a child process of its own, so that its peak memory is not hidden by what
// an earlier run left in this process's heap.
EngineFigures run_engine(const std::string& port) {
    int pipe_fds[2];
    EngineFigures f;
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return f;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        const EngineFigures child = run_engine_here(port);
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
        const auto frame = glow::buildCommandAt(oid, glow::command::GetDirectory);
        socket.sendBytes(frame.data(), frame.size());
        waiting.insert(oid);
        ++requests;
    };
    auto lies_below = [](const glow::Oid& q, const glow::Oid& r) {
        return q.size() > r.size() && std::equal(r.begin(), r.end(), q.begin());
    };
    const auto root_frame = glow::buildRootGetDirectory();
    socket.sendBytes(root_frame.data(), root_frame.size());
    bool root_answered = false;
    auto last_answer = Clock::now();
    while (!root_answered || !waiting.empty() || (!queue.empty() && requests < max_requests)) {
        while (root_answered && waiting.size() < kInFlight && !queue.empty() && requests < max_requests) {
            send(queue.front());
            queue.pop_front();
        }
        const bool signalled = pump.pumpOnce(250, nullptr);
        if (reader.empty() && (signalled || Clock::now() - last_answer > std::chrono::seconds(5))) {
            throw std::runtime_error("the provider closed the connection or stopped answering");
        }
        while (!reader.empty()) {
            std::vector<glow::DiscoveredParam> params;
            std::vector<glow::Oid> nodes;
            glow::collectParams(reader.front(), params, 0, {});
            glow::collectNodes(reader.front(), nodes, nullptr, 0, {});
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

struct NodeFigures {
    double ms = -1;
    long peak_kb = 0;
    long params = 0;
};

NodeFigures run_node(const std::string& bench, const std::string& peers, const std::string& port) {
    Child node = spawn({"node", bench + "/node_client.js", peers, port});
    const std::string line = node.read_line();
    node.stop();
    NodeFigures f;
    long ms = 0;
    if (std::sscanf(line.c_str(), "NODE_CLIENT %ld %ld %ld", &ms, &f.peak_kb, &f.params) == 3) {
        f.ms = static_cast<double>(ms);
    }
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

void discovery(int channels, int repetitions, const std::string& peers, const std::string& bench) {
    const long parameters = static_cast<long>(channels) * kParamsPerChannel + 1;
    const std::string tree_file = "/tmp/emberplus-bench-tree-" + std::to_string(::getpid()) + ".json";
    std::ofstream(tree_file) << tree_json(channels);
    std::printf("Discovery of %ld parameters (%d channels) served by node-emberplus, %d repetitions\n",
                parameters, channels, repetitions);
    std::printf("  %-4s %10s %10s %10s %10s %10s %10s %11s %8s\n", "rep", "engine ms", "mapping", "publish",
                "floor ms", "node ms", "peak kB", "requests", "params");
    std::vector<double> engine_ms, mapping_ms, publishing_ms, floor_ms, node_ms, peak_kb, per_param;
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
        // A fresh node process is slow until its JIT has warmed up: one untimed engine run first
        // (it also tells how many requests the floor may send), then the three consumers in an
        // order that rotates with the repetition.
        const long budget = run_engine(port).requests;
        EngineFigures e;
        NodeFigures n;
        long floor_requests = 0;
        double floor = -1;
        for (int slot = 0; slot < 3; ++slot) {
            switch ((slot + rep) % 3) {
                case 0:
                    e = run_engine(port);
                    break;
                case 1:
                    try {
                        floor = run_floor(port, budget > 0 ? budget : 1L << 30, floor_requests);
                    } catch (const std::exception& x) {
                        std::printf("  floor failed: %s\n", x.what());
                    }
                    break;
                default:
                    n = run_node(bench, peers, port);
                    break;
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
        "process)\n\n",
        median(peak_kb), median(per_param));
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
    const auto payload = encodeGlow(make_root({make_node(0, "root", std::move(channels))}));
    const auto frame = emberplus::s101::wrapInS101(payload);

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
        collectParams(reader.front(), params, 0, {});
    });
    std::size_t packets = 0;
    run("S101 decoder (unescape + CRC)", frame.size(), [&] {
        emberplus::s101::S101Decoder decoder([&](std::span<const std::uint8_t>) { ++packets; }, frame.size());
        decoder.feed(frame);
    });
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string peers = argc > 2 ? argv[2] : EMBERPLUS_PEERS_DIR;
    const std::string bench = argc > 3 ? argv[3] : EMBERPLUS_BENCH_DIR;
    // Engine runs happen in forked children (run_engine), so this process starts no engine thread.
    ember_init(on_state);
    ember_log_init(on_log);
    discovery(500, repetitions, peers, bench);
    discovery(5000, repetitions, peers, bench);
    throughput();
    return 0;
}
