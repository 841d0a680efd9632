/*
 * Implements the test helpers: a child process playing the core, a recorder for events, a blocking
 * way to run commands, and counts of threads by name. The child's output is collected line by line
 * on a reader thread, and commands go to its standard input. Both the core and the recorder keep
 * everything they have seen under a mutex and signal a condition variable on each addition. Waits
 * therefore search from the beginning and also find what came before the call.
 */
#include "support.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "commands.h"

// POSIX leaves this declaration to the program; the child is given the same environment as the
// tests.
extern char** environ;

namespace dhd::test {

// Any failure on the way leaves the ports at 0, so running() is false and the caller decides what
// to do; nothing is thrown for a failed pipe or spawn.
ScriptedCore::ScriptedCore(const nlohmann::json& cfg) {
    int in_pipe[2];
    int out_pipe[2];
    // Close-on-exec keeps the pipe ends out of other child processes. The copies made by dup2 lose
    // that flag, so the core inherits just its standard input and output.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0)
        return;
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    // argv points into these strings, so they must stay alive and unchanged until the spawn has
    // returned.
    std::vector<std::string> words = {"node", std::string(DHD_PEERS_DIR) + "/core.js", "--cfg", cfg.dump()};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    // Only the parent's ends are kept. If the child's write end stayed open here too, the reader
    // would never see end of file.
    in_fd_ = in_pipe[1];
    out_fd_ = out_pipe[0];
    // After a failed spawn the pid has no defined value; -1 keeps the destructor from signalling
    // some other process.
    if (spawned != 0) {
        pid_ = -1;
        return;
    }
    // The reader has to run before the waits below, as it is what fills the list they search.
    reader_ = std::thread([this] { read_loop(); });
    if (auto line = wait_prefix("LISTENING ", 10s))
        port_ = std::stoi(line->substr(10));
    if (auto line = wait_prefix("SILENT ", 10s))
        silent_port_ = std::stoi(line->substr(7));
}

// The order matters: killing the child closes its end of the pipe, which ends the blocking read
// and lets the reader be joined. The output descriptor is closed last, because the reader uses it
// until then.
ScriptedCore::~ScriptedCore() {
    if (in_fd_ >= 0)
        ::close(in_fd_);
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable())
        reader_.join();
    if (out_fd_ >= 0)
        ::close(out_fd_);
}

// A read can end in the middle of a line, so the rest is kept for the next one: "OK a\nRE" yields
// "OK a" and holds back "RE". A last line without a newline is dropped.
void ScriptedCore::read_loop() {
    std::string partial;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(out_fd_, buffer, sizeof buffer);
        if (n <= 0)
            break;
        partial.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = partial.find('\n')) != std::string::npos) {
            const std::lock_guard lock(mu_);
            lines_.push_back(partial.substr(0, end));
            partial.erase(0, end + 1);
            cv_.notify_all();
        }
    }
    const std::lock_guard lock(mu_);
    // Lets waiting calls return at once when the child is gone instead of sitting out their time
    // limit.
    eof_ = true;
    cv_.notify_all();
}

void ScriptedCore::command(const nlohmann::json& cmd) {
    const std::string text = cmd.dump() + "\n";
    [[maybe_unused]] const ssize_t written = ::write(in_fd_, text.data(), text.size());
    // Answers are matched by number alone: the third command waits until three OK lines have been
    // seen in total. The counter is not under the mutex, so commands must come from one thread.
    const int wanted = ++commands_sent_;
    std::unique_lock lock(mu_);
    // A timeout passes without notice here; the test then fails on whatever it expected from the
    // command.
    cv_.wait_for(lock, 5s, [&] {
        int oks = 0;
        for (const std::string& line : lines_)
            oks += line.rfind("OK ", 0) == 0 ? 1 : 0;
        return oks >= wanted || eof_;
    });
}

