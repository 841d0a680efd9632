/*
 * Walks the MIDI command list of one packet and hands each decoded message to a CommandSink.
 * dispatch_command_section makes a walker for the one call, while the caller's MidiStreamState
 * carries running status and unfinished SysEx from packet to packet. The same state must therefore
 * be passed for all packets of a stream, in order.
 */
#include "rtpmidi/command_section.h"

namespace rtpmidi {

// clear keeps a vector's memory, so a buffer that grew past the limit is swapped away to free it;
// smaller ones are kept for reuse.
void MidiStreamState::clear_sysex() {
    if (sysex_.capacity() > kSysExKeepCapacity) {
        std::vector<std::uint8_t>().swap(sysex_);
    } else {
        sysex_.clear();
    }
    sysex_active_ = false;
    sysex_overflow_ = false;
}

void MidiStreamState::reset() {
    clear_sysex();
    running_status_ = 0;
}

class CommandSectionWalker {
  public:
    CommandSectionWalker(std::span<const std::uint8_t> list, MidiStreamState& state, CommandSink& sink)
        : list_(list), state_(state), sink_(sink) {}

    // z says that the first command has a delta time too; p lets the list start with the running
    // status of the packet before.
    void run(bool z, bool p) {
        std::uint8_t running = p ? state_.running_status_ : 0;
        bool first = true;
        while (pos_ < list_.size()) {
            // Delta times are skipped, not used: bytes with the high bit set, then one without, as
            // in 81 00. A list that ends here holds no further command.
            if (!first || z) {
                while (pos_ < list_.size() && (list_[pos_] & 0x80) != 0) {
                    ++pos_;
                }
                if (pos_ >= list_.size()) {
                    break;
                }
                ++pos_;
                if (pos_ >= list_.size()) {
                    break;
                }
            }
            first = false;
            const std::uint8_t b = list_[pos_];
            // Tested first because real-time bytes leave both running status and an open SysEx
            // untouched.
            if (b >= 0xF8) {
                ++pos_;
                sink_.on_midi_seen();
                sink_.on_realtime(b);
            } else if (b >= 0x80 && b <= 0xEF) {
                // A channel message inside an open SysEx means its end was lost, so the collected
                // part is dropped.
                if (state_.sysex_active_) {
                    state_.clear_sysex();
                }
                state_.running_status_ = b;
                running = b;
                ++pos_;
                sink_.on_midi_seen();
                channel_message(b);
            } else if (b < 0x80 && state_.sysex_active_) {
                sink_.on_midi_seen();
                sysex_continuation();
            } else if (b < 0x80 && running != 0) {
                sink_.on_midi_seen();
                // The byte at pos_ is already data under running status, so it is not skipped.
                channel_message(running);
            } else if (b < 0x80) {
                // A data byte with no status to belong to is passed over.
                ++pos_;
                running = 0;
            } else {
                // System messages cancel running status.
                state_.running_status_ = 0;
                running = 0;
                ++pos_;
                sink_.on_midi_seen();
                system_message(b);
            }
        }
        state_.running_status_ = running;
    }

  private:
    [[nodiscard]] std::size_t remaining() const { return list_.size() - pos_; }

    // Expects pos_ just after the status. A message cut short drops the rest of the list quietly;
    // a data byte with the high bit set drops it and is reported, as the position can no longer be
    // relied on.
    void channel_message(std::uint8_t status) {
        const std::uint8_t kind = status & 0xF0;
        const std::size_t count = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
        if (remaining() < count) {
            pos_ = list_.size();
            return;
        }
        const std::uint8_t a = list_[pos_];
        const std::uint8_t b = count == 2 ? list_[pos_ + 1] : 0;
        if ((a & 0x80) != 0 || (b & 0x80) != 0) {
            pos_ = list_.size();
            sink_.on_invalid_data();
            return;
        }
        pos_ += count;
        sink_.on_channel_message(status, a, b);
    }

    void system_message(std::uint8_t status) {
        switch (status) {
            case 0xF0:
                state_.clear_sysex();
                state_.sysex_active_ = true;
                sysex_continuation();
                break;
            case 0xF1:
                if (remaining() >= 1) {
                    sink_.on_time_code(list_[pos_++]);
                }
                break;
            case 0xF2:
                if (remaining() >= 2) {
                    // Low 7 bits come first: 10 01 gives 16 + 128 = 144.
                    sink_.on_song_position(static_cast<std::uint16_t>(list_[pos_] | (list_[pos_ + 1] << 7)));
                    pos_ += 2;
                } else {
                    pos_ = list_.size();
                }
                break;
            case 0xF3:
                if (remaining() >= 1) {
                    sink_.on_song_select(list_[pos_++]);
                }
                break;
            case 0xF6:
                sink_.on_tune_request();
                break;
            case 0xF7:
                // F7 here opens a later segment of a SysEx, and means nothing if none is open.
                if (state_.sysex_active_) {
                    sysex_continuation();
                }
                break;
            default:
                break;
        }
    }

    // Collects data until a closing byte or the end of the list, where the SysEx stays open for
    // the next packet. F0 01 02 F0 followed by F7 03 F7 in the next packet delivers 01 02 03.
    void sysex_continuation() {
        while (pos_ < list_.size()) {
            const std::uint8_t b = list_[pos_];
            // F0 closes the segment but not the message, so the collected data stays.
            if (b == 0xF0) {
                ++pos_;
                return;
            }
            // F4 cancels the message, and nothing is delivered.
            if (b == 0xF4) {
                ++pos_;
                state_.clear_sysex();
                return;
            }
            if (b == 0xF7) {
                ++pos_;
                if (!state_.sysex_overflow_) {
                    sink_.on_sysex(state_.sysex_);
                }
                state_.clear_sysex();
                return;
            }
            if (b >= 0xF8) {
                ++pos_;
                sink_.on_realtime(b);
                continue;
            }
            if (b >= 0x80) {
                state_.clear_sysex();
                return;
            }
            if (!state_.sysex_overflow_) {
                // The flag makes the overflow reported once, frees the buffer and lets the
                // remaining data pass unstored until the message ends.
                if (state_.sysex_.size() >= kMaxSysExData) {
                    state_.sysex_overflow_ = true;
                    std::vector<std::uint8_t>().swap(state_.sysex_);
                    sink_.on_sysex_overflow();
                } else {
                    state_.sysex_.push_back(b);
                }
            }
            ++pos_;
        }
    }

    std::span<const std::uint8_t> list_;
    MidiStreamState& state_;
    CommandSink& sink_;
    std::size_t pos_ = 0;
};

void dispatch_command_section(std::span<const std::uint8_t> list, bool z, bool p, MidiStreamState& state,
                              CommandSink& sink) {
    CommandSectionWalker(list, state, sink).run(z, p);
}

}  // namespace rtpmidi
