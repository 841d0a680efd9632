// The node processes the benchmark starts (the provider and node-emberplus's consumer), spoken
// to through pipes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "bench_emberplus.h"

extern char** environ;

namespace emberplus_bench {

// Reads byte by byte so that nothing after the newline is taken from the pipe, where a later
// reader of the same descriptor needs it. At the end of the output it returns what it has, perhaps
// an empty string.
std::string Child::read_line() {
    std::string line;
    char c;
    while (::read(out, &c, 1) == 1 && c != '\n') {
        line += c;
    }
    return line;
}

// waitpid follows the kill so that no zombie is left. The fields keep their old values, so call
// this once per child.
void Child::stop() {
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

Child spawn(std::vector<std::string> args) {
    int in_pipe[2];
    int out_pipe[2];
    Child child;
    // Close-on-exec keeps these ends out of other children, which would otherwise hold the pipes
    // open; the copies made by dup2 onto 0 and 1 lack the flag and survive.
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
        // A failed spawn leaves pid unspecified; -1 makes stop() skip the kill.
        child.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    child.in = in_pipe[1];
    child.out = out_pipe[0];
    return child;
}

std::optional<Clock::time_point> wait_for_line(int fd, const std::string& prefix,
                                               std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    std::string line;
    while (Clock::now() < deadline) {
        pollfd readable{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // A timeout or an interrupted poll goes back to the deadline test.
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

}  // namespace emberplus_bench
