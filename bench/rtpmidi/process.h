#pragma once
// The benchmark's helpers around other processes: a child spoken to in lines, and CPU time read
// from /proc (nanoseconds of run time, summed over a process's threads).
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// A program started with pipes on its standard input and output (standard error discarded);
// ended with SIGTERM when destroyed.
class Child {
  public:
    explicit Child(const std::vector<std::string>& argv);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }
    void say(const std::string& line) const;
    // The next output line starting with prefix (earlier other lines are dropped), waiting at most
    // timeout; nothing when it did not come or the child ended.
    [[nodiscard]] std::optional<std::string> wait_line(const std::string& prefix,
                                                       std::chrono::milliseconds timeout);

  private:
    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    std::string partial_;
};

// Ends every Child still running: for a benchmark that gives up without unwinding.
void end_children();

// Run time of every thread of the process so far, in nanoseconds.
[[nodiscard]] std::uint64_t process_run_ns(pid_t pid);
// Run time of one thread of this process so far; 0 when there is none of that name.
[[nodiscard]] std::uint64_t own_thread_run_ns(const std::string& name);

struct ThreadTime {
    std::string name;
    std::uint64_t run_ns = 0;
    std::uint64_t runs = 0;  // times it was put on a processor: its wake-ups
};
// One thread of this process by name; zeros when there is none.
[[nodiscard]] ThreadTime own_thread(const std::string& name);
// Each thread of the process with its run time so far (for naming what keeps a process awake).
[[nodiscard]] std::vector<ThreadTime> thread_run_ns(pid_t pid);

}  // namespace bench
