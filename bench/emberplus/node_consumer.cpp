// node-emberplus's own consumer (getDirectory + expandAsync) in a node process, then left idle.
#include <cstdio>
#include <thread>

#include "bench_emberplus.h"
#include "task_stats.h"

namespace emberplus_bench {

NodeFigures run_node(const std::string& bench, const std::string& peers, const std::string& port,
                     int idle_s) {
    Child node = spawn({"node", bench + "/node_client.js", peers, port});
    const std::string line = node.read_line();
    NodeFigures f;
    long ms = 0;
    // All three numbers must parse before anything is timed; otherwise ms and the idle figures
    // keep their defaults.
    if (std::sscanf(line.c_str(), "NODE_CLIENT %ld %ld %ld", &ms, &f.peak_kb, &f.params) == 3) {
        f.ms = static_cast<double>(ms);
        if (idle_s > 0) {
            // Lets work left over from discovery die down, so that it isn't counted as idle cost.
            std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
            // The counters are running totals, so the spell's cost is the difference of two
            // samples, both taken before the process is stopped.
            const TaskStats before = task_stats(node.pid);
            const auto from = Clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(idle_s));
            const TaskStats after = task_stats(node.pid);
            // Uses the measured time, since a sleep can overrun.
            f.idle_s = ms_since(from) / 1000.0;
            f.idle_sleeps = static_cast<double>(after.sleeps - before.sleeps);
            f.idle_run_ns = static_cast<double>(after.run_ns - before.run_ns);
        }
    }
    node.stop();
    return f;
}

}  // namespace emberplus_bench