// The predicate runs under the lock and must not call back into this object. Lines are searched
// before the end-of-file flag is checked, so a match in the child's last output is still found.
std::optional<std::string> ScriptedCore::wait_line(const std::function<bool(const std::string&)>& match,
                                                   std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    std::optional<std::string> found;
    cv_.wait_for(lock, timeout, [&] {
        for (const std::string& line : lines_) {
            if (match(line)) {
                found = line;
                return true;
            }
        }
        return eof_;
    });
    return found;
}

std::optional<std::string> ScriptedCore::wait_prefix(const std::string& prefix,
                                                     std::chrono::milliseconds timeout) {
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // prefix test.
    return wait_line([&](const std::string& line) { return line.rfind(prefix, 0) == 0; }, timeout);
}

std::vector<std::string> ScriptedCore::lines_after(const std::string& prefix) const {
    const std::lock_guard lock(mu_);
    std::vector<std::string> found;
    for (const std::string& line : lines_) {
        if (line.rfind(prefix, 0) == 0)
            found.push_back(line.substr(prefix.size()));
    }
    return found;
}

void RecordingApp::emit(std::string_view event, std::string payload) {
    // Parsed before the lock is taken, to hold it briefly; a payload that is not JSON is recorded
    // with a discarded value.
    Event recorded{std::string(event), payload, nlohmann::json::parse(payload, nullptr, false)};
    const std::lock_guard lock(mu_);
    events_.push_back(std::move(recorded));
    cv_.notify_all();
}

// Returns a copy, so callers can go through it while other threads keep recording.
std::vector<Event> RecordingApp::events() const {
    const std::lock_guard lock(mu_);
    return events_;
}

std::vector<Event> RecordingApp::events_of(const std::string& core_id) const {
    std::vector<Event> found;
    // events() hands over a copy, so moving elements out of it leaves the record itself intact.
    for (Event& event : events()) {
        if (event.parsed.value("coreId", "") == core_id)
            found.push_back(std::move(event));
    }
    return found;
}

std::optional<Event> RecordingApp::wait(const std::function<bool(const nlohmann::json&)>& match,
                                        std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    std::optional<Event> found;
    cv_.wait_for(lock, timeout, [&] {
        for (const Event& event : events_) {
            if (match(event.parsed)) {
                found = event;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::optional<Event> RecordingApp::wait_type(const std::string& core_id, const std::string& type,
                                             std::chrono::milliseconds timeout) {
    return wait(
        [&](const nlohmann::json& payload) {
            return payload.value("coreId", "") == core_id && payload.value("type", "") == type;
        },
        timeout);
}

// Blocks until the command has answered, however long that takes. The reply callback refers to the
// promise on this stack frame, so returning earlier would leave it dangling. When dispatch returns
// false, no answer is awaited and the outcome is a failure with the not-found text.
bridge::Outcome call(const std::string& name, const nlohmann::json& args, const bridge::AppHandlePtr& app) {
    // One worker thread, created on first use, serves all calls of the process.
    static bridge::TaskRuntime runtime(1);
    std::promise<bridge::Outcome> answer;
    bridge::Request request{
        name, {false, args}, [&answer](bridge::Outcome o) { answer.set_value(std::move(o)); }};
    if (!bridge::dispatch(commands::table(), request, app, runtime))
        return bridge::Outcome::failure(bridge::not_found_text(name));
    return answer.get_future().get();
}

// Reads the names from /proc, so it works on Linux only, and gives -1 when the directory cannot be
// opened. A thread that ends during the walk has no readable name any more and is left out.
int threads_named(const std::string& name) {
    int count = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return -1;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            ++count;
    }
    ::closedir(tasks);
    return count;
}

bool wait_threads_named(const std::string& name, int count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The count comes before the deadline check, so even a timeout of zero looks once.
    while (threads_named(name) != count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Binding to port 0 makes the kernel choose a free port, and getsockname tells which. The result
// is 0 when either call fails. Another process could take the port after the release.
int unused_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

}  // namespace dhd::test
