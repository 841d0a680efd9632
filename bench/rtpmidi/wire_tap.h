#pragma once
// Datagrams as loopback carries them, with the kernel's time of each: splits a round trip into the
// sender's part (call to datagram on the wire), the peer's part (datagram out to answer in) and
// the receiver's part (answer on the wire to the event handed over).  Needs the right to open a
// packet socket, which the benchmark's private network namespace gives.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace bench {

struct WirePacket {
    std::chrono::steady_clock::time_point at;
    std::uint16_t from_port = 0;
    std::uint16_t to_port = 0;
    bool rtp_midi = false;  // an RTP-MIDI data packet, not session control or feedback
};

class WireTap {
  public:
    // Watches loopback from now on; open() tells whether it could.
    WireTap();
    ~WireTap();
    WireTap(const WireTap&) = delete;
    WireTap& operator=(const WireTap&) = delete;

    [[nodiscard]] bool open() const { return socket_ >= 0; }
    // The UDP datagrams sent since the last call, in the order they went out.
    [[nodiscard]] std::vector<WirePacket> take();

  private:
    int socket_ = -1;
    std::chrono::nanoseconds realtime_ahead_{};  // the kernel stamps packets on the wall clock
};

// One round trip cut at the wire; nothing when the datagrams were not seen.
struct RoundTripParts {
    double send_us = 0;     // call to the datagram on the wire
    double peer_us = 0;     // datagram on the wire to the answer on the wire
    double receive_us = 0;  // answer on the wire to the event
};

// The first datagram to peer_port at or after start, and the first answer from peer_port after it
// (RTP-MIDI data packets only when rtp_midi), with the round trip's start and end.
[[nodiscard]] std::optional<RoundTripParts> cut_round_trip(const std::vector<WirePacket>& packets,
                                                           std::uint16_t peer_port, bool rtp_midi,
                                                           std::chrono::steady_clock::time_point start,
                                                           std::chrono::steady_clock::time_point end);

// The peer's part of every round trip between two ports: each datagram to peer_port paired with
// the next answer from it (RTP-MIDI data packets only), in microseconds.
[[nodiscard]] std::vector<double> peer_times(const std::vector<WirePacket>& packets, std::uint16_t peer_port);

}  // namespace bench
