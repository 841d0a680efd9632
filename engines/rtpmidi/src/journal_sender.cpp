/*
 * Keeps per-channel MIDI history and writes it as a recovery journal that JournalReceiver can
 * read. queue holds commands back, apply_pending moves them into the channel states, and serialize
 * encodes those states, reusing the bytes of channels that have not changed. Recorded changes get
 * rising stamps; those made by the latest apply_pending form the window that recent() tests, and
 * the window decides flag bits in the output. Commands still queued are absent from a journal, so
 * apply_pending must run before serialize for them to appear.
 */
#include "rtpmidi/journal_sender.h"

#include <algorithm>
#include <utility>

#include "rtpmidi/bytes.h"

namespace rtpmidi::journal {

namespace {

bool clears_notes(std::uint8_t controller) {
    return controller == 120 || (controller >= 123 && controller <= 127);
}

bool is_counted(std::uint8_t controller) {
    return controller >= 120 && controller != 122;
}

}  // namespace

void JournalSender::reset() {
    // Must come before the assignment, which would otherwise throw the buffers away.
    auto kept = std::move(encoded_);
    *this = JournalSender{};
    // The buffers keep their capacity across sessions.
    for (std::size_t i = 0; i < kept.size(); ++i) {
        kept[i].bytes.clear();
        encoded_[i].bytes = std::move(kept[i].bytes);
    }
}

void JournalSender::queue(const Cmd& cmd) {
    // A full queue is applied early, so no command is lost and pendingCount_ stays a valid index.
    if (pendingCount_ >= kQueueLength) {
        apply_pending();
    }
    pending_[pendingCount_++] = cmd;
}

void JournalSender::apply_pending() {
    const std::uint64_t before = changeCounter_;
    for (std::uint64_t i = 0; i < pendingCount_; ++i) {
        apply(pending_[i]);
    }
    // Counter 10 before and 13 after gives the window 11 to 13. A batch without stamps gives 11 to
    // 10, which serialize takes as closed.
    previousFirst_ = before + 1;
    previousLast_ = changeCounter_;
    pendingCount_ = 0;
}

void JournalSender::apply(const Cmd& cmd) {
    if (cmd.channel < 1 || cmd.channel > 16) {
        return;
    }
    ChannelState& s = channels_[cmd.channel - 1];
    Encoded& encoded = encoded_[cmd.channel - 1];
    // Set even when the command adds nothing to the journal; that costs one needless rebuild but
    // never leaves old bytes in use.
    encoded.stale = true;
    const std::uint8_t note = cmd.first & 0x7F;
    switch (cmd.kind) {
        case Kind::NoteOn:
            if (cmd.second > 0) {
                s.velocity[note] = cmd.second & 0x7F;
                s.note_stamp[note] = stamp();
                s.any_note_stamped = true;
                break;
            }
            [[fallthrough]];
        case Kind::NoteOff:
            s.velocity[note] = 0;
            s.note_stamp[note] = stamp();
            s.any_note_stamped = true;
            // Only note-offs set this stamp, which alone decides the top bit of the chapter N
            // header.
            s.chapter_n_stamp = s.note_stamp[note];
            break;
        case Kind::ControlChange:
            apply_control(s, cmd.first & 0x7F, cmd.second & 0x7F);
            break;
        case Kind::ProgramChange:
            s.program_valid = true;
            s.program = cmd.first & 0x7F;
            s.program_stamp = stamp();
            // The bank is copied now, because the program keeps the one in force when it was
            // chosen even if controllers 0 and 32 change later.
            s.program_bank = s.bank_msb_seen;
            s.program_bank_msb = s.bank_msb_seen ? s.bank_msb : 0;
            s.program_bank_lsb = (s.bank_msb_seen && s.bank_lsb_seen) ? s.bank_lsb : 0;
            s.program_bank_reset = s.bank_msb_seen ? s.bank_reset_seen : false;
            s.bank_stamp = 0;
            s.program_carries_bank_msb = false;
            s.program_carries_bank_lsb = false;
            if (s.bank_msb_seen) {
                // Chapter P now holds these bank values, so chapter C leaves controllers 0 and 32
                // out until they are sent again.
                s.program_carries_bank_msb = true;
                s.bank_stamp = s.bank_msb_stamp;
                if (s.bank_lsb_seen) {
                    s.program_carries_bank_lsb = true;
                    s.bank_stamp = std::max(s.bank_lsb_stamp, s.bank_msb_stamp);
                }
            }
            break;
        case Kind::PitchWheel:
            s.pitch_valid = true;
            s.pitch = cmd.value & 0x3FFF;
            s.pitch_stamp = stamp();
            break;
        case Kind::ChannelPressure:
            s.pressure_valid = true;
            s.pressure = cmd.first & 0x7F;
            s.pressure_stamp = stamp();
            break;
    }
    // serialize compares this with the window to know whether the encoded bytes hold marks that
    // will go out of date.
    encoded.last_change = changeCounter_;
}

void JournalSender::apply_control(ChannelState& s, std::uint8_t c, std::uint8_t v) {
    switch (c) {
        case 0:
            s.controller_value[0] = v;
            s.controller_stamp[0] = stamp();
            s.any_controller_stamped = true;
            s.bank_msb_seen = true;
            s.bank_msb = v;
            s.bank_msb_stamp = s.controller_stamp[0];
            // A new MSB starts a new bank: the old LSB must not be paired with it.
            s.bank_lsb_seen = false;
            s.bank_reset_seen = false;
            s.program_carries_bank_msb = false;
            return;
        case 32:
            s.controller_value[32] = v;
            s.controller_stamp[32] = stamp();
            s.any_controller_stamped = true;
            if (s.bank_msb_seen) {
                s.bank_lsb_seen = true;
                s.bank_lsb = v;
                s.bank_lsb_stamp = s.controller_stamp[32];
            }
            s.program_carries_bank_lsb = false;
            return;
        case 6:
        case 38:
        case 96:
        case 97: {
            const bool registered = s.parameter_is_registered;
            const std::uint8_t msb = registered ? s.rpn_msb : s.nrpn_msb;
            const std::uint8_t lsb = registered ? s.rpn_lsb : s.nrpn_lsb;
            // Data entry for a selected parameter is not logged as a controller value. With
            // nothing selected, or with the null parameter 127/127, it is stored like any other
            // controller.
            if (s.parameter_selected && !(msb == 127 && lsb == 127)) {
                return;
            }
            break;
        }
        case 98:
        case 99:
            (c == 98 ? s.nrpn_lsb : s.nrpn_msb) = v;
            // The selection only sorts later data entry and makes no log of its own.
            s.parameter_selected = true;
            s.parameter_is_registered = false;
            return;
        case 100:
        case 101:
            (c == 100 ? s.rpn_lsb : s.rpn_msb) = v;
            s.parameter_selected = true;
            s.parameter_is_registered = true;
            return;
        case 121:
            s.pitch_valid = false;
            s.pressure_valid = false;
            s.parameter_selected = false;
            s.parameter_is_registered = false;
            // 0xFF is no seven-bit value, so a half-made selection cannot pass for the null
            // parameter.
            s.rpn_msb = s.rpn_lsb = s.nrpn_msb = s.nrpn_lsb = 0xFF;
            if (s.bank_msb_seen) {
                s.bank_reset_seen = true;
            }
            s.reset_counts[1] = static_cast<std::uint8_t>((s.reset_counts[1] + 1) % 64);
            s.controller_stamp[121] = stamp();
            s.any_controller_stamped = true;
            return;
        default:
            if (clears_notes(c)) {
                s.velocity.fill(0);
                // A zero stamp counts as untouched, so all notes leave chapter N; the count logged
                // below conveys the silence.
                s.note_stamp.fill(0);
                s.pressure_valid = false;
                s.reset_counts[c - 120] = static_cast<std::uint8_t>((s.reset_counts[c - 120] + 1) % 64);
                s.controller_stamp[c] = stamp();
                s.any_controller_stamped = true;
                return;
            }
            break;
    }
    s.controller_value[c] = v;
    s.controller_stamp[c] = stamp();
    s.any_controller_stamped = true;
}

std::vector<std::uint8_t> JournalSender::serialize(std::uint16_t seq) {
    std::vector<std::uint8_t> out;
    serialize(seq, out);
    return out;
}

void JournalSender::serialize(std::uint16_t seq, std::vector<std::uint8_t>& out) {
    out.clear();
    // The first serialized packet fixes the checkpoint, which stays until reset(), so the journal
    // covers the whole session.
    if (!haveCheckpoint_) {
        haveCheckpoint_ = true;
        checkpoint_ = seq;
    }
    std::size_t count = 0;
    std::size_t length = 0;
    bool any_recent = false;
    const bool window_open = previousFirst_ <= previousLast_;
    for (std::size_t i = 0; i < channels_.size(); ++i) {
        Encoded& e = encoded_[i];
        // Unchanged and with no recent change, then and now, the bytes are the same as before.
        if (e.stale || e.window_dependent) {
            e.bytes.clear();
            e.recent = false;
            build_channel_journal(i, channels_[i], e.recent, e.bytes);
            e.stale = false;
            // Bytes with recent marks must be rebuilt once the window has moved, even if the
            // channel gets no new command; one rebuild without a recent change makes them
            // reusable.
            e.window_dependent = window_open && e.last_change >= previousFirst_;
        }
        if (!e.bytes.empty()) {
            ++count;
            length += e.bytes.size();
            any_recent = any_recent || e.recent;
        }
    }
    if (count == 0) {
        return;
    }
    out.reserve(3 + length);
    // The top bit is set when nothing is recent; 0x20 announces channel journals, and sixteen of
    // them are stored as 15.
    out.push_back(static_cast<std::uint8_t>((any_recent ? 0x00 : 0x80) | 0x20 | (count - 1)));
    detail::push_u16be(out, checkpoint_);
    for (const Encoded& e : encoded_) {
        out.insert(out.end(), e.bytes.begin(), e.bytes.end());
    }
}

// Appends one channel's journal to out, or nothing if no chapter applies; recent_out is then left
// as it was, so the caller must clear it first.
void JournalSender::build_channel_journal(std::size_t index, const ChannelState& s, bool& recent_out,
                                          std::vector<std::uint8_t>& out) const {
    // The chapters go straight after room for the channel header, which needs their length.
    const std::size_t start = out.size();
    out.resize(start + 3);
    std::uint8_t toc = 0;
    bool any_recent = false;

    if (s.program_valid) {
        const bool r = recent(s.program_stamp) || (s.program_bank && recent(s.bank_stamp));
        any_recent = any_recent || r;
        toc |= 0x80;
        out.push_back(static_cast<std::uint8_t>((r ? 0x00 : 0x80) | s.program));
        out.push_back(static_cast<std::uint8_t>((s.program_bank ? 0x80 : 0x00) | s.program_bank_msb));
        out.push_back(static_cast<std::uint8_t>((s.program_bank_reset ? 0x80 : 0x00) | s.program_bank_lsb));
    }

    std::vector<std::pair<std::uint64_t, std::uint8_t>> logs;
    for (std::size_t c = 0; c < 128 && s.any_controller_stamped; ++c) {
        if (s.controller_stamp[c] == 0 || (c == 0 && s.program_carries_bank_msb) ||
            (c == 32 && s.program_carries_bank_lsb)) {
            continue;
        }
        logs.emplace_back(s.controller_stamp[c], static_cast<std::uint8_t>(c));
    }
    if (!logs.empty()) {
        // Oldest first, so a receiver replays the controllers in the order they were set.
        std::sort(logs.begin(), logs.end());
        bool chapter_recent = false;
        for (const auto& [st, c] : logs) {
            chapter_recent = chapter_recent || recent(st);
        }
        any_recent = any_recent || chapter_recent;
        toc |= 0x40;
        out.push_back(static_cast<std::uint8_t>((chapter_recent ? 0x00 : 0x80) | (logs.size() - 1)));
        for (const auto& [st, c] : logs) {
            out.push_back(static_cast<std::uint8_t>((recent(st) ? 0x00 : 0x80) | c));
            if (is_counted(c)) {
                // 0xC0 marks a count: with count 5 the byte is 0xC5, the form read_control_chapter
                // compares.
                out.push_back(static_cast<std::uint8_t>(0xC0 | s.reset_counts[c - 120]));
            } else {
                out.push_back(s.controller_value[c]);
            }
        }
    }

    if (s.pitch_valid) {
        const bool r = recent(s.pitch_stamp);
        any_recent = any_recent || r;
        toc |= 0x10;
        out.push_back(static_cast<std::uint8_t>((r ? 0x00 : 0x80) | (s.pitch & 0x7F)));
        out.push_back(static_cast<std::uint8_t>((s.pitch >> 7) & 0x7F));
    }

    {
        bool r = false;
        const std::size_t before = out.size();
        build_chapter_n(s, r, out);
        if (out.size() != before) {
            toc |= 0x08;
            any_recent = any_recent || r;
        }
    }

    if (s.pressure_valid) {
        const bool r = recent(s.pressure_stamp);
        any_recent = any_recent || r;
        toc |= 0x02;
        out.push_back(static_cast<std::uint8_t>((r ? 0x00 : 0x80) | s.pressure));
    }

    if (toc == 0) {
        out.resize(start);
        return;
    }
    // Ten bits suffice: 3 header bytes plus at most 3, 257, 2, 274 and 1 for the chapters make
    // 540. A length of 300 is split into 1 and 0x2C.
    const std::size_t length = out.size() - start;
    out[start] =
        static_cast<std::uint8_t>((any_recent ? 0x00 : 0x80) | (index << 3) | ((length >> 8) & 0x03));
    out[start + 1] = static_cast<std::uint8_t>(length & 0xFF);
    out[start + 2] = toc;
    recent_out = any_recent;
}

void JournalSender::build_chapter_n(const ChannelState& s, bool& recent_out,
                                    std::vector<std::uint8_t>& out) const {
    if (!s.any_note_stamped) {
        return;
    }
    std::vector<std::pair<std::uint64_t, std::uint8_t>> logs;
    int low = -1;
    int high = -1;
    for (int n = 0; n < 128; ++n) {
        if (s.note_stamp[n] == 0) {
            continue;
        }
        if (s.velocity[n] > 0) {
            logs.emplace_back(s.note_stamp[n], static_cast<std::uint8_t>(n));
        } else {
            // Offbits cover the groups of eight from the lowest to the highest released note: 60
            // and 72 give low 7 and high 9.
            if (low < 0) {
                low = n >> 3;
            }
            high = n >> 3;
        }
    }
    if (logs.empty() && low < 0) {
        return;
    }
    std::sort(logs.begin(), logs.end());
    // 127 is the field's maximum. With 128 logs there are no offbits, and 127 with 0xF0 tells the
    // reader 128; a true 127 gets 0xF1 instead.
    const std::size_t len = std::min<std::size_t>(logs.size(), 127);
    const bool header_recent = recent(s.chapter_n_stamp);
    bool any_recent = header_recent;
    out.push_back(static_cast<std::uint8_t>((header_recent ? 0x00 : 0x80) | len));
    if (low >= 0) {
        out.push_back(static_cast<std::uint8_t>((low << 4) | high));
    } else {
        out.push_back(logs.size() == 127 ? 0xF1 : 0xF0);
    }
    for (const auto& [st, n] : logs) {
        const bool r = recent(st);
        any_recent = any_recent || r;
        out.push_back(static_cast<std::uint8_t>((r ? 0x00 : 0x80) | n));
        // The velocity byte's top bit asks the receiver to play the note, so notes that began
        // before the window are not struck again.
        out.push_back(static_cast<std::uint8_t>((r ? 0x80 : 0x00) | s.velocity[n]));
    }
    if (low >= 0) {
        for (int octet = low; octet <= high; ++octet) {
            std::uint8_t bits = 0;
            for (int k = 0; k < 8; ++k) {
                const int n = octet * 8 + k;
                if (s.note_stamp[n] != 0 && s.velocity[n] == 0) {
                    // Note 60 is k 4 in octet 7 and sets 0x80 >> 4 = 0x08, the bit
                    // read_note_chapter turns back into 60.
                    bits |= static_cast<std::uint8_t>(0x80 >> k);
                }
            }
            out.push_back(bits);
        }
    }
    recent_out = any_recent;
}

}  // namespace rtpmidi::journal
