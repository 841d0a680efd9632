#pragma once
// Walks the MIDI list of a received command section: delta times, running
// status, real-time bytes, system common messages and SysEx reassembly across
// segments and packets. It reports what it finds to a CommandSink and keeps the
// per-peer stream state between packets. Single-threaded; no I/O.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace rtpmidi {

// A reassembled SysEx holds at most this many data bytes.
inline constexpr std::size_t kMaxSysExData = 65536;
// A SysEx buffer grown past this gives its storage back when the message ends.
inline constexpr std::size_t kSysExKeepCapacity = 16384;

// What survives from one packet of a peer to the next.
class MidiStreamState {
  public:
    void reset();
    [[nodiscard]] std::uint8_t running_status() const { return running_status_; }
    [[nodiscard]] bool sysex_active() const { return sysex_active_; }
    [[nodiscard]] std::size_t sysex_capacity() const { return sysex_.capacity(); }

  private:
    friend class CommandSectionWalker;
    void clear_sysex();

    std::uint8_t running_status_ = 0;
    std::vector<std::uint8_t> sysex_;
    bool sysex_active_ = false;
    bool sysex_overflow_ = false;
};

class CommandSink {
  public:
    virtual ~CommandSink() = default;
    // Every MIDI byte that starts or continues a message (sets "MIDI received").
    virtual void on_midi_seen() = 0;
    // A complete channel message; second is 0 for one-data-byte kinds.
    virtual void on_channel_message(std::uint8_t status, std::uint8_t first, std::uint8_t second) = 0;
    virtual void on_realtime(std::uint8_t status) = 0;
    virtual void on_time_code(std::uint8_t data) = 0;
    virtual void on_song_position(std::uint16_t position) = 0;
    virtual void on_song_select(std::uint8_t song) = 0;
    virtual void on_tune_request() = 0;
    virtual void on_sysex(std::span<const std::uint8_t> data) = 0;
    // The SysEx being reassembled passed kMaxSysExData; reported once per message.
    virtual void on_sysex_overflow() = 0;
    // A channel message with a data byte of 0x80 or more; the rest of the
    // section was skipped.
    virtual void on_invalid_data() = 0;
};

// Dispatches the LEN bytes of one command section.
void dispatch_command_section(std::span<const std::uint8_t> list, bool z, bool p, MidiStreamState& state,
                              CommandSink& sink);

}  // namespace rtpmidi
