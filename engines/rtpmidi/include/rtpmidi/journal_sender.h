#pragma once
// Recovery journal writer for one peer (RFC 6295 channel journals with chapters
// P, C, W, N and T). It remembers everything sent to the peer since its last
// reset and describes in every packet what the peer has not confirmed: its
// receiver feedback cuts the journal back to the packets after the one it names,
// as it would otherwise keep growing with every note and controller ever sent.
// Each channel's journal is kept encoded
// and written again only when its bytes can differ from the last packet's: the
// channel changed, or it carried changes of the previous packet. Single-threaded.

#include <array>
#include <cstdint>
#include <vector>

namespace rtpmidi::journal {

struct ChannelState {
    std::array<std::uint8_t, 128> velocity{};
    std::array<std::uint64_t, 128> noteStamp{};
    std::uint64_t chapterNStamp = 0;
    std::array<std::uint8_t, 128> controllerValue{};
    std::array<std::uint64_t, 128> controllerStamp{};
    // Set by the first stamp of a note or a controller: until then a journal need not look at them.
    bool anyNoteStamped = false;
    bool anyControllerStamped = false;
    std::array<std::uint8_t, 8> resetCounts{};
    bool programCarriesBankMsb = false;
    bool programCarriesBankLsb = false;
    bool programValid = false;
    std::uint8_t program = 0;
    bool programBank = false;
    std::uint8_t programBankMsb = 0;
    std::uint8_t programBankLsb = 0;
    bool programBankReset = false;
    std::uint64_t programStamp = 0;
    std::uint64_t bankStamp = 0;
    bool bankMsbSeen = false;
    std::uint8_t bankMsb = 0;
    bool bankLsbSeen = false;
    std::uint8_t bankLsb = 0;
    bool bankResetSeen = false;
    std::uint64_t bankMsbStamp = 0;
    std::uint64_t bankLsbStamp = 0;
    bool pitchValid = false;
    std::uint16_t pitch = 0x2000;
    std::uint64_t pitchStamp = 0;
    bool pressureValid = false;
    std::uint8_t pressure = 0;
    std::uint64_t pressureStamp = 0;
    bool parameterSelected = false;
    bool parameterIsRegistered = false;
    std::uint8_t rpnMsb = 0xFF;
    std::uint8_t rpnLsb = 0xFF;
    std::uint8_t nrpnMsb = 0xFF;
    std::uint8_t nrpnLsb = 0xFF;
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
    // How many of the last packets sent the peer's feedback may name.
    static constexpr std::size_t kFeedbackWindow = 512;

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

    // The peer's receiver feedback: it holds everything up to the packet with sequence number
    // seq, so what no later packet changed leaves the journal and the checkpoint becomes the
    // packet after it. Feedback naming no packet among the last kFeedbackWindow sent, or one
    // older than earlier feedback, changes nothing.
    void acknowledge(std::uint16_t seq);

    [[nodiscard]] const ChannelState& channel(std::size_t index) const { return channels_[index]; }

  private:
    void apply(const Cmd& cmd);
    void apply_control(ChannelState& state, std::uint8_t controller, std::uint8_t value);
    void record_sent();
    [[nodiscard]] std::uint64_t stamp() { return ++changeCounter_; }
    [[nodiscard]] bool recent(std::uint64_t s) const {
        return s != 0 && s >= previousFirst_ && s <= previousLast_;
    }
    // Whether the change with stamp s is still described: made, and not confirmed by the peer.
    [[nodiscard]] bool journaled(std::uint64_t s) const { return s > acknowledged_; }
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
    // The last stamp of each of the last packets sent, by sequence number modulo the window.
    std::array<std::uint64_t, kFeedbackWindow> sentLastStamp_{};
    std::size_t sentCount_ = 0;  // packets sent since reset, up to the window
    std::uint16_t lastSent_ = 0;
    // A packet was serialized and its commands are not yet applied.
    bool sentUnapplied_ = false;
    std::uint16_t unappliedSeq_ = 0;
    std::uint64_t acknowledged_ = 0;  // no stamp up to this one is described
};

// Whether receiver feedback naming packet seq names one of the last `sent` packets (at most the
// window), the latest of them being last_sent.
[[nodiscard]] bool names_sent_packet(std::uint16_t seq, std::uint16_t last_sent, std::size_t sent,
                                     std::size_t window);

}  // namespace rtpmidi::journal
