#pragma once
// A non-blocking IPv4 UDP socket bound to a local port (RAII). Single-threaded.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "rtpmidi/participant.h"

namespace rtpmidi {

// Once-only network preparation; nothing to do on POSIX systems.
void init_networking();

class UdpSocket {
  public:
    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    UdpSocket(UdpSocket&& other) noexcept;
    UdpSocket& operator=(UdpSocket&& other) noexcept;

    // Binds any local address at port (0: an ephemeral one); closes first when open.
    [[nodiscard]] bool begin(std::uint16_t port, std::uint32_t bind_address = 0);
    void close();
    [[nodiscard]] bool is_open() const { return fd_ >= 0; }
    [[nodiscard]] std::uint16_t local_port() const { return port_; }
    // The descriptor for readiness polling, -1 when closed.
    [[nodiscard]] int descriptor() const { return fd_; }

    struct Datagram {
        std::size_t size = 0;  // may be 0: an empty datagram
        Endpoint from;
    };
    // One waiting datagram, cut to buffer's size; nothing when none waits.
    [[nodiscard]] std::optional<Datagram> receive(std::span<std::uint8_t> buffer);
    // Errors are not reported: the protocol timers repeat what matters.
    void send_to(const Endpoint& to, std::span<const std::uint8_t> bytes);

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Dotted-decimal IPv4 (exactly four numbers 0 to 255) in host byte order.
[[nodiscard]] std::optional<std::uint32_t> parse_ipv4(const char* text);

}  // namespace rtpmidi
