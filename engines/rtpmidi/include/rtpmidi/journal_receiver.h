#pragma once
// Recovery journal reader for one peer: replays the channel chapters P, C, W, N
// and T and the system chapters D (reset, tune request) and V through
// JournalCallbacks, and keeps the receive sequence state and the reset-type
// counts that decide what a journal still has to replay. Single-threaded.

#include <array>
#include <cstdint>
#include <functional>
#include <span>

namespace rtpmidi::journal {

struct JournalCallbacks {
    std::function<void(std::uint8_t, std::uint8_t, std::uint8_t)> note_on;
    std::function<void(std::uint8_t, std::uint8_t, std::uint8_t)> note_off;
    std::function<void(std::uint8_t, std::uint8_t, std::uint8_t)> control_change;
    std::function<void(std::uint8_t, std::uint8_t)> program_change;
    std::function<void(std::uint8_t, std::int16_t)> pitch_bend;
    std::function<void(std::uint8_t, std::uint8_t)> channel_pressure;
    std::function<void()> system_reset;
    std::function<void()> tune_request;
    std::function<void()> active_sensing;
};

enum class SequenceVerdict : std::uint8_t {
    Drop,     // late, repeated, or the first packet after a jump in numbering
    InOrder,  // the next packet: its journal is not needed
    Replay,   // accepted after a gap or a reset: replay its journal first
};

class JournalReceiver {
  public:
    void reset() { *this = JournalReceiver{}; }

    // Decides on a received sequence number and records an accepted one.
    [[nodiscard]] SequenceVerdict accept_sequence(std::uint16_t seq);

    void parse_journal(std::span<const std::uint8_t> journal, const JournalCallbacks& cb);

    // Live stream counts, kept so a journal replays only what was missed.
    void count_reset();
    void count_tune_request();
    void count_active_sensing();
    void count_control(std::uint8_t channel, std::uint8_t controller);  // channel 1 to 16

    [[nodiscard]] bool have_sequence() const { return haveSequence_; }
    [[nodiscard]] std::uint16_t last_sequence() const { return lastSequence_; }
    [[nodiscard]] std::uint8_t reset_count() const { return resetCount_; }
    [[nodiscard]] std::uint8_t control_count(std::uint8_t channel, std::uint8_t controller) const {
        return controlCounts_[channel - 1][controller - 120];
    }

  private:
    [[nodiscard]] bool parse_simple_system_chapter(std::span<const std::uint8_t> bytes, std::size_t& pos,
                                                   const JournalCallbacks& cb);
    void parse_system_journal(std::span<const std::uint8_t> bytes, std::uint8_t header,
                              const JournalCallbacks& cb);
    void parse_channel_journal(std::span<const std::uint8_t> bytes, std::uint8_t channel, std::uint8_t toc,
                               const JournalCallbacks& cb);

    bool haveSequence_ = false;
    std::uint16_t lastSequence_ = 0;
    std::uint16_t expectedSequence_ = 0;
    bool jumpPending_ = false;
    std::uint8_t resetCount_ = 0;
    std::uint8_t tuneRequestCount_ = 0;
    std::uint8_t activeSensingCount_ = 0;
    std::array<std::array<std::uint8_t, 8>, 16> controlCounts_{};
};

}  // namespace rtpmidi::journal
