/*
 * Starts programs with piped standard input and output, exchanges lines with them, and reads
 * thread run times from /proc. Each started process is entered in a list shared under one lock,
 * which lets end_children() reach it when no destructor will run. Input from a child is buffered
 * between calls to wait_line(), so lines that arrive together are handed out one call at a time.
 * The run-time helpers all rest on thread_run_ns(), whose figures are running totals: a caller
 * reads twice and subtracts.
 */
#include "process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

extern char** environ;

namespace bench {
namespace {

// Every child still running, so that a benchmark giving up can end them: a child left behind
// would keep what it inherited, the benchmark lock among it.
std::mutex& children_lock() {
    static std::mutex lock;
    return lock;
}

std::vector<pid_t>& children() {
    static std::vector<pid_t> running;
    return running;
}

}  // namespace

// Ends the children one after another; waitpid blocks until the signalled one has exited. The
// Child objects keep their process ids, so this is for a caller about to leave the program.
void end_children() {
    const std::lock_guard guard(children_lock());
    for (const pid_t pid : children()) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    children().clear();
}

Child::Child(const std::vector<std::string>& argv) {
    int in[2];
    int out[2];
    // Close-on-exec keeps the parent's pipe ends out of this child and later ones. The copies dup2
    // makes at 0 and 1 do not carry the flag, so the child keeps those two.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // The argument array must end in a null pointer. The other entries point into argv's strings,
    // which outlive the spawn call.
    args.push_back(nullptr);
    if (::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ > 0) {
        const std::lock_guard guard(children_lock());
        children().push_back(pid_);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The child's ends are closed in the parent, so reading reports end of file once no other
    // process holds the output pipe open.
    to_child_ = in[1];
    from_child_ = out[0];
}

Child::~Child() {
    if (pid_ > 0) {
        const std::lock_guard guard(children_lock());
        auto& running = children();
        // Taken off the list under the lock before the process is reaped, so end_children() cannot
        // signal an id the system may have given to another process.
        running.erase(std::remove(running.begin(), running.end(), pid_), running.end());
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    if (to_child_ >= 0)
        ::close(to_child_);
    if (from_child_ >= 0)
        ::close(from_child_);
}

void Child::say(const std::string& line) const {
    const std::string text = line + "\n";
    (void)!::write(to_child_, text.data(), text.size());
}

// With "log\nready\nsyn" buffered and the prefix "ready", "log" is dropped, "ready" is returned
// and "syn" stays in partial_ until the rest of its line arrives.
std::optional<std::string> Child::wait_line(const std::string& prefix, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (auto newline = partial_.find('\n'); newline != std::string::npos;
             newline = partial_.find('\n')) {
            std::string line = partial_.substr(0, newline);
            partial_.erase(0, newline + 1);
            if (line.starts_with(prefix))
                return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Checked after the buffered lines, so a line already read is returned even when no time
        // is left.
        if (left.count() <= 0)
            return std::nullopt;
        pollfd readable{from_child_, POLLIN, 0};
        // A timeout and an interrupted poll both go round again; the deadline check then decides
        // whether to stop.
        if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(from_child_, buffer, sizeof buffer);
        if (n <= 0)
            return std::nullopt;
        partial_.append(buffer, static_cast<std::size_t>(n));
    }
}

namespace {

// Run time (ns) and the number of times the thread was put on a processor.
ThreadTime schedstat(const std::string& task_dir) {
    std::ifstream file(task_dir + "/schedstat");
    ThreadTime time;
    std::uint64_t waited_ns = 0;
    file >> time.run_ns >> waited_ns >> time.runs;
    return time;
}

std::string comm_of(const std::string& task_dir) {
    std::ifstream file(task_dir + "/comm");
    std::string name;
    std::getline(file, name);
    return name;
}

}  // namespace

// A thread that ends between the listing and the reading of its files is still added, with
// whatever could be read and zeros for the rest.
std::vector<ThreadTime> thread_run_ns(pid_t pid) {
    std::vector<ThreadTime> threads;
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(base.c_str());
    if (dir == nullptr)
        return threads;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string task = base + "/" + entry->d_name;
        ThreadTime time = schedstat(task);
        time.name = comm_of(task);
        threads.push_back(time);
    }
    ::closedir(dir);
    return threads;
}

// Adds up the threads listed at this moment; one that has already ended no longer contributes.
std::uint64_t process_run_ns(pid_t pid) {
    std::uint64_t total = 0;
    for (const auto& t : thread_run_ns(pid))
        total += t.run_ns;
    return total;
}

std::uint64_t own_thread_run_ns(const std::string& name) {
    return own_thread(name).run_ns;
}

ThreadTime own_thread(const std::string& name) {
    for (const auto& t : thread_run_ns(::getpid())) {
        if (t.name == name)
            return t;
    }
    return {};
}

}  // namespace bench
