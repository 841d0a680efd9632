/*
 * Moves bytes from the socket through the S101 decoder into the Glow reader. pump_once makes one
 * receive and calls feed; the decoder hands packets to on_packet, which answers keep-alive
 * requests and passes EmBER payloads to the reader, where finished roots queue up. After each feed
 * the drop counters of pump, decoder and reader are compared with the last reported ones, and new
 * losses are logged.
 */
#include "emberplus/s101_pump.h"

#include <array>

namespace emberplus::net {

// The decoder callback captures this, so the pump must stay at one address while it is in use.
S101Pump::S101Pump(glow::CapturingDomReader& reader, ByteStream& socket, Clock& clock)
    : reader_(reader),
      socket_(socket),
      clock_(clock),
      decoder_([this](std::span<const std::uint8_t> packet) { on_packet(packet); }) {}

// True means the caller has something to deal with: a queued root, a closed connection or an
// error. False means a time-out, or bytes that completed no root yet. error is written just on
// failure, so a close (0 bytes) leaves it untouched.
bool S101Pump::pump_once(int timeout_ms, std::string* error) {
    try {
        socket_.set_receive_timeout(timeout_ms);
        std::array<std::uint8_t, 4096> buffer{};
        const std::size_t n = socket_.receive_bytes(buffer.data(), buffer.size());
        if (n == 0) {
            return true;
        }
        feed(std::span<const std::uint8_t>(buffer.data(), n));
    } catch (const TimeoutException&) {
        return false;
    } catch (const Exception& e) {
        if (error != nullptr) {
            *error = e.display_text();
        }
        return true;
    } catch (const std::exception& e) {
        if (error != nullptr) {
            *error = e.what();
        }
        return true;
    }
    return !reader_.empty();
}

void S101Pump::feed(std::span<const std::uint8_t> bytes) {
    decoder_.feed(bytes);
    report_bad_input();
}

void S101Pump::on_packet(std::span<const std::uint8_t> p) {
    if (p.size() < 4 || p[1] != s101::kMessageEmber) {
        ++packets_.not_ember;
        return;
    }
    switch (p[2]) {
        case s101::kCommandKeepAliveResponse:
            keep_alive_seen_ = true;
            break;
        case s101::kCommandKeepAliveRequest: {
            keep_alive_seen_ = true;
            const auto answer = s101::keep_alive_frame(s101::kCommandKeepAliveResponse);
            try {
                socket_.send_bytes(answer.data(), answer.size());
            } catch (const std::exception&) {
                // A lost connection shows at the next receive.
            }
            break;
        }
        case s101::kCommandEmber: {
            if (p.size() < 7) {
                ++packets_.short_ember;
                return;
            }
            // The payload starts after seven header bytes plus the count in p[6]: a count of 2
            // means offset 9. The clamp turns a count beyond the packet into an empty span, as
            // subspan past the end is undefined. The result of feed is ignored because the reader
            // counts the error for report_bad_input.
            const std::size_t start = std::min<std::size_t>(p.size(), 7 + std::size_t{p[6]});
            (void)reader_.feed(p.subspan(start));
            break;
        }
        default:
            ++packets_.unknown_command;
            break;
    }
}

void S101Pump::report_bad_input() {
    const s101::DecoderStats& f = decoder_.stats();
    const glow::ReaderStats& r = reader_.stats();
    const std::int64_t now = clock_.now_ms();
    // Reports the growth since the last call: with 3 reported and 5 now, it warns of 2, 5 in
    // total, then raises reported so that the same drops are not passed on again.
    auto check = [&](std::uint64_t current, std::uint64_t& reported, const char* kind, const char* text) {
        if (current != reported) {
            warnings_.warn(kind,
                           std::string("EmberPlus: ") + text + " (" + std::to_string(current - reported) +
                               ", " + std::to_string(current) + " in total on this connection)",
                           now);
            reported = current;
        }
    };
    check(f.bad_crc, reported_frames_.bad_crc, "crc", "dropped S101 frames with a bad CRC");
    check(f.too_short, reported_frames_.too_short, "short", "dropped S101 frames too short for a CRC");
    check(f.oversize, reported_frames_.oversize, "oversize", "dropped oversized S101 frames");
    check(f.restarted, reported_frames_.restarted, "restart", "dropped S101 frames cut off by a new frame");
    check(f.bad_escape, reported_frames_.bad_escape, "escape", "dropped S101 frames with a bad escape");
    check(packets_.not_ember, reported_packets_.not_ember, "not-ember",
          "dropped S101 packets that are not EmBER");
    check(packets_.unknown_command, reported_packets_.unknown_command, "command",
          "dropped S101 packets with an unknown command");
    check(packets_.short_ember, reported_packets_.short_ember, "header",
          "dropped EmBER packets too short for their header");
    check(r.ber_errors, reported_ber_, "ber", "dropped undecodable BER in EmBER packets");
    check(r.not_glow, reported_not_glow_, "glow", "dropped messages that are no Glow root");
    check(r.dropped_roots, reported_dropped_, "queue", "dropped queued messages (reader queue full)");
}

}  // namespace emberplus::net
