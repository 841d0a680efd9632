#include "emberplus/stream_socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

#include "emberplus/wakeup.h"

namespace emberplus::net {

namespace {
bool is_timeout(int e) {
    return e == EAGAIN || e == EWOULDBLOCK || e == ETIMEDOUT;
}

struct AddrInfoDeleter {
    void operator()(addrinfo* p) const { freeaddrinfo(p); }
};

// One receive that never blocks: the count, 0 when the peer closed, or -1 with errno set.
ssize_t receive_now(int fd, std::uint8_t* buffer, std::size_t size) {
    ssize_t n = 0;
    do {
        n = ::recv(fd, buffer, size, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n;
}

timeval to_timeval(int ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return tv;
}
}  // namespace

StreamSocket::~StreamSocket() {
    if (fd_ != -1) {
        ::close(fd_);
    }
}

bool StreamSocket::_connect_with_timeout(int fd, const void* address, unsigned length, int milliseconds) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        return false;
    }
    bool ok = false;
    if (::connect(fd, static_cast<const sockaddr*>(address), length) == 0) {
        ok = true;
    } else if (errno == EINPROGRESS) {
        // poll would do as well; select is fine for the one descriptor below FD_SETSIZE.
        if (fd < FD_SETSIZE) {
            fd_set writable;
            FD_ZERO(&writable);
            FD_SET(fd, &writable);
            timeval tv = to_timeval(milliseconds);
            int ready = 0;
            do {
                ready = ::select(fd + 1, nullptr, &writable, nullptr, &tv);
            } while (ready < 0 && errno == EINTR);
            if (ready > 0) {
                int error = 0;
                socklen_t len = sizeof(error);
                ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
            }
        }
    }
    ::fcntl(fd, F_SETFL, flags);
    return ok;
}

void StreamSocket::_connect(const SocketAddress& address) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* raw = nullptr;
    const std::string port = std::to_string(address.port);
    if (::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &raw) != 0 || raw == nullptr) {
        if (raw != nullptr) {
            freeaddrinfo(raw);
        }
        throw NetException("resolve " + address.host + " failed");
    }
    std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);
    for (addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            continue;
        }
        if (_connect_with_timeout(fd, ai->ai_addr, ai->ai_addrlen, kConnectTimeoutMs)) {
            if (fd_ != -1) {
                ::close(fd_);
            }
            fd_ = fd;
            return;
        }
        ::close(fd);
    }
    throw NetException("connect " + address.host + ":" + port + " failed");
}

void StreamSocket::configure_for_session() {
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    rearm_quick_ack();
    const timeval tv = to_timeval(kSendTimeoutMs);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

std::size_t StreamSocket::send_bytes(const std::uint8_t* data, std::size_t length) {
    std::size_t sent = 0;
    while (sent < length) {
        const ssize_t n = ::send(fd_, data + sent, length - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (is_timeout(errno)) {
                throw TimeoutException("send timeout");
            }
            throw NetException("send failed");
        }
        if (n == 0) {
            throw NetException("send failed");
        }
        sent += static_cast<std::size_t>(n);
    }
    return length;
}

std::size_t StreamSocket::receive_bytes(std::uint8_t* buffer, std::size_t size) {
    ssize_t n = receive_now(fd_, buffer, size);
    if (n < 0 && is_timeout(errno)) {
        if (!wait_for_input()) {
            throw TimeoutException("receive timeout");
        }
        n = receive_now(fd_, buffer, size);
    }
    if (n < 0) {
        if (is_timeout(errno)) {
            throw TimeoutException("receive timeout");
        }
        throw NetException("recv failed");
    }
    if (n > 0) {
        rearm_quick_ack();
    }
    return static_cast<std::size_t>(n);
}

// True once the socket has something to read (data, a close or an error) within the receive
// time-out; false when the time ran out or the wake-up was signalled first.
bool StreamSocket::wait_for_input() const {
    if (receive_timeout_ms_ == 0) {
        return false;
    }
    using std::chrono::steady_clock;
    const auto deadline = steady_clock::now() + std::chrono::milliseconds(receive_timeout_ms_);
    pollfd watched[2] = {{fd_, POLLIN, 0}, {wakeup_ != nullptr ? wakeup_->fd() : -1, POLLIN, 0}};
    int wait_ms = receive_timeout_ms_;
    while (true) {
        const int ready = ::poll(watched, 2, wait_ms);
        if (ready > 0) {
            return watched[0].revents != 0;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
        if (receive_timeout_ms_ > 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now());
            wait_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
        }
    }
}

void StreamSocket::rearm_quick_ack() {
    // The provider answers a batch of requests in many small segments while we send nothing back.
    // With delayed acknowledgements it then waits up to 40 ms for each acknowledgement before the
    // next segment goes out (Nagle's rule on its side). Linux drops quick-ack mode again after a
    // while, so it is switched on after every receive.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof(one));
}

void StreamSocket::shutdown() {
    if (fd_ != -1) {
        ::shutdown(fd_, SHUT_RDWR);
    }
}

}  // namespace emberplus::net
