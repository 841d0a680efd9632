#pragma once
// Recovery journal writer for one peer (RFC 6295 channel journals with chapters
// P, C, W, N and T). It remembers everything sent to the peer since its last
// reset and describes it in every packet. Each channel's journal is kept encoded
// and written again only when its bytes can differ from the last packet's: the
// channel changed, or it carried changes of the previous packet. Single-threaded.

#include <array>
#include <cstdint>
#include <vector>

namespace rtpmidi::journal {

struct ChannelState {
    std::array<std::uint8_t, 128> velocity{};
    std::array<std::uint64_t, 128> note_stamp{};
    std::uint64_t chapter_n_stamp = 0;
    std::array<std::uint8_t, 128> controller_value{};
    std::array<std::uint64_t, 128> controller_stamp{};
    // Set by the first stamp of a note or a controller: until then a journal need not look at them.
    bool any_note_stamped = false;
    bool any_controller_stamped = false;
    std::array<std::uint8_t, 8> reset_counts{};
    bool program_carries_bank_msb = false;
    bool program_carries_bank_lsb = false;
    bool program_valid = false;
    std::uint8_t program = 0;
    bool program_bank = false;
    std::uint8_t program_bank_msb = 0;
    std::uint8_t program_bank_lsb = 0;
    bool program_bank_reset = false;
    std::uint64_t program_stamp = 0;
    std::uint64_t bank_stamp = 0;
    bool bank_msb_seen = false;
    std::uint8_t bank_msb = 0;
    bool bank_lsb_seen = false;
    std::uint8_t bank_lsb = 0;
    bool bank_reset_seen = false;
    std::uint64_t bank_msb_stamp = 0;
    std::uint64_t bank_lsb_stamp = 0;
    bool pitch_valid = false;
    std::uint16_t pitch = 0x2000;
    std::uint64_t pitch_stamp = 0;
    bool pressure_valid = false;
    std::uint8_t pressure = 0;
    std::uint64_t pressure_stamp = 0;
    bool parameter_selected = false;
    bool parameter_is_registered = false;
    std::uint8_t rpn_msb = 0xFF;
    std::uint8_t rpn_lsb = 0xFF;
    std::uint8_t nrpn_msb = 0xFF;
    std::uint8_t nrpn_lsb = 0xFF;
};

class JournalSender {
  public:
    enum class Kind : std::uint8_t {
        NoteOn = 0,
        NoteOff = 1,
        ControlChange = 2,
        ProgramChange = 3,
        PitchWheel = 4,
        ChannelPressure = 5,
    };

    struct Cmd {
        Kind kind = Kind::NoteOn;
        std::uint8_t channel = 1;  // 1 to 16
        std::uint8_t first = 0;
        std::uint8_t second = 0;
        std::uint16_t value = 0;  // 14-bit pitch wheel value
    };

    static constexpr std::size_t kQueueLength = 64;

    void reset();

    // Queues a command for the next packet; a full queue is applied first.
    void queue(const Cmd& cmd);

    // The journal of the packet with sequence number seq; empty when there is
    // nothing to describe. Its checkpoint is the first packet sent since reset.
    [[nodiscard]] std::vector<std::uint8_t> serialize(std::uint16_t seq);
    // The same journal written over out, whose storage a sender keeps from packet to packet.
    void serialize(std::uint16_t seq, std::vector<std::uint8_t>& out);

    // Applies the queued commands and makes them the previous packet's changes.
    void apply_pending();

    [[nodiscard]] const ChannelState& channel(std::size_t index) const { return channels_[index]; }

  private:
    void apply(const Cmd& cmd);
    void apply_control(ChannelState& state, std::uint8_t controller, std::uint8_t value);
    [[nodiscard]] std::uint64_t stamp() { return ++changeCounter_; }
    [[nodiscard]] bool recent(std::uint64_t s) const {
        return s != 0 && s >= previousFirst_ && s <= previousLast_;
    }
    void build_channel_journal(std::size_t index, const ChannelState& state, bool& recent_out,
                               std::vector<std::uint8_t>& out) const;
    void build_chapter_n(const ChannelState& state, bool& recent_out, std::vector<std::uint8_t>& out) const;

    // A channel's encoded journal and what it was encoded from.
    struct Encoded {
        std::vector<std::uint8_t> bytes;
        bool recent = false;            // the channel's journal S bit is clear
        bool stale = true;              // the channel changed since it was encoded
        bool window_dependent = true;   // encoded while a change of the channel was recent
        std::uint64_t last_change = 0;  // no stamp of the channel is later
    };

    std::array<Cmd, kQueueLength> pending_{};
    std::uint64_t pendingCount_ = 0;
    std::array<ChannelState, 16> channels_{};
    std::array<Encoded, 16> encoded_{};
    std::uint64_t changeCounter_ = 0;
    std::uint64_t previousFirst_ = 1;
    std::uint64_t previousLast_ = 0;
    bool haveCheckpoint_ = false;
    std::uint16_t checkpoint_ = 0;
};

}  // namespace rtpmidi::journal
