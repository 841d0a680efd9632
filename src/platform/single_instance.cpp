#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

namespace platform {
namespace {

constexpr std::size_t MAX_MESSAGE = 64 * 1024;
// Far above any launcher's token, far below what one display request can carry.
constexpr std::size_t MAX_TOKEN = 1024;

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

bool sent_by_this_user(int client) {
    ucred peer{};
    socklen_t length = sizeof peer;
    return ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid();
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

bool SingleInstanceGuard::hand_over(const SecondLaunch& launch) const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    const socklen_t length = fill_address(address_, address);
    bool handed = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) {
        nlohmann::json message = {{"args", launch.arguments}, {"cwd", launch.working_directory}};
        if (!launch.activation_token.empty())
            message["token"] = launch.activation_token;
        handed = write_all(fd, message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    ::close(fd);
    return handed;
}

SingleInstanceGuard::Outcome SingleInstanceGuard::claim(const SecondLaunch& launch) {
    if (hand_over(launch))
        return Outcome::handed_over;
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
    // Another launch bound the name between our connect and our bind: it is the running instance.
    if (bind_error == EADDRINUSE && hand_over(launch))
        return Outcome::handed_over;
    return Outcome::no_guard;
}

void SingleInstanceGuard::listen(std::function<void(SecondLaunch)> on_launch) {
    if (listener_ < 0 || listener_thread_.joinable())
        return;
    if (::pipe2(wake_pipe_, O_CLOEXEC) != 0)
        return;
    listener_thread_ =
        std::thread([listener = listener_, wake = wake_pipe_[0], on_launch = std::move(on_launch)] {
            for (;;) {
                pollfd watched[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
                if (::poll(watched, 2, -1) < 0) {
                    if (errno == EINTR)
                        continue;
                    return;
                }
                if (watched[1].revents != 0)
                    return;
                const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0)
                    continue;
                if (!sent_by_this_user(client)) {
                    ::close(client);
                    continue;
                }
                timeval timeout{2, 0};
                ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
                std::string text;
                char buffer[4096];
                for (;;) {
                    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                    if (n <= 0 || text.size() + static_cast<std::size_t>(n) > MAX_MESSAGE)
                        break;
                    text.append(buffer, static_cast<std::size_t>(n));
                }
                ::close(client);
                on_launch(parse_launch(text));
            }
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
