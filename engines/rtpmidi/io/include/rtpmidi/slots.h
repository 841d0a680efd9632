#pragma once
// The table of 32 session slots behind the C interface: one UdpSessionHost per
// surface id, the Mackie Control handlers installed on each, and the per-slot
// translation of session exceptions into rate-limited code words.
// Threads: one thread drives a table; it has no lock of its own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "rtpmidi/exception.h"
#include "rtpmidi/rtpmidi_ffi.h"
#include "rtpmidi/udp_session.h"

namespace rtpmidi {

inline constexpr std::size_t kSlotCount = 32;
inline constexpr std::uint16_t kFirstPort = 5100;
inline constexpr std::size_t kMaxIdLength = 63;
inline constexpr std::uint64_t kWarningIntervalNs = 5'000'000'000ULL;

// Rate limit of one group of warnings: one report per 5 s, counting the rest.
class RateBucket {
  public:
    // The count left out since the last report when a report is due now.
    [[nodiscard]] std::optional<std::uint32_t> admit(std::uint64_t now_ns);

  private:
    std::uint64_t lastReport_ = 0;
    bool reported_ = false;
    std::uint32_t suppressed_ = 0;
};

struct ErrorWord {
    std::string_view code;
    int bucket;  // -1: an error reported every time
};

// The code word and rate-limit bucket of a session exception.
[[nodiscard]] ErrorWord classify_exception(Exception kind, bool own_ssrc);

// Sends one MIDI message through the typed send its status byte and length
// select (channel messages are journaled), everything else raw.
void dispatch_send(AppleMIDISession& session, std::span<const std::uint8_t> bytes);

struct Callbacks {
    rtpmidi_midi_cb midi = nullptr;
    rtpmidi_connected_cb connected = nullptr;
    rtpmidi_disconnected_cb disconnected = nullptr;
    rtpmidi_error_cb error = nullptr;
};

class SlotTable {
  public:
    using NanoClock = std::function<std::uint64_t()>;

    SlotTable(Clock& clock, NanoClock now_ns);

    void set_callbacks(const Callbacks& callbacks) { callbacks_ = callbacks; }

    [[nodiscard]] int connect(const char* id, const char* address, std::uint16_t port, const char* name);
    void disconnect(const char* id);
    void send(const char* id, const std::uint8_t* bytes, std::size_t length);
    // Every session, and each one made until release(), holds what it sends (UdpSessionHost::hold).
    void hold();
    void release();
    [[nodiscard]] int tick();
    // tick() with the readable sockets already known: the ones in readable are read, no other.
    [[nodiscard]] int tick_ready(std::span<const int> readable);
    [[nodiscard]] int end();

    // The open sockets of every session, written into out (as many as fit);
    // returns how many were written.
    [[nodiscard]] std::size_t descriptors(std::span<int> out) const;
    // The earliest timer deadline of any session, on the clock's milliseconds.
    [[nodiscard]] std::optional<std::uint64_t> next_deadline() const;
    // Milliseconds until then: 0 when due, -1 when no timer is pending.
    [[nodiscard]] int next_timeout();

    // For tests and benchmarks: the session of a surface id, or null.
    [[nodiscard]] UdpSessionHost* host(std::string_view id);
    [[nodiscard]] std::optional<std::size_t> slot_of(std::string_view id) const;

  private:
    struct Slot {
        std::unique_ptr<UdpSessionHost> host;
        std::string id;
        std::array<RateBucket, 5> buckets{};
    };

    [[nodiscard]] int create_slot(std::string_view id, const char* name, std::size_t& index);
    void install_handlers(std::size_t index);
    void report(std::size_t index, std::uint32_t own_ssrc, std::uint32_t ssrc, Exception kind);
    void emit_midi(std::size_t index, std::span<const std::uint8_t> bytes) const;
    [[nodiscard]] int read_sessions(std::span<const int> readable);

    Clock& clock_;
    NanoClock nowNs_;
    Callbacks callbacks_;
    std::array<Slot, kSlotCount> slots_{};
    bool holding_ = false;
};

}  // namespace rtpmidi
