/*
 * Recovers lost MIDI state from the journal that comes with a packet. accept_sequence judges the
 * packet's sequence number first: in order, worth a replay of the journal, or to be dropped.
 * parse_journal then walks the system journal and the channel journals and reports their contents
 * through callbacks, any of which may be empty. Commands that matter by repetition, such as
 * resets, are journaled as counts; the count_ methods and the parser share those counters, so a
 * command already counted is not reported again.
 */
#include "rtpmidi/journal_receiver.h"

#include <array>

namespace rtpmidi::journal {

namespace {

// Controllers 120 to 127 except 122 are journaled as a count; controller - 120 is then an index
// from 0 to 7.
bool is_counted(std::uint8_t controller) {
    return controller >= 120 && controller != 122;
}

// A read position in one channel journal.
struct ChapterReader {
    std::span<const std::uint8_t> b;
    std::size_t pos = 0;

    // pos only moves after a check like this one, so it never passes b.size() and the subtraction
    // cannot wrap.
    [[nodiscard]] bool have(std::size_t n) const { return b.size() - pos >= n; }
    [[nodiscard]] std::uint8_t at(std::size_t offset) const { return b[pos + offset]; }
};

// Each chapter reader below returns false when the journal ends inside its chapter.

// Chapter P: program change, with the bank it was chosen in.
bool read_program_chapter(ChapterReader& r, std::uint8_t ch, const JournalCallbacks& cb) {
    if (!r.have(3)) {
        return false;
    }
    // The bank goes out before the program change, because a bank select takes effect only with
    // the program change after it.
    if ((r.at(1) & 0x80) != 0 && cb.control_change) {
        cb.control_change(ch, 0, r.at(1) & 0x7F);
        cb.control_change(ch, 32, r.at(2) & 0x7F);
    }
    if (cb.program_change) {
        cb.program_change(ch, r.at(0) & 0x7F);
    }
    r.pos += 3;
    return true;
}

// Chapter C: controller values, and the counts of the reset-type controllers.
bool read_control_chapter(ChapterReader& r, std::uint8_t ch, std::array<std::uint8_t, 8>& counts,
                          const JournalCallbacks& cb) {
    if (!r.have(1)) {
        return false;
    }
    // The header stores the number of logs less one, so 0 means one log.
    const std::size_t logs = static_cast<std::size_t>(r.at(0) & 0x7F) + 1;
    ++r.pos;
    for (std::size_t i = 0; i < logs; ++i) {
        if (!r.have(2)) {
            return false;
        }
        const std::uint8_t controller = r.at(0) & 0x7F;
        const std::uint8_t value = r.at(1);
        r.pos += 2;
        if ((value & 0x80) == 0) {
            if (cb.control_change) {
                cb.control_change(ch, controller, value);
            }
        } else if ((value & 0x40) != 0 && is_counted(controller)) {
            // Several missed commands yield one callback: with 3 known, a log byte of 0xC5 carries
            // count 5, which is stored and reported once with value 0.
            auto& known = counts[controller - 120];
            const std::uint8_t count = value & 0x3F;
            if (count != known) {
                known = count;
                if (cb.control_change) {
                    cb.control_change(ch, controller, 0);
                }
            }
        }
    }
    return true;
}

// Chapter M (parameter numbers): not replayed, only stepped over.
bool skip_parameter_chapter(ChapterReader& r) {
    if (!r.have(2)) {
        return false;
    }
    const std::size_t length = (static_cast<std::size_t>(r.at(0) & 0x03) << 8) | r.at(1);
    if (length < 2 || !r.have(length)) {
        return false;
    }
    r.pos += length;
    return true;
}

// Chapter W: the pitch wheel.
bool read_pitch_wheel_chapter(ChapterReader& r, std::uint8_t ch, const JournalCallbacks& cb) {
    if (!r.have(2)) {
        return false;
    }
    if (cb.pitch_bend) {
        // The low seven bits come first. Bytes 0x00 0x40 give 8192 - 8192 = 0, the centre; the
        // range is -8192 to 8191.
        const int value = (((r.at(1) & 0x7F) << 7) | (r.at(0) & 0x7F)) - 8192;
        cb.pitch_bend(ch, static_cast<std::int16_t>(value));
    }
    r.pos += 2;
    return true;
}

// Chapter N: note logs, then the bitfield of notes that are off.
bool read_note_chapter(ChapterReader& r, std::uint8_t ch, const JournalCallbacks& cb) {
    if (!r.have(2)) {
        return false;
    }
    std::size_t logs = r.at(0) & 0x7F;
    const std::uint8_t low = r.at(1) >> 4;
    const std::uint8_t high = r.at(1) & 0x0F;
    r.pos += 2;
    std::size_t offbits = 0;
    // A low above high means no offbits follow. Only 15 with 0 or 1 is valid; 15 and 0 with 127
    // logs stands for 128, which seven bits cannot hold.
    if (high < low) {
        if (low != 15 || high > 1) {
            return false;
        }
        if (logs == 127 && high == 0) {
            logs = 128;
        }
    } else {
        offbits = static_cast<std::size_t>(high - low) + 1;
    }
    for (std::size_t i = 0; i < logs; ++i) {
        if (!r.have(2)) {
            return false;
        }
        const std::uint8_t note = r.at(0) & 0x7F;
        const std::uint8_t velocity = r.at(1) & 0x7F;
        const bool y = (r.at(1) & 0x80) != 0;
        r.pos += 2;
        if (velocity > 0) {
            // A sounding note is restarted only when its log has the top velocity bit set; without
            // it the note is left alone.
            if (y && cb.note_on) {
                cb.note_on(ch, note, velocity);
            }
        } else if (cb.note_off) {
            cb.note_off(ch, note, 0);
        }
    }
    for (std::size_t k = 0; k < offbits; ++k) {
        if (!r.have(1)) {
            return false;
        }
        const std::uint8_t bits = r.at(0);
        ++r.pos;
        for (int bit = 7; bit >= 0; --bit) {
            if ((bits & (1u << bit)) != 0 && cb.note_off) {
                // The top bit is the lowest note of its group of eight: low 7, k 0 and bits 0x08
                // give bit 3, so note 7 * 8 + 7 - 3 = 60.
                cb.note_off(ch, static_cast<std::uint8_t>((low + k) * 8 + 7 - bit), 0);
            }
        }
    }
    return true;
}

// Chapter E (note command extras): not replayed, only stepped over.
bool skip_note_extras_chapter(ChapterReader& r) {
    if (!r.have(1)) {
        return false;
    }
    // One header byte, then two bytes per log; the log count is stored less one.
    const std::size_t length = 1 + 2 * (static_cast<std::size_t>(r.at(0) & 0x7F) + 1);
    if (!r.have(length)) {
        return false;
    }
    r.pos += length;
    return true;
}

// Chapter T: channel pressure; the last chapter read.
void read_channel_pressure_chapter(const ChapterReader& r, std::uint8_t ch, const JournalCallbacks& cb) {
    if (r.have(1) && cb.channel_pressure) {
        cb.channel_pressure(ch, r.at(0) & 0x7F);
    }
}

}  // namespace

// Returns the verdict and, unless it is Drop, makes seq the new reference. The first packet yields
// Replay, since nothing is known of what came before it.
SequenceVerdict JournalReceiver::accept_sequence(std::uint16_t seq) {
    SequenceVerdict verdict = SequenceVerdict::Replay;
    if (haveSequence_) {
        // The distance from the expected number, with wrap-around: after 65535, seq 0 gives 0.
        // After 10, seq 13 gives 2, two packets lost, and a repeated 10 gives -1.
        const auto d = static_cast<std::int16_t>(static_cast<std::uint16_t>(seq - lastSequence_ - 1));
        if (d == 0) {
            verdict = SequenceVerdict::InOrder;
        } else if (d > 0) {
            verdict = SequenceVerdict::Replay;
        } else if (d >= -100) {
            return SequenceVerdict::Drop;
        } else if (jumpPending_ && seq == expectedSequence_) {
            verdict = SequenceVerdict::Replay;
        } else {
            // A jump far back needs two consecutive packets. After 5000, seq 200 is dropped and
            // 201 expected; if 201 comes next it is accepted, so one stray packet cannot move the
            // reference.
            jumpPending_ = true;
            expectedSequence_ = static_cast<std::uint16_t>(seq + 1);
            return SequenceVerdict::Drop;
        }
    }
    haveSequence_ = true;
    lastSequence_ = seq;
    jumpPending_ = false;
    return verdict;
}

void JournalReceiver::count_reset() {
    // Modulo 128 because the journal carries seven bits. The controller counts restart at zero
    // here and in parse_simple_system_chapter, so both paths leave the same state.
    resetCount_ = static_cast<std::uint8_t>((resetCount_ + 1) % 128);
    for (auto& channel : controlCounts_) {
        channel.fill(0);
    }
}

void JournalReceiver::count_tune_request() {
    tuneRequestCount_ = static_cast<std::uint8_t>((tuneRequestCount_ + 1) % 128);
}

void JournalReceiver::count_active_sensing() {
    activeSensingCount_ = static_cast<std::uint8_t>((activeSensingCount_ + 1) % 128);
}

// Takes channels 1 to 16 and ignores the rest. Counts wrap at 64 to match the six bits in chapter
// C.
void JournalReceiver::count_control(std::uint8_t channel, std::uint8_t controller) {
    if (channel < 1 || channel > 16 || !is_counted(controller)) {
        return;
    }
    auto& count = controlCounts_[channel - 1][controller - 120];
    count = static_cast<std::uint8_t>((count + 1) % 64);
}

void JournalReceiver::parse_journal(std::span<const std::uint8_t> j, const JournalCallbacks& cb) {
    if (j.size() <= 2) {
        return;
    }
    const std::uint8_t header = j[0];
    std::size_t pos = 3;
    if ((header & 0x40) != 0) {
        if (j.size() < 5) {
            return;
        }
        const std::size_t length = (static_cast<std::size_t>(j[3] & 0x03) << 8) | j[4];
        // The length covers the two header bytes too. This check also keeps pos within j, on which
        // the unsigned subtraction below relies.
        if (length < 2 || j.size() < 3 + length) {
            return;
        }
        parse_system_journal(j.subspan(5, length - 2), j[3], cb);
        pos = 3 + length;
    }
    if ((header & 0x20) == 0) {
        return;
    }
    const std::size_t channels = static_cast<std::size_t>(header & 0x0F) + 1;
    for (std::size_t n = 0; n < channels && j.size() - pos >= 3; ++n) {
        const std::uint8_t b0 = j[pos];
        const std::size_t length = (static_cast<std::size_t>(b0 & 0x03) << 8) | j[pos + 1];
        if (length < 3 || length > j.size() - pos) {
            return;
        }
        // Stored from 0, used from 1: b0 = 0x48 gives 9, so channel 10. The mask keeps the result
        // within 1 to 16.
        const auto channel = static_cast<std::uint8_t>(((b0 >> 3) & 0x0F) + 1);
        parse_channel_journal(j.subspan(pos + 3, length - 3), channel, j[pos + 2], cb);
        // The step uses the declared length, so a damaged chapter inside one channel does not
        // shift the next.
        pos += length;
    }
}

// Chapter D: the reset and tune request counts, and the system commands it
// only steps over. False when the journal ends inside it.
bool JournalReceiver::parse_simple_system_chapter(std::span<const std::uint8_t> b, std::size_t& pos,
                                                  const JournalCallbacks& cb) {
    if (pos >= b.size()) {
        return false;
    }
    const std::uint8_t d = b[pos++];
    if ((d & 0x40) != 0) {
        if (pos >= b.size()) {
            return false;
        }
        const std::uint8_t count = b[pos++] & 0x7F;
        if (count != resetCount_) {
            resetCount_ = count;
            for (auto& channel : controlCounts_) {
                channel.fill(0);
            }
            if (cb.system_reset) {
                cb.system_reset();
            }
        }
    }
    if ((d & 0x20) != 0) {
        if (pos >= b.size()) {
            return false;
        }
        const std::uint8_t count = b[pos++] & 0x7F;
        if (count != tuneRequestCount_) {
            tuneRequestCount_ = count;
            if (cb.tune_request) {
                cb.tune_request();
            }
        }
    }
    if ((d & 0x10) != 0) {
        if (pos >= b.size()) {
            return false;
        }
        ++pos;
    }
    // Both of these blocks begin with a ten-bit length that includes its two bytes; the next two
    // use five bits in one byte.
    for (const std::uint8_t bit : {std::uint8_t{0x08}, std::uint8_t{0x04}}) {
        if ((d & bit) == 0) {
            continue;
        }
        if (b.size() - pos < 2) {
            return false;
        }
        const std::size_t length = (static_cast<std::size_t>(b[pos] & 0x03) << 8) | b[pos + 1];
        if (length < 2 || length > b.size() - pos) {
            return false;
        }
        pos += length;
    }
    for (const std::uint8_t bit : {std::uint8_t{0x02}, std::uint8_t{0x01}}) {
        if ((d & bit) == 0) {
            continue;
        }
        if (pos >= b.size()) {
            return false;
        }
        const std::size_t length = b[pos] & 0x1F;
        if (length == 0 || length > b.size() - pos) {
            return false;
        }
        pos += length;
    }
    return true;
}

// h is the first header byte, whose upper bits tell which chapters b holds; a broken chapter D
// leaves the position of the next unknown, so reading stops.
void JournalReceiver::parse_system_journal(std::span<const std::uint8_t> b, std::uint8_t h,
                                           const JournalCallbacks& cb) {
    std::size_t pos = 0;
    if ((h & 0x40) != 0 && !parse_simple_system_chapter(b, pos, cb)) {
        return;
    }
    if ((h & 0x20) != 0) {
        if (pos >= b.size()) {
            return;
        }
        const std::uint8_t count = b[pos++] & 0x7F;
        if (count != activeSensingCount_) {
            activeSensingCount_ = count;
            if (cb.active_sensing) {
                cb.active_sensing();
            }
        }
    }
}

void JournalReceiver::parse_channel_journal(std::span<const std::uint8_t> b, std::uint8_t ch,
                                            std::uint8_t toc, const JournalCallbacks& cb) {
    // The chapters stand in the order of their table-of-contents bits; a chapter
    // cut short ends the journal.
    ChapterReader r{b};
    if ((toc & 0x80) != 0 && !read_program_chapter(r, ch, cb)) {
        return;
    }
    if ((toc & 0x40) != 0 && !read_control_chapter(r, ch, controlCounts_[ch - 1], cb)) {
        return;
    }
    if ((toc & 0x20) != 0 && !skip_parameter_chapter(r)) {
        return;
    }
    if ((toc & 0x10) != 0 && !read_pitch_wheel_chapter(r, ch, cb)) {
        return;
    }
    if ((toc & 0x08) != 0 && !read_note_chapter(r, ch, cb)) {
        return;
    }
    if ((toc & 0x04) != 0 && !skip_note_extras_chapter(r)) {
        return;
    }
    if ((toc & 0x02) != 0) {
        read_channel_pressure_chapter(r, ch, cb);
    }
}

}  // namespace rtpmidi::journal
