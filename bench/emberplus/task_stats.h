#pragma once
// What the threads of a process cost while they wait: how often they went to sleep (each time is
// one wake-up later) and how long they ran, read from /proc/<pid>/task/*. Linux only.
#include <sys/types.h>

#include <cstdint>

struct TaskStats {
    std::uint64_t sleeps = 0;  // voluntary context switches
    std::uint64_t run_ns = 0;  // time on a CPU
};

// Sums every thread of `pid` except `skip_tid` (0: none).
[[nodiscard]] TaskStats task_stats(pid_t pid, pid_t skip_tid = 0);
