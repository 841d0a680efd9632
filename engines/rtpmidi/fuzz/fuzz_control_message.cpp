// AppleMIDI control messages from any peer, on both sockets of a session.

#include <cstddef>
#include <cstdint>

#include "rtpmidi/control_message.h"
#include "rtpmidi/session.h"

namespace {
class FixedClock final : public rtpmidi::Clock {
  public:
    // Each reading moves time on by 3 ms, so the first call returns 1003 and successive readings
    // differ without a real clock.
    std::uint64_t millis() override { return now += 3; }
    std::uint64_t now = 1000;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace rtpmidi;
    (void)parse_control_message({data, size});
    FixedClock clock;
    AppleMIDISession session("fuzz", clock, [](PortKind, const Endpoint&, std::span<const std::uint8_t>) {});
    session.handlers().on_exception = [](std::uint32_t, Exception) {};
    session.handlers().on_connected = [](std::uint32_t, std::string_view) {};
    // Sent before the input arrives, so that a reply in it can meet an outstanding invitation.
    session.send_invite({0x7F000001, 5004}, true);
    const std::span<const std::uint8_t> bytes(data, size);
    // The low bit of the first byte picks the source port: 0xFF gives 5005, and the data copy then
    // comes from 5006. Empty input is not indexed.
    const auto port = static_cast<std::uint16_t>(size > 0 ? 5004 + (data[0] & 1) : 5004);
    session.receive(PortKind::Control, bytes, {0x7F000001, port});
    session.receive(PortKind::Data, bytes, {0x7F000001, static_cast<std::uint16_t>(port + 1)});
    session.run_timers();
    return 0;
}
