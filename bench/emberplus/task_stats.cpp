/*
 * Adds up per-thread counters from /proc; they are running totals, so a caller samples twice and
 * subtracts. An unreadable process yields zeros, and an unreadable thread adds nothing.
 */
#include "task_stats.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <string>

TaskStats task_stats(pid_t pid, pid_t skip_tid) {
    TaskStats total;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr) {
        return total;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
        // "." and ".." convert to 0 and are dropped here.
        if (tid <= 0 || tid == skip_tid) {
            continue;
        }
        const std::string task = tasks + "/" + entry->d_name;
        std::ifstream schedstat(task + "/schedstat");
        std::uint64_t run_ns = 0;
        if (schedstat >> run_ns) {
            total.run_ns += run_ns;
        }
        std::ifstream status(task + "/status");
        std::string line;
        while (std::getline(status, line)) {
            // Matching at the start excludes "nonvoluntary_ctxt_switches:"; the count follows the
            // 24-character label.
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                total.sleeps += std::strtoull(line.c_str() + 24, nullptr, 10);
            }
        }
    }
    ::closedir(dir);
    return total;
}
