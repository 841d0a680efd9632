/*
 * Runs node scripts as child processes and records the state reports of the C interface, so that a
 * test can wait for either with a time limit. NodePeer connects pipes to the child's standard
 * input and output, and a reader thread splits the output into lines. StateRecorder gets its
 * reports through the callback given to ember_init. Both append under a mutex and then signal a
 * condition variable, and a wait scans the stored list from its start, so it also finds what
 * arrived before it began.
 */
#include "peer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "emberplus/ember_ffi.h"

extern char** environ;

namespace emberplus::test {

std::string peers_dir() {
    return EMBERPLUS_PEERS_DIR;
}

::testing::AssertionResult peers_installed() {
    // Only the presence of the package file is checked, not its version.
    struct stat st {};
    const std::string module = peers_dir() + "/node_modules/node-emberplus/package.json";
    if (::stat(module.c_str(), &st) != 0) {
        return ::testing::AssertionFailure()
               << "node-emberplus is not installed for the test peers: run 'npm ci' in " << peers_dir();
    }
    return ::testing::AssertionSuccess();
}

// Failure does not throw: port_ stays 0, so a test has to check listening() before it uses the
// address.
NodePeer::NodePeer(const std::string& script, const std::vector<std::string>& args) {
    int in_pipe[2];
    int out_pipe[2];
    // Close-on-exec keeps the original pipe ends out of the child. With a copy of its own input's
    // write end, it would never see that input end.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    // Lets relative arguments such as "trees/lawo.json" resolve against the peers directory.
    posix_spawn_file_actions_addchdir_np(&actions, peers_dir().c_str());
    std::vector<std::string> argv_s = {"node", peers_dir() + "/" + script};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of argv_s, which must stay unchanged until the spawn call
    // returns.
    for (auto& a : argv_s) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const int rc = ::posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
    // The parent then drops its copies of the child's ends; with out_pipe[1] still open here,
    // read_loop would get no end of file when the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    // Stored before rc is checked, so the destructor closes both ends after a failed spawn too.
    in_fd_ = in_pipe[1];
    out_fd_ = out_pipe[0];
    if (rc != 0) {
        pid_ = -1;
        return;
    }
    reader_ = std::thread([this] { read_loop(); });
    // The prefix is 10 characters long, so "LISTENING 9000" leaves "9000".
    if (auto line = wait_prefix("LISTENING ", std::chrono::seconds(10))) {
        port_ = std::stoi(line->substr(10));
    }
}

// The order matters: killing the child closes its output, which ends the read in read_loop and
// lets join() return. out_fd_ is closed last because the reader uses it until then.
NodePeer::~NodePeer() {
    if (in_fd_ >= 0) {
        ::close(in_fd_);
    }
    kill_hard();
    if (reader_.joinable()) {
        reader_.join();
    }
    if (out_fd_ >= 0) {
        ::close(out_fd_);
    }
}

// Reaps the child as well. Resetting pid_ makes a second call do nothing, so a test may kill the
// peer before the destructor does.
void NodePeer::kill_hard() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

void NodePeer::read_loop() {
    std::string partial;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(out_fd_, buffer, sizeof(buffer));
        if (n <= 0) {
            break;
        }
        // A read can end in the middle of a line; the rest waits in partial for the next one. A
        // last line without a newline is not stored.
        partial.append(buffer, static_cast<std::size_t>(n));
        std::size_t at;
        while ((at = partial.find('\n')) != std::string::npos) {
            std::lock_guard lock(mu_);
            lines_.push_back(partial.substr(0, at));
            partial.erase(0, at + 1);
            cv_.notify_all();
        }
    }
    // Wakes the waits, which then give up at once instead of running to their time-out.
    std::lock_guard lock(mu_);
    eof_ = true;
    cv_.notify_all();
}

void NodePeer::send_line(const std::string& line) {
    const std::string text = line + "\n";
    if (in_fd_ >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(in_fd_, text.data(), text.size());
    }
}

std::optional<std::string> NodePeer::wait_line(const std::function<bool(const std::string&)>& match,
                                               std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    std::optional<std::string> found;
    // match runs with mu_ held, so it must not call back into this object. The lines are scanned
    // before eof_ is looked at, so output from just before the exit is still found.
    cv_.wait_for(lock, timeout, [&] {
        for (const auto& l : lines_) {
            if (match(l)) {
                found = l;
                return true;
            }
        }
        return eof_;
    });
    return found;
}

std::optional<std::string> NodePeer::wait_prefix(const std::string& prefix,
                                                 std::chrono::milliseconds timeout) {
    return wait_line([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, timeout);
}

std::vector<std::string> NodePeer::lines() const {
    std::lock_guard lock(mu_);
    return lines_;
}

StateRecorder& StateRecorder::instance() {
    static StateRecorder r;
    return r;
}

void StateRecorder::install() {
    // The lambda captures nothing, as a plain function pointer requires, and reaches the recorder
    // through instance().
    ember_init([](const char* id, const char* text) { StateRecorder::instance().add(id, text); });
}

void StateRecorder::add(const char* core_id, const char* text) {
    // Parsed before the lock is taken, so other threads wait only for the append.
    StateReport r{core_id, nlohmann::json::parse(text)};
    std::lock_guard lock(mu_);
    reports_.push_back(std::move(r));
    cv_.notify_all();
}

void StateRecorder::clear() {
    std::lock_guard lock(mu_);
    reports_.clear();
}

std::vector<StateReport> StateRecorder::reports() const {
    std::lock_guard lock(mu_);
    return reports_;
}

std::optional<nlohmann::json> StateRecorder::wait(const std::string& core_id,
                                                  const std::function<bool(const nlohmann::json&)>& match,
                                                  std::chrono::milliseconds timeout) {
    return wait_nth(core_id, match, 1, timeout);
}

std::optional<nlohmann::json> StateRecorder::wait_nth(const std::string& core_id,
                                                      const std::function<bool(const nlohmann::json&)>& match,
                                                      std::size_t nth, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    std::optional<nlohmann::json> found;
    cv_.wait_for(lock, timeout, [&] {
        // Each wake-up scans the whole list again, so the count restarts at 0. With nth 2, the
        // first match makes seen 1 and the second returns; a clear() in between starts the count
        // over.
        std::size_t seen = 0;
        for (const auto& r : reports_) {
            if (r.core_id == core_id && match(r.state) && ++seen == nth) {
                found = r.state;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::size_t StateRecorder::count(const std::string& core_id,
                                 const std::function<bool(const nlohmann::json&)>& match) const {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (const auto& r : reports_) {
        n += r.core_id == core_id && match(r.state) ? 1 : 0;
    }
    return n;
}

}  // namespace emberplus::test
