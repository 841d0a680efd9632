// Idle CPU: the whole core process with nothing connected, and this process holding 32 idle
// surfaces, each beside npm rtpmidi over the same window.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

#include "worker_bench.h"

namespace bench {

using namespace std::chrono_literals;

// Both processes are read over the same window: totals are taken at its two ends, and each
// difference is divided by the wall time that really passed, not by the requested sleep.
IdleCore idle_core(const Options& o) {
    Child bridge({o.bridge});
    if (!bridge.wait_line("READY", 20s))
        fail("the test bridge did not start: " + o.bridge);
    auto anchor = npm(o, {"echo", "6004", "1", "echo"});
    if (!anchor->wait_line("ready", 20s))
        fail("the npm session did not start");
    // Two seconds of settling keep the start-up work of both processes out of the window.
    sleep_seconds(2);
    const auto before = thread_run_ns(bridge.pid());
    const auto core_start = process_run_ns(bridge.pid());
    const auto npm_start = process_run_ns(anchor->pid());
    const auto start = Steady::now();
    sleep_seconds(o.idle_core_seconds);
    const double wall = seconds_since(start);
    IdleCore result;
    result.cpu = {percent(process_run_ns(bridge.pid()) - core_start, wall),
                  percent(process_run_ns(anchor->pid()) - npm_start, wall)};
    std::map<std::string, std::uint64_t> by_name;
    for (const auto& t : thread_run_ns(bridge.pid()))
        by_name[t.name] += t.run_ns;
    // Threads sharing a name are summed, then their earlier time is taken off. The values are
    // unsigned, so std::min stops a name whose threads ended in between from wrapping: its entry
    // starts at 0 and loses 0.
    for (const auto& t : before)
        by_name[t.name] -= std::min(by_name[t.name], t.run_ns);
    std::vector<std::pair<std::uint64_t, std::string>> ranked;
    for (const auto& [name, ns] : by_name)
        ranked.emplace_back(ns, name);
    // Sorting through reverse iterators puts the largest run time first.
    std::sort(ranked.rbegin(), ranked.rend());
    char text[256];
    for (std::size_t i = 0; i < std::min<std::size_t>(3, ranked.size()); ++i) {
        std::snprintf(text, sizeof text, "%s%s %.4f%%", i == 0 ? "" : ", ", ranked[i].second.c_str(),
                      percent(ranked[i].first, wall));
        result.busiest += text;
    }
    return result;
}

IdleSessions idle_sessions(const Options& o) {
    auto echo = echo_peer(o, kSessions, "echo");
    // Returns once the surfaces are connected and synchronised, so that none of that work counts
    // as idle time.
    connect_surfaces(*echo, "idle", kSessions);
    sleep_seconds(1);
    const auto own_start = process_run_ns(::getpid());
    // The worker runs inside this process, so its share is also part of own_start's total.
    const auto worker_start = own_thread_run_ns(kWorkerThread);
    const auto npm_start = process_run_ns(echo->pid());
    const auto start = Steady::now();
    sleep_seconds(o.idle_sessions_seconds);
    const double wall = seconds_since(start);
    IdleSessions result;
    result.cpu = {percent(process_run_ns(::getpid()) - own_start, wall),
                  percent(process_run_ns(echo->pid()) - npm_start, wall)};
    result.worker_thread = percent(own_thread_run_ns(kWorkerThread) - worker_start, wall);
    disconnect_surfaces("idle", kSessions);
    return result;
}

}  // namespace bench
