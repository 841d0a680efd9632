// Peer input on the data port of a connected session: RTP header, command
// section, SysEx reassembly and journal replay, with every handler set.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rtpmidi/control_message.h"
#include "rtpmidi/session.h"

namespace {

class FixedClock final : public rtpmidi::Clock {
  public:
    std::uint64_t millis() override { return now; }
    std::uint64_t now = 1000;
};

constexpr std::uint32_t kPeerSsrc = 0x11223344;
const rtpmidi::Endpoint kControl{0x7F000001, 5004};
const rtpmidi::Endpoint kData{0x7F000001, 5005};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace rtpmidi;
    FixedClock clock;
    std::size_t sent = 0;
    AppleMIDISession session(
        "fuzz", clock, [&](PortKind, const Endpoint&, std::span<const std::uint8_t> b) { sent += b.size(); },
        [](std::uint32_t low, std::uint32_t) { return low; });
    auto& h = session.handlers();
    h.on_note_on = [](std::uint8_t, std::uint8_t, std::uint8_t) {};
    h.on_note_off = [](std::uint8_t, std::uint8_t, std::uint8_t) {};
    h.on_control_change = [](std::uint8_t, std::uint8_t, std::uint8_t) {};
    h.on_pitch_bend = [](std::uint8_t, std::int16_t) {};
    // A handler that sends from inside the read cycle, as the device answers do.
    h.on_sysex = [&session](std::span<const std::uint8_t> d) {
        session.send_raw(d.first(std::min<std::size_t>(d.size(), 64)), session.current_ssrc());
    };
    h.on_exception = [](std::uint32_t, Exception) {};
    session.start_clock();
    session.receive(PortKind::Control, encode_session_message(ControlCommand::Invitation, 1, kPeerSsrc, "p"),
                    kControl);
    session.receive(PortKind::Data, encode_session_message(ControlCommand::Invitation, 1, kPeerSsrc, "p"),
                    kData);

    // The input is a run of datagrams, each prefixed by a one-byte length.
    std::size_t pos = 0;
    while (pos < size) {
        const std::size_t length = std::min<std::size_t>(data[pos], size - pos - 1);
        std::vector<std::uint8_t> packet(data + pos + 1, data + pos + 1 + length);
        pos += 1 + length;
        if (packet.size() >= 12) {
            packet[8] = 0x11, packet[9] = 0x22, packet[10] = 0x33, packet[11] = 0x44;
        }
        session.receive(PortKind::Data, packet, kData);
        clock.now += 7;
    }
    session.run_timers();
    return 0;
}
