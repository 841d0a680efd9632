// One size of tree: a fresh provider per repetition, the four consumers in turn against it, each
// repetition's figures as it ends, then the medians and ratios.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>

#include "bench_emberplus.h"

namespace emberplus_bench {

namespace {

// The three averages come first in /proc/loadavg; if the file can't be read they print as 0.00.
// The count of online CPUs stands beside them because a load figure means little without it.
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

// Writes the provider's tree as JSON by plain concatenation, which works because no identifier or
// value here needs escaping. Order matters: "identity" comes first and "channels" second, and each
// channel opens with fader, channel_on, pfl1 and label. run_subscribe_floor counts on those places
// when it builds paths {0, 1, channel, 0..3}, so a change of order here must be made there too.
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
        // Starts at 4 because the named parameters above take places 0 to 3; with ten per channel
        // this adds gain4 to gain9.
        for (int p = 4; p < kParamsPerChannel; ++p) {
            out << ",{\"identifier\":\"gain" << p << "\",\"type\":\"integer\",\"value\":" << p
                << ",\"access\":\"readWrite\"}";
        }
        out << "]}";
    }
    out << "]}]}]";
    return out.str();
}

// Takes its list by value, so sorting leaves the caller's order alone. An even count averages the
// middle two: {4, 1, 3, 2} sorts to 1, 2, 3, 4 and gives (2 + 3) / 2 = 2.5. An empty list gives
// -1.
double median(std::vector<double> v) {
    if (v.empty()) {
        return -1;
    }
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Gives -1 unless both sides are positive, which avoids dividing by zero and keeps the -1 of a run
// without a figure from passing as a real ratio.
double ratio(double a, double b) {
    return a > 0 && b > 0 ? a / b : -1;
}

// What the four consumers of one repetition reported.
struct Repetition {
    // A consumer that throws never reaches its assignment in run_repetition, so its figures keep
    // their defaults.
    EngineFigures e;
    NodeFigures n;
    long floor_requests = 0;
    double floor_ms = -1;
    std::pair<double, double> sub_floor{-1, -1};  // the sends, and the sends with the drain
};

// Against one provider: an untimed engine run first, since a fresh node process is slow until its
// JIT has warmed up (it also tells how many requests and subscriptions the floors make), then the
// four consumers in an order that rotates with the repetition. Nothing when the provider did not
// start.
std::optional<Repetition> run_repetition(int rep, int idle_s, const std::string& tree_file,
                                         const std::string& peers, const std::string& bench) {
    // The provider's first line doubles as the ready signal: nothing connects before it has been
    // read.
    Child provider = spawn({"node", peers + "/provider.js", "--tree", tree_file});
    const std::string listening = provider.read_line();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (listening.rfind("LISTENING ", 0) != 0) {
        std::printf("provider did not start (run 'npm ci' in %s)\n", peers.c_str());
        provider.stop();
        return std::nullopt;
    }
    // "LISTENING " is ten characters long, so "LISTENING 9000" leaves "9000".
    const std::string port = listening.substr(10);
    // Each run writes a value the fader did not hold before, so that the provider reports it.
    auto follow = [&](int idle, double db) { return Follow{true, idle, db, provider.out}; };
    // The warm run writes -10 and the timed one -11, so the second is again a change. The warm
    // run's request count then limits run_floor and its subscription count sizes
    // run_subscribe_floor, which gives the floors the same amount of work as the engine.
    const EngineFigures warm = run_engine(port, follow(0, -10));
    const long budget = warm.requests;
    Repetition r;
    for (int slot = 0; slot < 4; ++slot) {
        // Caught per consumer, so one failure costs only that consumer's figures and the other
        // slots still run.
        try {
            // Repetition 0 runs cases 0, 1, 2, 3 and repetition 1 runs 1, 2, 3, 0, so over four
            // repetitions each consumer takes each place once and none always meets the provider
            // in the same state.
            switch ((slot + rep) % 4) {
                case 0:
                    r.e = run_engine(port, follow(idle_s, -11));
                    break;
                case 1:
                    // Without a usable count from the warm run the limit becomes 2^30, and the
                    // walk then ends when the tree is exhausted.
                    r.floor_ms = run_floor(port, budget > 0 ? budget : 1L << 30, r.floor_requests);
                    break;
                case 2:
                    // A negative count is clamped to 0: no Subscribe is sent, but the drain still
                    // runs.
                    r.sub_floor = run_subscribe_floor(port, std::max(0L, warm.subscribed));
                    break;
                default:
                    r.n = run_node(bench, peers, port, idle_s);
                    break;
            }
        } catch (const std::exception& x) {
            std::printf("  run failed: %s\n", x.what());
        }
    }
    provider.stop();
    return r;
}

// The load average is taken here and again at the end of print_following, so a machine that became
// busy during the measurement shows in the output.
void print_discovery_head(long parameters, int channels, int repetitions) {
    std::printf("%ld parameters (%d channels) served by node-emberplus, %d repetitions, %s\n", parameters,
                channels, repetitions, load_average().c_str());
    std::printf("Discovery (ember_connect until \"connected\")\n");
    std::printf("  %-4s %10s %10s %10s %10s %10s %10s %11s %8s\n", "rep", "engine ms", "mapping", "publish",
                "floor ms", "node ms", "peak kB", "requests", "params");
}

// The requests column reads engine/floor. The flush makes each row appear as its repetition ends,
// even when the output goes to a pipe or file.
void print_discovery_row(int rep, const Repetition& r) {
    std::printf("  %-4d %10.0f %10.1f %10.1f %10.0f %10.0f %10ld %5ld/%-5ld %8ld\n", rep + 1, r.e.ms,
                r.e.mapping_ms, r.e.publishing_ms, r.floor_ms, r.n.ms, r.e.peak_kb, r.e.requests,
                r.floor_requests, r.e.params);
    std::fflush(stdout);
}

// Each column gets its own median, so the engine and floor medians may stem from different
// repetitions, and the ratios printed here are ratios of medians. print_following differs: it
// takes the median of per-repetition ratios.
void print_discovery_medians(const std::vector<Repetition>& reps) {
    std::vector<double> engine_ms, mapping_ms, publishing_ms, floor_ms, node_ms, peak_kb, per_param;
    long node_params = 0;
    for (const Repetition& r : reps) {
        engine_ms.push_back(r.e.ms);
        mapping_ms.push_back(r.e.mapping_ms);
        publishing_ms.push_back(r.e.publishing_ms);
        floor_ms.push_back(r.floor_ms);
        node_ms.push_back(r.n.ms);
        peak_kb.push_back(static_cast<double>(r.e.peak_kb));
        // Bytes per parameter: 2000 kB of growth over 1000 parameters gives 2000 * 1024 / 1000 =
        // 2048. A run that found no parameters enters -1 instead of dividing by zero.
        per_param.push_back(r.e.params > 0 ? static_cast<double>(r.e.peak_kb) * 1024.0 / r.e.params : -1);
        node_params = r.n.params;
    }
    const double e = median(engine_ms);
    const double f = median(floor_ms);
    const double n = median(node_ms);
    const double m = median(mapping_ms);
    std::printf("  medians: engine %.0f ms, floor %.0f ms, node-emberplus %.0f ms (%ld parameters)\n", e, f,
                n, node_params);
    const double pub = median(publishing_ms);
    // The two ratios run in opposite directions: the first is above 1 when the engine is slower
    // than the floor, the second when node-emberplus is slower than the engine.
    std::printf("  engine / floor %.2fx, node-emberplus / engine %.1fx\n", e / f, n / e);
    std::printf(
        "  mapping %.1f ms = %.1f %% of the engine's time; publishing the channel list %.1f ms = %.1f %%\n",
        m, 100.0 * m / e, pub, 100.0 * pub / e);
    std::printf(
        "  engine peak memory growth %.0f kB = %.0f bytes per discovered parameter (VmHWM of this "
        "process)\n",
        median(peak_kb), median(per_param));
}

// One repetition's quiet spell, per second of it; -1 where there was none.
struct Idle {
    double engine_wakeups = -1;
    double engine_extra = -1;  // beyond what the keep-alives cost
    double engine_cpu = -1;
    double node_wakeups = -1;
    double node_cpu = -1;
};

// Turns the totals of a quiet spell into rates. A consumer with no spell keeps its -1 values,
// which also avoids a division by zero. With 12 sleeps and 4 keep-alives in 10 s, the engine has
// 1.2 wake-ups per second, of which (12 - 8) / 10 = 0.4 go beyond the keep-alives.
Idle idle_of(const Repetition& r) {
    Idle idle;
    if (r.e.idle_s > 0) {
        idle.engine_wakeups = r.e.idle_sleeps / r.e.idle_s;
        // Each keep-alive costs two wake-ups: its time falling due, and its answer.
        idle.engine_extra = (r.e.idle_sleeps - 2 * r.e.idle_keep_alives) / r.e.idle_s;
        // Run time over wall time in nanoseconds, as a percentage of one core: 5 ms of running in
        // 10 s is 100 * 5e6 / 1e10 = 0.05 %.
        idle.engine_cpu = 100.0 * r.e.idle_run_ns / (r.e.idle_s * 1e9);
    }
    if (r.n.idle_s > 0) {
        idle.node_wakeups = r.n.idle_sleeps / r.n.idle_s;
        idle.node_cpu = 100.0 * r.n.idle_run_ns / (r.n.idle_s * 1e9);
    }
    return idle;
}

void print_following(const std::vector<Repetition>& reps, int idle_s) {
    std::printf(
        "After \"connected\": subscribe and drain, a write made at \"connected\", %d s of idle steady "
        "state\n",
        idle_s);
    std::printf("  %-4s %11s %11s %11s %7s %9s %8s | %8s %8s %8s | %8s %8s\n", "rep", "drain ms", "floor sub",
                "floor+drain", "ratio", "write ms", "paths", "wake/s", "beyondKA", "CPU %", "node w/s",
                "node CPU");
    std::vector<double> drain_ms, sub_floor_ms, drain_ratio, write_ms, engine_wakeups, engine_extra,
        engine_cpu, node_wakeups, node_cpu;
    for (std::size_t i = 0; i < reps.size(); ++i) {
        const Repetition& r = reps[i];
        const Idle idle = idle_of(r);
        // The second figure covers the sends and the drain together, which is the span comparable
        // with the engine's drain_ms; the first, sends alone, is only printed.
        const double floor = r.sub_floor.second;
        std::printf("  %-4zu %11.0f %11.1f %11.0f %6.2fx %9.0f %8ld | %8.2f %8.2f %8.4f | %8.2f %8.4f\n",
                    i + 1, r.e.drain_ms, r.sub_floor.first, floor, ratio(r.e.drain_ms, floor), r.e.write_ms,
                    r.e.subscribed, idle.engine_wakeups, idle.engine_extra, idle.engine_cpu,
                    idle.node_wakeups, idle.node_cpu);
        drain_ms.push_back(r.e.drain_ms);
        sub_floor_ms.push_back(floor);
        // Both times come from the same repetition and the same provider, so a slow spell of the
        // machine tends to hit both and largely cancels out in the ratio.
        drain_ratio.push_back(ratio(r.e.drain_ms, floor));
        write_ms.push_back(r.e.write_ms);
        engine_wakeups.push_back(idle.engine_wakeups);
        engine_extra.push_back(idle.engine_extra);
        engine_cpu.push_back(idle.engine_cpu);
        node_wakeups.push_back(idle.node_wakeups);
        node_cpu.push_back(idle.node_cpu);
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

}  // namespace

// The extra 1 is the "company" parameter under "identity": 500 channels of ten make 5001. The
// process id in the file name keeps simultaneous runs from overwriting each other's tree.
void measure(int channels, int repetitions, int idle_s, const std::string& peers, const std::string& bench) {
    const long parameters = static_cast<long>(channels) * kParamsPerChannel + 1;
    const std::string tree_file = "/tmp/emberplus-bench-tree-" + std::to_string(::getpid()) + ".json";
    // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
    // closed before a provider opens it.
    std::ofstream(tree_file) << tree_json(channels);
    print_discovery_head(parameters, channels, repetitions);
    std::vector<Repetition> reps;
    for (int rep = 0; rep < repetitions; ++rep) {
        const auto r = run_repetition(rep, idle_s, tree_file, peers, bench);
        // A provider that did not start ends the loop, and the repetitions gathered so far are
        // still summarised.
        if (!r) {
            break;
        }
        print_discovery_row(rep, *r);
        reps.push_back(*r);
    }
    // Every repetition starts a provider from this file, so it has to outlast the loop.
    std::remove(tree_file.c_str());
    print_discovery_medians(reps);
    print_following(reps, idle_s);
}

}  // namespace emberplus_bench
