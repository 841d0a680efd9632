#include "rtpmidi/udp_session.h"

#include <new>

namespace rtpmidi {

UdpSessionHost::UdpSessionHost(std::string_view name, std::uint16_t control_port, Clock& clock)
    : controlPort_(control_port),
      buffer_(std::make_unique<std::array<std::uint8_t, kReceiveBuffer>>()),
      session_(std::make_unique<AppleMIDISession>(
          name, clock, [this](PortKind from, const Endpoint& to, std::span<const std::uint8_t> bytes) {
              (from == PortKind::Control ? control_ : data_).send_to(to, bytes);
          })) {}

bool UdpSessionHost::begin() {
    const std::lock_guard lock(session_->mutex());
    const bool bound =
        control_.begin(controlPort_) && data_.begin(static_cast<std::uint16_t>(controlPort_ + 1));
    if (!bound) {
        control_.close();
        data_.close();
        if (session_->handlers().onException) {
            session_->handlers().onException(session_->ssrc(), Exception::UdpBeginPacketFailed);
        }
        return false;
    }
    session_->start_clock();
    return true;
}

void UdpSessionHost::end() {
    const std::lock_guard lock(session_->mutex());
    session_->send_end_session_to_all();
    control_.close();
    data_.close();
}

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
    bool budget_hit = false;
    try {
        budget_hit = control_ready && drain(control_, PortKind::Control);
        budget_hit = (data_ready && drain(data_, PortKind::Data)) || budget_hit;
        session_->run_timers();
    } catch (const std::bad_alloc&) {
        if (session_->handlers().onException) {
            session_->handlers().onException(session_->ssrc(), Exception::BufferFullException);
        }
    }
    return session_->take_midi_received() || budget_hit;
}

}  // namespace rtpmidi
