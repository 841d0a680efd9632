/*
 * Drives a loopback UDP socket by polling: receive alternates between reading the socket and
 * running the caller's pump until a datagram or the deadline comes, and collect repeats it in
 * one-millisecond slices to gather several.
 */
#include "udp_probe.h"

#include <unistd.h>

#include <array>

namespace rtpmidi::test {

UdpProbe::UdpProbe(std::uint16_t port) {
    (void)socket_.begin(port, kLoopback);
}

void UdpProbe::send(std::uint16_t to_port, std::span<const std::uint8_t> bytes) {
    socket_.send_to({kLoopback, to_port}, bytes);
}

std::optional<Received> UdpProbe::receive(std::chrono::milliseconds timeout,
                                          const std::function<void()>& pump) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Larger than the biggest UDP payload, so a datagram is not cut short here.
    std::array<std::uint8_t, 70000> buffer{};
    for (;;) {
        if (const auto d = socket_.receive(buffer)) {
            return Received{{buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(d->size)},
                            d->from.port};
        }
        // Tested after the read, so even a zero timeout polls the socket once, without running the
        // pump.
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        // Callers may pass an empty function; calling one would throw.
        if (pump)
            pump();
        ::usleep(500);
    }
}

std::vector<Received> UdpProbe::collect(std::chrono::milliseconds time, const std::function<void()>& pump) {
    std::vector<Received> out;
    const auto deadline = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto d = receive(std::chrono::milliseconds(1), pump)) {
            out.push_back(std::move(*d));
        }
    }
    return out;
}

bool port_is_free(std::uint16_t port) {
    UdpSocket socket;
    return socket.begin(port, kLoopback);
}

}  // namespace rtpmidi::test
