#pragma once
// S101 framing of Ember+ over TCP: CRC-16/X-25, byte escaping, EmBER packets and keep-alives.
// `S101Decoder` is a push decoder for escaped (0xFE ... 0xFF) and length-prefixed (0xF8) frames;
// it hands each complete, checked packet to a callback and counts what it drops. Pure, no I/O,
// no threads; one decoder per byte stream.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace emberplus::s101 {

inline constexpr std::uint8_t kBof = 0xFE;
inline constexpr std::uint8_t kEof = 0xFF;
inline constexpr std::uint8_t kEscape = 0xFD;
inline constexpr std::uint8_t kInvalid = 0xF8;  // also opens a length-prefixed frame
inline constexpr std::uint8_t kXor = 0x20;
inline constexpr std::uint8_t kSlot = 0x00;
inline constexpr std::uint8_t kMessageEmber = 0x0E;
inline constexpr std::uint8_t kCommandEmber = 0x00;
inline constexpr std::uint8_t kCommandKeepAliveRequest = 0x01;
inline constexpr std::uint8_t kCommandKeepAliveResponse = 0x02;
inline constexpr std::uint8_t kVersion = 0x01;
inline constexpr std::uint8_t kFlagsSinglePacket = 0xC0;
inline constexpr std::uint8_t kDtdGlow = 0x01;
inline constexpr std::uint16_t kGlowDtdVersion = 0x0232;  // 2.50
inline constexpr std::uint16_t kCrcResidue = 0xF0B8;
inline constexpr std::size_t kMaxFrameContent = 1024 * 1024;

// One step of the reflected CRC register (polynomial 0x8408), no final complement.
[[nodiscard]] std::uint16_t crc16_update(std::uint16_t crc, std::uint8_t byte);
// CRC-16/X-25 of the bytes: register 0xFFFF, final value complemented (check 0x906E).
[[nodiscard]] std::uint16_t crc16(std::span<const std::uint8_t> bytes);

// Builds one frame: 0xFE, escaped content and CRC, 0xFF.
class StreamEncoder {
  public:
    StreamEncoder();
    void append(std::uint8_t byte);
    void append(std::span<const std::uint8_t> bytes);
    [[nodiscard]] std::vector<std::uint8_t> finish();

  private:
    void put_escaped(std::uint8_t byte);
    std::vector<std::uint8_t> out_;
    std::uint16_t crc_ = 0xFFFF;
};

// One EmBER frame around an encoded Glow message (single packet, Glow DTD 2.50).
[[nodiscard]] std::vector<std::uint8_t> wrap_in_s101(std::span<const std::uint8_t> payload);
// Keep-alive request (command 1) or response (command 2).
[[nodiscard]] std::vector<std::uint8_t> keep_alive_frame(std::uint8_t command);

struct DecoderStats {
    std::uint64_t packets = 0;
    std::uint64_t bad_crc = 0;     // escaped frames whose CRC did not check
    std::uint64_t too_short = 0;   // escaped frames with fewer than 2 content bytes
    std::uint64_t oversize = 0;    // frames beyond kMaxFrameContent, dropped whole
    std::uint64_t restarted = 0;   // 0xFE inside a frame: the partial frame was dropped
    std::uint64_t bad_escape = 0;  // escape followed by a frame delimiter
};

class S101Decoder {
  public:
    using PacketHandler = std::function<void(std::span<const std::uint8_t>)>;
    explicit S101Decoder(PacketHandler on_packet, std::size_t max_content = kMaxFrameContent);

    void feed(std::span<const std::uint8_t> bytes);
    [[nodiscard]] const DecoderStats& stats() const { return stats_; }

  private:
    enum class State { Outside, Escaped, LengthCount, LengthBytes, Plain, Skipping };
    void emit_escaped();

    PacketHandler on_packet_;
    std::size_t max_content_;
    State state_ = State::Outside;
    std::vector<std::uint8_t> content_;
    bool escape_pending_ = false;
    bool overflowed_ = false;
    std::uint16_t crc_ = 0xFFFF;
    int length_bytes_left_ = 0;
    std::size_t announced_ = 0;
    DecoderStats stats_;
};

}  // namespace emberplus::s101
