/*
 * Joins one AppleMIDISession to its control and data sockets on neighbouring ports. Incoming
 * datagrams go from read through drain into the session, and what the session sends comes back
 * through send, straight to a socket or into the held queue. The session's mutex guards this and
 * is taken again in nested calls, so it must be recursive.
 */
#include "rtpmidi/udp_session.h"

#include <new>

namespace rtpmidi {

// The session's send callback keeps this host's address, so the host must not be moved.
UdpSessionHost::UdpSessionHost(std::string_view name, std::uint16_t control_port, Clock& clock)
    : controlPort_(control_port),
      buffer_(std::make_unique<std::array<std::uint8_t, kReceiveBuffer>>()),
      session_(std::make_unique<AppleMIDISession>(
          name, clock, [this](PortKind from, const Endpoint& to, std::span<const std::uint8_t> bytes) {
              send(from, to, bytes);
          })) {}

// Runs before the sockets are destroyed, so held datagrams can still leave.
UdpSessionHost::~UdpSessionHost() {
    send_held();
}

void UdpSessionHost::send(PortKind from, const Endpoint& to, std::span<const std::uint8_t> bytes) {
    if (!holding_) {
        (from == PortKind::Control ? control_ : data_).send_to(to, bytes);
        return;
    }
    // Held datagrams leave from one socket per call: the other socket's go first, as they came first.
    if (!held_.empty() && from != heldFrom_) {
        send_held();
    }
    heldFrom_ = from;
    held_.add(to, bytes);
}

// send_all empties the queue even if the socket is closed; the datagrams are then lost.
void UdpSessionHost::send_held() {
    if (!held_.empty()) {
        held_.send_all((heldFrom_ == PortKind::Control ? control_ : data_).descriptor());
    }
}

void UdpSessionHost::hold() {
    const std::lock_guard lock(session_->mutex());
    holding_ = true;
}

void UdpSessionHost::release() {
    const std::lock_guard lock(session_->mutex());
    holding_ = false;
    send_held();
}

// Binds both ports or neither.
bool UdpSessionHost::begin() {
    const std::lock_guard lock(session_->mutex());
    const bool bound =
        control_.begin(controlPort_) && data_.begin(static_cast<std::uint16_t>(controlPort_ + 1));
    if (!bound) {
        control_.close();
        data_.close();
        if (session_->handlers().on_exception) {
            session_->handlers().on_exception(session_->ssrc(), Exception::UdpBeginPacketFailed);
        }
        return false;
    }
    session_->start_clock();
    return true;
}

void UdpSessionHost::end() {
    const std::lock_guard lock(session_->mutex());
    // Releasing first sends the queue and ends the hold, so the goodbyes follow it directly and
    // leave before the sockets close.
    release();
    session_->send_end_session_to_all();
    control_.close();
    data_.close();
}

// Returns true when the budget ran out and more datagrams may be waiting.
bool UdpSessionHost::drain(UdpSocket& socket, PortKind kind) {
    auto& buffer = *buffer_;
    for (std::size_t handled = 0; handled < kReadBudget; ++handled) {
        const auto datagram = socket.receive(buffer);
        if (!datagram) {
            return false;
        }
        if (datagram->size == 0) {
            continue;  // an empty datagram says nothing, but what follows it still counts
        }
        session_->receive(kind, std::span<const std::uint8_t>(buffer.data(), datagram->size), datagram->from);
    }
    return true;
}

bool UdpSessionHost::read() {
    return read(true, true);
}

bool UdpSessionHost::read(bool control_ready, bool data_ready) {
    const std::lock_guard lock(session_->mutex());
    release();
    bool budget_hit = false;
    try {
        budget_hit = control_ready && drain(control_, PortKind::Control);
        // drain stands before the || so that a control socket at its budget cannot keep the data
        // socket from being read.
        budget_hit = (data_ready && drain(data_, PortKind::Data)) || budget_hit;
        session_->run_timers();
    } catch (const std::bad_alloc&) {
        if (session_->handlers().on_exception) {
            session_->handlers().on_exception(session_->ssrc(), Exception::BufferFullException);
        }
    }
    // take_midi_received comes first so that it is called even after a budget hit.
    return session_->take_midi_received() || budget_hit;
}

}  // namespace rtpmidi
