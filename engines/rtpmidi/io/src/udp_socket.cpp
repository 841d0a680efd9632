/*
 * Wraps a non-blocking IPv4 UDP socket that owns its descriptor, with -1 meaning closed. Callers
 * use addresses and ports in host byte order, and the conversion to network order happens here.
 * Failures show as false or an empty result, while a failed send is simply dropped.
 */
#include "rtpmidi/udp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace rtpmidi {

// POSIX sockets need no process-wide setup.
void init_networking() {}

namespace {
constexpr int kReceiveBufferBytes = 524288;
}

UdpSocket::~UdpSocket() {
    close();
}

// The source is left closed, so its destructor cannot close the descriptor taken over.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(std::exchange(other.port_, 0)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    // Without this check a self-move would close the descriptor it is about to keep.
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        port_ = std::exchange(other.port_, 0);
    }
    return *this;
}

bool UdpSocket::begin(std::uint16_t port, std::uint32_t bind_address) {
    close();
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        return false;
    }
    // Room for bursts between two reads. The result is ignored because the socket also works with
    // a smaller buffer.
    const int size = kReceiveBufferBytes;
    (void)::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(bind_address);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        close();
        return false;
    }
    // With port 0 the kernel picks one, so the real port is read back.
    socklen_t len = sizeof addr;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port_ = ntohs(addr.sin_port);
    }
    return true;
}

void UdpSocket::close() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = -1;
    port_ = 0;
}

// An empty result means nothing is waiting or the read failed; a datagram of size 0 is still a
// datagram. One longer than the buffer is cut to fit.
std::optional<UdpSocket::Datagram> UdpSocket::receive(std::span<std::uint8_t> buffer) {
    if (fd_ < 0) {
        return std::nullopt;
    }
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n =
        ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) {
        return std::nullopt;
    }
    return Datagram{static_cast<std::size_t>(n), {ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)}};
}

void UdpSocket::send_to(const Endpoint& to, std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) {
        return;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(to.port);
    addr.sin_addr.s_addr = htonl(to.address);
    (void)::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
}

std::optional<std::uint32_t> parse_ipv4(const char* text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    in_addr addr{};
    if (::inet_pton(AF_INET, text, &addr) != 1) {
        return std::nullopt;
    }
    return ntohl(addr.s_addr);
}

}  // namespace rtpmidi
