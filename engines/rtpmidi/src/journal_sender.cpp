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
    auto kept = std::move(encoded_);
    *this = JournalSender{};
    // The buffers keep their capacity across sessions.
    for (std::size_t i = 0; i < kept.size(); ++i) {
        kept[i].bytes.clear();
        encoded_[i].bytes = std::move(kept[i].bytes);
    }
}

void JournalSender::queue(const Cmd& cmd) {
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
    encoded.stale = true;
    const std::uint8_t note = cmd.first & 0x7F;
    switch (cmd.kind) {
        case Kind::NoteOn:
            if (cmd.second > 0) {
                s.velocity[note] = cmd.second & 0x7F;
                s.noteStamp[note] = stamp();
                s.anyNoteStamped = true;
                break;
            }
            [[fallthrough]];
        case Kind::NoteOff:
            s.velocity[note] = 0;
            s.noteStamp[note] = stamp();
            s.anyNoteStamped = true;
            s.chapterNStamp = s.noteStamp[note];
            break;
        case Kind::ControlChange:
            apply_control(s, cmd.first & 0x7F, cmd.second & 0x7F);
            break;
        case Kind::ProgramChange:
            s.programValid = true;
            s.program = cmd.first & 0x7F;
            s.programStamp = stamp();
            s.programBank = s.bankMsbSeen;
            s.programBankMsb = s.bankMsbSeen ? s.bankMsb : 0;
            s.programBankLsb = (s.bankMsbSeen && s.bankLsbSeen) ? s.bankLsb : 0;
            s.programBankReset = s.bankMsbSeen ? s.bankResetSeen : false;
            s.bankStamp = 0;
            s.programCarriesBankMsb = false;
            s.programCarriesBankLsb = false;
            if (s.bankMsbSeen) {
                s.programCarriesBankMsb = true;
                s.bankStamp = s.bankMsbStamp;
                if (s.bankLsbSeen) {
                    s.programCarriesBankLsb = true;
                    s.bankStamp = std::max(s.bankLsbStamp, s.bankMsbStamp);
                }
            }
            break;
        case Kind::PitchWheel:
            s.pitchValid = true;
            s.pitch = cmd.value & 0x3FFF;
            s.pitchStamp = stamp();
            break;
        case Kind::ChannelPressure:
            s.pressureValid = true;
            s.pressure = cmd.first & 0x7F;
            s.pressureStamp = stamp();
            break;
    }
    encoded.last_change = changeCounter_;
}

void JournalSender::apply_control(ChannelState& s, std::uint8_t c, std::uint8_t v) {
    switch (c) {
        case 0:
            s.controllerValue[0] = v;
            s.controllerStamp[0] = stamp();
            s.anyControllerStamped = true;
            s.bankMsbSeen = true;
            s.bankMsb = v;
            s.bankMsbStamp = s.controllerStamp[0];
            s.bankLsbSeen = false;
            s.bankResetSeen = false;
            s.programCarriesBankMsb = false;
            return;
        case 32:
            s.controllerValue[32] = v;
            s.controllerStamp[32] = stamp();
            s.anyControllerStamped = true;
            if (s.bankMsbSeen) {
                s.bankLsbSeen = true;
                s.bankLsb = v;
                s.bankLsbStamp = s.controllerStamp[32];
            }
            s.programCarriesBankLsb = false;
            return;
        case 6:
        case 38:
        case 96:
        case 97: {
            const bool registered = s.parameterIsRegistered;
            const std::uint8_t msb = registered ? s.rpnMsb : s.nrpnMsb;
            const std::uint8_t lsb = registered ? s.rpnLsb : s.nrpnLsb;
            if (s.parameterSelected && !(msb == 127 && lsb == 127)) {
                return;
            }
            break;
        }
        case 98:
        case 99:
            (c == 98 ? s.nrpnLsb : s.nrpnMsb) = v;
            s.parameterSelected = true;
            s.parameterIsRegistered = false;
            return;
        case 100:
        case 101:
            (c == 100 ? s.rpnLsb : s.rpnMsb) = v;
            s.parameterSelected = true;
            s.parameterIsRegistered = true;
            return;
        case 121:
            s.pitchValid = false;
            s.pressureValid = false;
            s.parameterSelected = false;
            s.parameterIsRegistered = false;
            s.rpnMsb = s.rpnLsb = s.nrpnMsb = s.nrpnLsb = 0xFF;
            if (s.bankMsbSeen) {
                s.bankResetSeen = true;
            }
            s.resetCounts[1] = static_cast<std::uint8_t>((s.resetCounts[1] + 1) % 64);
            s.controllerStamp[121] = stamp();
            s.anyControllerStamped = true;
            return;
        default:
            if (clears_notes(c)) {
                s.velocity.fill(0);
                s.noteStamp.fill(0);
                s.pressureValid = false;
                s.resetCounts[c - 120] = static_cast<std::uint8_t>((s.resetCounts[c - 120] + 1) % 64);
                s.controllerStamp[c] = stamp();
                s.anyControllerStamped = true;
                return;
            }
            break;
    }
    s.controllerValue[c] = v;
    s.controllerStamp[c] = stamp();
    s.anyControllerStamped = true;
}

