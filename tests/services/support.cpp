/*
 * Gives the tests real counterparts to talk to: child processes, two kinds of peer started as
 * Python scripts, and a TCP server that runs on a thread of the test process. A peer object makes
 * a temporary folder, starts a Child with the certificates from pki(), and waits for ports.json to
 * learn where to connect. Later data also passes through files in that folder, which is why
 * write_file renames finished files into place and the readers poll. The polling loops end at a
 * steady-clock limit, so a peer that hangs fails the test instead of blocking it.
 */
#include "support.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// POSIX leaves this declaration to the program. Spawned processes get this environment, including
// the SSL_CERT_FILE that pki() sets.
extern char** environ;

namespace services_test {
namespace {

// The result points into the strings of args, so args must outlive it and must not be changed
// before the spawn call. The closing null marks the end of the list for posix_spawnp.
std::vector<char*> c_argv(std::vector<std::string>& args) {
    std::vector<char*> out;
    for (std::string& arg : args)
        out.push_back(arg.data());
    out.push_back(nullptr);
    return out;
}

// True means the process has ended, is reaped and has filled status. False leaves it unreaped, so
// the callers kill it and wait once more, or a zombie would remain.
bool wait_exit(pid_t pid, std::chrono::milliseconds limit, int& status) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

TempDir::TempDir() {
    // mkdtemp replaces the six X characters in this buffer, so path_ can be taken from it only
    // after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "services-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The overload with an error code keeps a failed removal from throwing out of a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened gives an empty string, not an error; callers that must tell the two
// apart check file_exists first.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The bytes go to a neighbouring .tmp file, and the rename puts them in place in one step, so a
// polling reader sees the old file or the whole new one. The close must come first, as it flushes
// the buffered bytes.
void write_file(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path + ".tmp", std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    std::filesystem::rename(path + ".tmp", path);
}

bool file_exists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

std::string base64_decode(const std::string& text) {
    static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t group = 0;
    int bits = 0;
    // Collects six bits per digit and emits a byte once eight are there; padding and line breaks
    // are skipped. For "TWE=" the digits are 19, 22 and 4: after two, 12 bits hold 1238, and 1238
    // >> 4 = 77 is "M"; the third gives "a", and the two bits left over are dropped. Old high bits
    // may shift out of group, since at most 12 are still needed.
    for (const char c : text) {
        const auto at = digits.find(c);
        if (at == std::string::npos)
            continue;
        group = (group << 6) | static_cast<std::uint32_t>(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((group >> bits) & 0xff);
        }
    }
    return out;
}

// The first element is the program, looked up through PATH. A program ended by a signal or still
// running after 30 seconds also gives -1, so a caller can treat any nonzero result as failure.
int run(const std::vector<std::string>& argv) {
    std::vector<std::string> args = argv;
    auto pointers = c_argv(args);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, pointers[0], nullptr, nullptr, pointers.data(), environ) != 0)
        return -1;
    int status = 0;
    if (!wait_exit(pid, std::chrono::seconds(30), status)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Child::Child(const std::vector<std::string>& argv) {
    int pipe_ends[2];
    // Close-on-exec keeps the write end out of this child and of others started later. If one of
    // them held a copy, closing stdin_ would not bring end of file. The dup2 action leaves
    // descriptor 0 open across the exec.
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], STDIN_FILENO);
    std::vector<std::string> args = argv;
    auto pointers = c_argv(args);
    const int failed = ::posix_spawnp(&pid_, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[0]);
    stdin_ = pipe_ends[1];
    if (failed != 0)
        throw std::runtime_error("cannot start " + argv[0]);
}

Child::~Child() {
    ::close(stdin_);
    // The pipe has to be closed before this wait, because end of file is what tells the peer to
    // stop; otherwise the full three seconds would pass.
    int status = 0;
    if (!wait_exit(pid_, std::chrono::seconds(3), status)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
}

// The file is parsed as soon as it exists, so its writer must move it into place complete. A
// timeout throws std::runtime_error, while malformed JSON throws the library's own exception type.
nlohmann::json wait_for_json(const std::string& path, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (file_exists(path))
            return nlohmann::json::parse(read_file(path));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("no " + path + " within the limit");
}

const Pki& pki() {
    static const TempDir dir;
    // Runs once, on first use; if the lambda throws, the next call tries again. dir is declared
    // first so that it exists before the script writes into it and is removed after value is gone.
    static const Pki value = [] {
        if (run({"bash", SERVICES_PEERS_DIR "/make_certs.sh", dir.path()}) != 0)
            throw std::runtime_error("make_certs.sh failed");
        Pki made{dir.path(), dir.path() + "/ca.pem"};
        ::setenv("SSL_CERT_FILE", made.ca_file.c_str(), 1);
        return made;
    }();
    return value;
}

// child_ is declared after dir_, so destruction ends the process before its folder is deleted. The
// constructor returns once the ports are known, and pki() has run by then.
HttpsPeer::HttpsPeer() : root_(dir_.path() + "/root") {
    std::filesystem::create_directories(root_);
    const std::string ports = dir_.path() + "/ports.json";
    child_ = std::make_unique<Child>(
        std::vector<std::string>{SERVICES_PYTHON, SERVICES_PEERS_DIR "/https_server.py", "--certs", pki().dir,
                                 "--root", root_, "--ports", ports});
    ports_ = wait_for_json(ports, std::chrono::seconds(10));
}

int HttpsPeer::port(const std::string& listener) const {
    return ports_.at(listener).get<int>();
}

// Only the listener named "http" gets the plain scheme; other names, such as "untrusted", give
// https. An unknown name throws in port().
std::string HttpsPeer::base(const std::string& listener, const std::string& host) const {
    return std::string(listener == "http" ? "http" : "https") + "://" + host + ":" +
           std::to_string(port(listener));
}

// The path must start with a slash, as it is appended to root_ directly. Without a status, an old
// .status file is deleted, or a 404 set earlier for the same path would still apply.
void HttpsPeer::serve(const std::string& path, const std::string& body, const std::string& status) const {
    write_file(root_ + path, body);
    if (!status.empty())
        write_file(root_ + path + ".status", status);
    else
        std::filesystem::remove(root_ + path + ".status");
}

void HttpsPeer::remove(const std::string& path) const {
    std::filesystem::remove(root_ + path);
    std::filesystem::remove(root_ + path + ".status");
}

SmtpPeer::SmtpPeer(const std::string& user, const std::string& password) : out_(dir_.path() + "/out") {
    std::filesystem::create_directories(out_);
    const std::string ports = dir_.path() + "/ports.json";
    child_ = std::make_unique<Child>(
        std::vector<std::string>{SERVICES_PYTHON, SERVICES_PEERS_DIR "/smtp_server.py", "--certs", pki().dir,
                                 "--out", out_, "--ports", ports, "--user", user, "--password", password});
    ports_ = wait_for_json(ports, std::chrono::seconds(10));
}

int SmtpPeer::port(const std::string& listener) const {
    return ports_.at(listener).get<int>();
}

// Messages are numbered from 1, so the first call waits for /001.json. taken_ moves on only after
// a successful read, so a call that timed out can be repeated for the same message. The catch
// covers the timeout, not a parse error.
std::optional<nlohmann::json> SmtpPeer::next_message(std::chrono::milliseconds limit) {
    char name[32];
    std::snprintf(name, sizeof name, "/%03d.json", taken_ + 1);
    try {
        nlohmann::json message = wait_for_json(out_ + name, limit);
        ++taken_;
        return message;
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

std::size_t SmtpPeer::message_count() const {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(out_))
        count += entry.path().extension() == ".json" ? 1 : 0;
    return count;
}

// Port 0 in the zeroed address lets the system choose, and getsockname reads the choice back. The
// thread starts last because serve() uses the listener set up here.
ScriptedServer::ScriptedServer(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

ScriptedServer::~ScriptedServer() {
    // The flag ends a hold in progress, and the shutdown wakes a blocked accept. The listener is
    // closed after the join, so its number cannot be reused while the thread still needs it.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
}

std::vector<std::string> ScriptedServer::requests() const {
    const std::lock_guard hold(lock_);
    return requests_;
}

void ScriptedServer::serve() {
    while (!stopping_) {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return;
        timeval limit{5, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string head;
        char buffer[4096];
        // The search covers the whole text because the blank line may be split between two reads.
        // Silence for five seconds, or a closed connection, ends the loop, and what arrived is
        // still recorded.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            head.append(buffer, static_cast<std::size_t>(got));
        }
        {
            // Stored before the answer goes out, so a client that has its answer will find its
            // request in requests().
            const std::lock_guard hold(lock_);
            requests_.push_back(head);
        }
        // An empty script sends 0 bytes and still counts as sent, so filler alone works.
        // MSG_NOSIGNAL turns a client that hung up into an error instead of a SIGPIPE that ends
        // the test process.
        bool sent = ::send(connection, script_.send.data(), script_.send.size(), MSG_NOSIGNAL) >= 0;
        const std::string filler(1 << 20, 'x');
        // Sends at most 1 MiB at a time and subtracts what was really taken: 2500000 bytes need at
        // least three sends, the last of 402848. A failed send ends the loop.
        for (std::size_t left = script_.filler_bytes; sent && left > 0;) {
            const std::size_t piece = std::min(left, filler.size());
            const ssize_t out = ::send(connection, filler.data(), piece, MSG_NOSIGNAL);
            sent = out > 0;
            left -= sent ? static_cast<std::size_t>(out) : 0;
        }
        if (script_.after == After::hold) {
            // Sleeps in short slices so the destructor need not wait out a long hold.
            const auto end = std::chrono::steady_clock::now() + script_.hold;
            while (!stopping_ && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (script_.after == After::reset) {
            // Lingering for zero seconds makes the close send a reset instead of an orderly end.
            linger abort{1, 0};
            ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        ::close(connection);
    }
}

// The port is not reserved once the socket is closed, so use it soon after the call.
int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The script writes the argument count, then one argument per line, and moves the file into place
// when done. record stands in single quotes in the script, so it must not contain one.
std::string write_recorder(const std::string& dir, const std::string& record) {
    const std::string path = dir + "/opener";
    write_file(path, "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >'" +
                         record + ".tmp' && mv '" + record + ".tmp' '" + record + "'\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

std::optional<std::vector<std::string>> recorded_arguments(const std::string& record,
                                                           std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // Looks before checking the time, so even a limit of zero finds a file that is already there.
    while (!file_exists(record)) {
        if (std::chrono::steady_clock::now() >= end)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::istringstream in(read_file(record));
    std::string line;
    std::getline(in, line);
    std::vector<std::string> arguments;
    // The count tells a run without arguments from no run at all, and keeps empty arguments as
    // empty lines.
    const int count = std::stoi(line);
    for (int i = 0; i < count && std::getline(in, line); ++i)
        arguments.push_back(line);
    return arguments;
}

}  // namespace services_test
