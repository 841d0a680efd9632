#pragma once
// A crafted peer: a loopback UDP socket that sends bytes and waits for datagrams
// while the engine under test keeps running.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "rtpmidi/udp_socket.h"

namespace rtpmidi::test {

inline constexpr std::uint32_t kLoopback = 0x7F000001;

struct Received {
    std::vector<std::uint8_t> bytes;
    std::uint16_t from_port = 0;
};

class UdpProbe {
  public:
    explicit UdpProbe(std::uint16_t port = 0);
    [[nodiscard]] std::uint16_t port() const { return socket_.local_port(); }
    [[nodiscard]] bool bound() const { return socket_.is_open(); }
    void send(std::uint16_t to_port, std::span<const std::uint8_t> bytes);
    std::optional<Received> receive(std::chrono::milliseconds timeout, const std::function<void()>& pump);
    // Everything arriving within the time.
    std::vector<Received> collect(std::chrono::milliseconds time, const std::function<void()>& pump);

  private:
    UdpSocket socket_;
};

// True when a UDP port on loopback can be bound right now.
[[nodiscard]] bool port_is_free(std::uint16_t port);

}  // namespace rtpmidi::test
