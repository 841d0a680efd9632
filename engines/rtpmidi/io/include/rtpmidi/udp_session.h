#pragma once
// UdpSessionHost: an AppleMIDISession with its two UDP sockets (control port and
// the port above it). read() drains both sockets, bounded per call, and runs the
// session's timers. Between hold() and release() what the session sends is held and
// leaves at release() in as few system calls as the kernel allows, in the order it was
// sent; a datagram from the other socket, read(), end() and destruction release first,
// so nothing is reordered against what follows. Threads: as the session (its recursive
// mutex guards all).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "rtpmidi/send_queue.h"
#include "rtpmidi/session.h"
#include "rtpmidi/udp_socket.h"

namespace rtpmidi {

class UdpSessionHost {
  public:
    static constexpr std::size_t kReceiveBuffer = 16384;
    static constexpr std::size_t kReadBudget = 256;

    UdpSessionHost(std::string_view name, std::uint16_t control_port, Clock& clock);
    ~UdpSessionHost();
    UdpSessionHost(const UdpSessionHost&) = delete;
    UdpSessionHost& operator=(const UdpSessionHost&) = delete;

    // Binds both ports and starts the session clock; false (after reporting
    // UdpBeginPacketFailed) when either cannot be bound.
    [[nodiscard]] bool begin();
    // End-session messages to every connected participant, then both sockets close.
    void end();
    // True when MIDI was dispatched or a socket still had datagrams waiting.
    [[nodiscard]] bool read();
    // The same, reading only the sockets a readiness poll reported; the timers
    // always run. Lets a caller poll many sessions with one system call.
    [[nodiscard]] bool read(bool control_ready, bool data_ready);

    void hold();
    void release();

    // When read() next has timer work to do; nothing while no participant is in use.
    [[nodiscard]] std::optional<std::uint64_t> next_deadline() const { return session_->next_deadline(); }

    [[nodiscard]] int control_descriptor() const { return control_.descriptor(); }
    [[nodiscard]] int data_descriptor() const { return data_.descriptor(); }

    [[nodiscard]] AppleMIDISession& session() { return *session_; }
    [[nodiscard]] std::uint16_t control_port() const { return controlPort_; }

  private:
    [[nodiscard]] bool drain(UdpSocket& socket, PortKind kind);
    void send(PortKind from, const Endpoint& to, std::span<const std::uint8_t> bytes);
    void send_held();

    std::uint16_t controlPort_;
    UdpSocket control_;
    UdpSocket data_;
    std::unique_ptr<std::array<std::uint8_t, kReceiveBuffer>> buffer_;
    bool holding_ = false;
    PortKind heldFrom_ = PortKind::Data;
    SendQueue held_;
    std::unique_ptr<AppleMIDISession> session_;
};

}  // namespace rtpmidi
