#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

#include "logging/log.h"

namespace platform {
namespace {

constexpr std::string_view LOG_TARGET = "single-instance";

constexpr std::size_t MAX_MESSAGE = 64 * 1024;
// Far above any launcher's token, far below what one display request can carry.
constexpr std::size_t MAX_TOKEN = 1024;

// What the running instance says to a launch of its user: first the greeting, as soon as it has
// accepted it, then, once it has heard the launch, whether it took it.  A launch that hears the
// greeting and then nothing saw the instance end before it could answer.
constexpr char GREETING = 'R';
constexpr char TAKEN = 'T';
constexpr char ENDING = 'E';
// Launches told that the instance is ending stay connected until it is gone: the end of the
// connection is their sign to go on.  Beyond this many, a launch learns it by asking again.
constexpr std::size_t MAX_WAITING_LAUNCHES = 64;
// Between two tries of a launch whose instance is going away.
constexpr auto RETRY_PAUSE = std::chrono::milliseconds(10);

using Clock = std::chrono::steady_clock;

// What one try of a launch to hand itself over found.
enum class Attempt {
    nobody_listens,
    another_user,  // the name is held by a process of another user: it is told nothing
    taken,
    // An instance from before the answers read the launch and ended the connection, or the
    // instance did not answer in time: the launch is in its hands either way.
    taken_unanswered,
    ending,     // the instance said it is ending, and is gone now (or the wait ran out)
    went_away,  // the instance ended before it answered
    failed,
};

socklen_t fill_address(const std::string& name, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // Abstract namespace: a leading NUL, then the name (not NUL-terminated).
    const std::size_t length = std::min(name.size(), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name.data(), length);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

bool write_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

SecondLaunch parse_launch(const std::string& text) {
    SecondLaunch launch;
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object())
        return launch;
    if (auto it = json.find("args"); it != json.end() && it->is_array()) {
        for (const auto& argument : *it) {
            if (argument.is_string())
                launch.arguments.push_back(argument.get<std::string>());
        }
    }
    if (auto it = json.find("cwd"); it != json.end() && it->is_string())
        launch.working_directory = *it;
    if (auto it = json.find("token"); it != json.end() && it->is_string()) {
        if (std::string token = it->get<std::string>(); usable_activation_token(token))
            launch.activation_token = std::move(token);
    }
    return launch;
}

// For an accepted connection the process that connected; for a connecting one the process that
// listens (as it was when it began to listen).
bool peer_is_this_user(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid();
}

void send_byte(int fd, char byte) {
    (void)::send(fd, &byte, 1, MSG_NOSIGNAL);
}

// Both directions of the socket give up at the deadline, the connect included.
void limit_to(int fd, Clock::time_point deadline) {
    const auto left = std::max(std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()),
                               std::chrono::microseconds(1000));
    timeval timeout{static_cast<time_t>(left.count() / 1000000),
                    static_cast<suseconds_t>(left.count() % 1000000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

// One byte from the peer: the byte, 0 for the end of the connection, -1 for an error (errno).
int receive_byte(int fd) {
    for (;;) {
        char byte = 0;
        const ssize_t n = ::recv(fd, &byte, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        return n == 0 ? 0 : static_cast<unsigned char>(byte);
    }
}

std::string launch_message(const SecondLaunch& launch) {
    nlohmann::json message = {{"args", launch.arguments}, {"cwd", launch.working_directory}};
    if (!launch.activation_token.empty())
        message["token"] = launch.activation_token;
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Attempt try_hand_over(const std::string& name, const SecondLaunch& launch, Clock::time_point deadline) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Attempt::failed;
    const auto result = [fd](Attempt attempt) {
        ::close(fd);
        return attempt;
    };
    limit_to(fd, deadline);
    sockaddr_un address{};
    const socklen_t length = fill_address(name, address);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        if (errno == ECONNREFUSED || errno == ENOENT)
            return result(Attempt::nobody_listens);
        // A full queue of an instance that no longer accepts: it is about to go.
        return result(errno == EAGAIN || errno == ETIMEDOUT ? Attempt::went_away : Attempt::failed);
    }
    // Before a word is said: the arguments, folder and token are for this user's instance only.
    if (!peer_is_this_user(fd))
        return result(Attempt::another_user);
    if (!write_all(fd, launch_message(launch)) || ::shutdown(fd, SHUT_WR) != 0)
        return result(errno == EPIPE || errno == ECONNRESET ? Attempt::went_away : Attempt::failed);
    // An instance that has not begun to listen yet, or whose main thread is busy, hears the launch
    // once it can: what this launch had to say is with it.
    const auto timed_out = [] { return errno == EAGAIN || errno == EWOULDBLOCK; };
    const int greeting = receive_byte(fd);
    if (greeting == 0 || (greeting < 0 && timed_out()))
        return result(Attempt::taken_unanswered);
    if (greeting != GREETING)
        return result(greeting < 0 && errno == ECONNRESET ? Attempt::went_away : Attempt::failed);
    const int answer = receive_byte(fd);
    if (answer == TAKEN || (answer < 0 && timed_out()))
        return result(Attempt::taken);
    if (answer == ENDING) {
        while (receive_byte(fd) > 0) {
        }
        return result(Attempt::ending);
    }
    if (answer == 0 || (answer < 0 && errno == ECONNRESET))
        return result(Attempt::went_away);
    return result(Attempt::failed);
}

// The launch as the running instance hears it: read up to its end, a bounded size or two seconds.
std::string receive_launch(int client) {
    timeval timeout{2, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || text.size() + static_cast<std::size_t>(n) > MAX_MESSAGE)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

std::vector<std::string> arguments_of_this_process() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> arguments;
    std::size_t start = text.find('\0');
    while (start != std::string::npos && start + 1 < text.size()) {
        const std::size_t end = text.find('\0', start + 1);
        arguments.push_back(text.substr(start + 1, end == std::string::npos ? end : end - start - 1));
        start = end;
    }
    return arguments;
}

}  // namespace

bool usable_activation_token(std::string_view token) {
    if (token.empty() || token.size() > MAX_TOKEN)
        return false;
    for (const char c : token) {
        if (c < 0x20 || c > 0x7e)
            return false;
    }
    return true;
}

std::string activation_token(const char* xdg_activation_token, const char* desktop_startup_id) {
    for (const char* candidate : {xdg_activation_token, desktop_startup_id}) {
        if (candidate != nullptr && usable_activation_token(candidate))
            return candidate;
    }
    return {};
}

SecondLaunch this_launch() {
    SecondLaunch launch;
    launch.arguments = arguments_of_this_process();
    std::error_code error;
    launch.working_directory = std::filesystem::current_path(error).string();
    launch.activation_token =
        activation_token(std::getenv("XDG_ACTIVATION_TOKEN"), std::getenv("DESKTOP_STARTUP_ID"));
    return launch;
}

SingleInstanceGuard::SingleInstanceGuard(std::string_view identifier)
    : address_(std::string(identifier) + "-" + std::to_string(::getuid())) {}

SingleInstanceGuard::~SingleInstanceGuard() {
    release();
}

SingleInstanceGuard::Outcome SingleInstanceGuard::claim(const SecondLaunch& launch,
                                                        std::chrono::milliseconds patience) {
    const Clock::time_point deadline = Clock::now() + patience;
    for (;;) {
        switch (try_hand_over(address_, launch, deadline)) {
            case Attempt::taken:
            case Attempt::taken_unanswered:
                return Outcome::handed_over;
            case Attempt::another_user:
                logging::warn(LOG_TARGET,
                              "a process of another user holds the single-instance name; "
                              "this launch runs on its own");
                return Outcome::no_guard;
            case Attempt::failed:
                return Outcome::no_guard;
            case Attempt::nobody_listens: {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (fd < 0)
                    return Outcome::no_guard;
                sockaddr_un address{};
                const socklen_t length = fill_address(address_, address);
                if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd, 8) == 0) {
                    listener_ = fd;
                    return Outcome::first_instance;
                }
                const int bind_error = errno;
                ::close(fd);
                // Another launch bound the name between our connect and our bind: it is the running
                // instance, and the next try reaches it.
                if (bind_error != EADDRINUSE)
                    return Outcome::no_guard;
                break;
            }
            case Attempt::ending:
            case Attempt::went_away:
                std::this_thread::sleep_for(RETRY_PAUSE);
                break;
        }
        if (Clock::now() >= deadline) {
            logging::warn(LOG_TARGET,
                          "the running instance did not end in time for this launch; "
                          "this launch runs on its own");
            return Outcome::no_guard;
        }
    }
}

void SingleInstanceGuard::listen(std::function<bool(SecondLaunch)> on_launch) {
    if (listener_ < 0 || listener_thread_.joinable())
        return;
    if (::pipe2(wake_pipe_, O_CLOEXEC) != 0)
        return;
    listener_thread_ =
        std::thread([listener = listener_, wake = wake_pipe_[0], on_launch = std::move(on_launch)] {
            bool ending = false;
            std::vector<int> waiting;
            for (;;) {
                pollfd watched[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
                if (::poll(watched, 2, -1) < 0) {
                    if (errno == EINTR)
                        continue;
                    break;
                }
                if (watched[1].revents != 0)
                    break;
                const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0)
                    continue;
                if (!peer_is_this_user(client)) {
                    ::close(client);
                    continue;
                }
                send_byte(client, GREETING);
                SecondLaunch launch = parse_launch(receive_launch(client));
                if (!ending)
                    ending = !on_launch(std::move(launch));
                send_byte(client, ending ? ENDING : TAKEN);
                if (ending && waiting.size() < MAX_WAITING_LAUNCHES)
                    waiting.push_back(client);
                else
                    ::close(client);
            }
            for (const int client : waiting)
                ::close(client);
        });
}

void SingleInstanceGuard::release() {
    if (listener_thread_.joinable()) {
        const char stop = 1;
        (void)!::write(wake_pipe_[1], &stop, 1);
        listener_thread_.join();
    }
    for (int& fd : wake_pipe_) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    if (listener_ >= 0) {
        ::close(listener_);
        listener_ = -1;
    }
}

}  // namespace platform
