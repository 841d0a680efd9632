/*
 * Lets tests drive a session without sockets or real time. Input bytes are written as hex text,
 * time moves only when a test changes it, and outgoing packets are copied into a list that the
 * test inspects or empties between steps.
 */
#pragma once
// Byte fixtures from hex text, a fake clock, and a recorder of what a session sends.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rtpmidi/clock.h"
#include "rtpmidi/session.h"

namespace rtpmidi::test {

// "80 61 00 01" (spaces optional) -> bytes.
inline std::vector<std::uint8_t> hex(std::string_view text) {
    std::vector<std::uint8_t> out;
    int high = -1;
    for (const char c : text) {
        int v = -1;
        if (c >= '0' && c <= '9')
            v = c - '0';
        if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        // Anything but a hex digit is skipped without resetting the pending half, so "8 0" still
        // gives 0x80. An odd digit left at the end is dropped.
        if (v < 0)
            continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

inline std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const auto b : bytes) {
        if (!out.empty())
            out.push_back(' ');
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

class FakeClock final : public Clock {
  public:
    std::uint64_t now = 100000;
    std::uint64_t millis() override { return now; }
};

struct Sent {
    PortKind from;
    Endpoint to;
    std::vector<std::uint8_t> bytes;
};

struct Recorder {
    std::vector<Sent> sent;
    AppleMIDISession::Sender sender() {
        return [this](PortKind from, const Endpoint& to, std::span<const std::uint8_t> bytes) {
            // The span is only borrowed for the call, so the bytes are copied. The lambda holds
            // this recorder's address, so the recorder must not move or die before its sender.
            sent.push_back({from, to, {bytes.begin(), bytes.end()}});
        };
    }
    std::vector<Sent> take() {
        auto out = std::move(sent);
        // A moved-from vector has no guaranteed contents; clearing makes the next batch start
        // empty.
        sent.clear();
        return out;
    }
};

// Deterministic "random": counts up from the low bound.
struct SequenceRandom {
    std::uint32_t next = 0;
    // The high bound is excluded and must differ from low, or the modulo divides by zero. Starting
    // from 0, the range 5 to 8 gives 5, 6, 7, 5.
    std::uint32_t operator()(std::uint32_t low, std::uint32_t high) {
        const std::uint32_t span = high - low;
        return low + (next++ % span);
    }
};

}  // namespace rtpmidi::test
