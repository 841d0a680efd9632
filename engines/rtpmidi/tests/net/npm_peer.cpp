#include "npm_peer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace rtpmidi::test {

namespace {
const std::string kPeerDir = RTPMIDI_PEER_DIR;
}

NpmPeer::NpmPeer() {
    struct stat info {};
    if (::stat((kPeerDir + "/node_modules/rtpmidi/package.json").c_str(), &info) != 0) {
        ADD_FAILURE() << "the npm peer is not installed: run `npm ci` in " << kPeerDir;
        return;
    }
    int in_pipe[2];
    int out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    const std::string script = kPeerDir + "/peer.js";
    char node[] = "node";
    std::vector<char> script_arg(script.begin(), script.end());
    script_arg.push_back('\0');
    char* argv[] = {node, script_arg.data(), nullptr};
    const int rc = ::posix_spawnp(&pid_, "node", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    to_child_ = in_pipe[1];
    from_child_ = out_pipe[0];
    if (rc != 0) {
        pid_ = -1;
        ADD_FAILURE() << "cannot start node for the npm peer";
    }
}

NpmPeer::~NpmPeer() {
    if (to_child_ >= 0)
        ::close(to_child_);
    if (from_child_ >= 0)
        ::close(from_child_);
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::kill(pid_, SIGCONT);  // a stopped peer acts on the termination only once it runs
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

void NpmPeer::command(const std::string& line) {
    const std::string text = line + "\n";
    if (to_child_ >= 0) {
        (void)!::write(to_child_, text.data(), text.size());
    }
}

void NpmPeer::pause() {
    if (pid_ > 0) {
        ::kill(pid_, SIGSTOP);
        int status = 0;
        ::waitpid(pid_, &status, WUNTRACED);  // stopped before anything is sent to it
    }
}

void NpmPeer::resume() {
    if (pid_ > 0) {
        ::kill(pid_, SIGCONT);
    }
}

void NpmPeer::read_available() {
    pollfd fd{from_child_, POLLIN, 0};
    while (from_child_ >= 0 && ::poll(&fd, 1, 0) > 0) {
        char buffer[4096];
        const ssize_t n = ::read(from_child_, buffer, sizeof buffer);
        if (n <= 0) {
            return;
        }
        partial_.append(buffer, static_cast<std::size_t>(n));
        for (auto newline = partial_.find('\n'); newline != std::string::npos;
             newline = partial_.find('\n')) {
            lines_.push_back(partial_.substr(0, newline));
            partial_.erase(0, newline + 1);
        }
    }
}

void NpmPeer::skip_seen() {
    read_available();
    consumed_ = lines_.size();
}

std::optional<std::string> NpmPeer::wait_for(const std::string& prefix, std::chrono::milliseconds timeout,
                                             const Pump& pump) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        read_available();
        for (; consumed_ < lines_.size(); ++consumed_) {
            const auto& line = lines_[consumed_];
            if (line.rfind("fatal", 0) == 0) {
                ADD_FAILURE() << "npm peer: " << line;
            }
            if (line.rfind(prefix, 0) == 0) {
                return lines_[consumed_++];
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        if (pump)
            pump();
        ::usleep(1000);
    }
}

}  // namespace rtpmidi::test