std::vector<std::uint8_t> JournalSender::serialize(std::uint16_t seq) {
    std::vector<std::uint8_t> out;
    serialize(seq, out);
    return out;
}

void JournalSender::serialize(std::uint16_t seq, std::vector<std::uint8_t>& out) {
    out.clear();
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
    out.push_back(static_cast<std::uint8_t>((any_recent ? 0x00 : 0x80) | 0x20 | (count - 1)));
    detail::push_u16be(out, checkpoint_);
    for (const Encoded& e : encoded_) {
        out.insert(out.end(), e.bytes.begin(), e.bytes.end());
    }
}

void JournalSender::build_channel_journal(std::size_t index, const ChannelState& s, bool& recent_out,
                                          std::vector<std::uint8_t>& out) const {
    // The chapters go straight after room for the channel header, which needs their length.
    const std::size_t start = out.size();
    out.resize(start + 3);
    std::uint8_t toc = 0;
    bool any_recent = false;

    if (s.programValid) {
        const bool r = recent(s.programStamp) || (s.programBank && recent(s.bankStamp));
        any_recent = any_recent || r;
        toc |= 0x80;
        out.push_back(static_cast<std::uint8_t>((r ? 0x00 : 0x80) | s.program));
        out.push_back(static_cast<std::uint8_t>((s.programBank ? 0x80 : 0x00) | s.programBankMsb));
        out.push_back(static_cast<std::uint8_t>((s.programBankReset ? 0x80 : 0x00) | s.programBankLsb));
    }

    std::vector<std::pair<std::uint64_t, std::uint8_t>> logs;
    for (std::size_t c = 0; c < 128 && s.anyControllerStamped; ++c) {
        if (s.controllerStamp[c] == 0 || (c == 0 && s.programCarriesBankMsb) ||
            (c == 32 && s.programCarriesBankLsb)) {
            continue;
        }
        logs.emplace_back(s.controllerStamp[c], static_cast<std::uint8_t>(c));
    }
    if (!logs.empty()) {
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
                out.push_back(static_cast<std::uint8_t>(0xC0 | s.resetCounts[c - 120]));
            } else {
                out.push_back(s.controllerValue[c]);
            }
        }
    }

    if (s.pitchValid) {
        const bool r = recent(s.pitchStamp);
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

    if (s.pressureValid) {
        const bool r = recent(s.pressureStamp);
        any_recent = any_recent || r;
        toc |= 0x02;
        out.push_back(static_cast<std::uint8_t>((r ? 0x00 : 0x80) | s.pressure));
    }

    if (toc == 0) {
        out.resize(start);
        return;
    }
    const std::size_t length = out.size() - start;
    out[start] =
        static_cast<std::uint8_t>((any_recent ? 0x00 : 0x80) | (index << 3) | ((length >> 8) & 0x03));
    out[start + 1] = static_cast<std::uint8_t>(length & 0xFF);
    out[start + 2] = toc;
    recent_out = any_recent;
}

void JournalSender::build_chapter_n(const ChannelState& s, bool& recent_out,
                                    std::vector<std::uint8_t>& out) const {
    if (!s.anyNoteStamped) {
        return;
    }
    std::vector<std::pair<std::uint64_t, std::uint8_t>> logs;
    int low = -1;
    int high = -1;
    for (int n = 0; n < 128; ++n) {
        if (s.noteStamp[n] == 0) {
            continue;
        }
        if (s.velocity[n] > 0) {
            logs.emplace_back(s.noteStamp[n], static_cast<std::uint8_t>(n));
        } else {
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
    const std::size_t len = std::min<std::size_t>(logs.size(), 127);
    const bool header_recent = recent(s.chapterNStamp);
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
        out.push_back(static_cast<std::uint8_t>((r ? 0x80 : 0x00) | s.velocity[n]));
    }
    if (low >= 0) {
        for (int octet = low; octet <= high; ++octet) {
            std::uint8_t bits = 0;
            for (int k = 0; k < 8; ++k) {
                const int n = octet * 8 + k;
                if (s.noteStamp[n] != 0 && s.velocity[n] == 0) {
                    bits |= static_cast<std::uint8_t>(0x80 >> k);
                }
            }
            out.push_back(bits);
        }
    }
    recent_out = any_recent;
}

}  // namespace rtpmidi::journal
