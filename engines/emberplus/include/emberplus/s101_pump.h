#pragma once
// The reading side of one provider connection: receives, cuts the stream into S101 packets,
// answers keep-alive requests at once and feeds EmBER payloads to the Glow reader. Damaged
// frames, packets the pump cannot use and undecodable payloads are counted and reported as rate-limited
// warnings. Used only by the worker thread that owns the connection.
#include <cstdint>
#include <span>
#include <string>

#include "emberplus/ember_log.h"
#include "emberplus/glow_tree.h"
#include "emberplus/s101.h"
#include "emberplus/stream_socket.h"

namespace emberplus::net {

// Packets that came through the framing whole but that the pump could not use.
struct PacketStats {
    std::uint64_t not_ember = 0;        // shorter than an S101 header, or another message type
    std::uint64_t unknown_command = 0;  // EmBER message type with a command other than 0, 1 and 2
    std::uint64_t short_ember = 0;      // EmBER command without its full header
};

class S101Pump {
  public:
    S101Pump(glow::CapturingDomReader& reader, ByteStream& socket, Clock& clock);

    // One receive with the time-out. True: a root waits in the reader, the connection failed
    // (`error` gets the reason) or the peer closed it (`error` untouched). False: nothing to do.
    [[nodiscard]] bool pump_once(int timeout_ms, std::string* error);
    // Feeds received bytes as if they had come off the socket (the receive step of pump_once).
    void feed(std::span<const std::uint8_t> bytes);
    [[nodiscard]] bool keep_alive_seen() const { return keep_alive_seen_; }
    [[nodiscard]] const s101::DecoderStats& frame_stats() const { return decoder_.stats(); }
    [[nodiscard]] const PacketStats& packet_stats() const { return packets_; }

  private:
    void on_packet(std::span<const std::uint8_t> packet);
    void report_bad_input();

    glow::CapturingDomReader& reader_;
    ByteStream& socket_;
    Clock& clock_;
    s101::S101Decoder decoder_;
    bool keep_alive_seen_ = false;
    PacketStats packets_;
    PacketStats reported_packets_;
    s101::DecoderStats reported_frames_;
    std::uint64_t reported_ber_ = 0;
    std::uint64_t reported_not_glow_ = 0;
    std::uint64_t reported_dropped_ = 0;
    RateLimitedWarnings warnings_;
};

}  // namespace emberplus::net
