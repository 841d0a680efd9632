/*
 * Turns channel messages into RTP-MIDI packets, one for each addressed participant. The typed
 * senders mask their data to 7 bits and call send_channel, which queues the command in the
 * participants' journals and then has flush_midi_packet build and send the packets. send_raw goes
 * straight to the flush, so its bytes never enter a journal.
 */
#include <array>
#include <cstdint>
#include <new>
#include <span>

#include "rtpmidi/data_packet.h"
#include "rtpmidi/session.h"

namespace rtpmidi {

namespace {

using Cmd = journal::JournalSender::Cmd;
using Kind = journal::JournalSender::Kind;

bool valid_channel(std::uint8_t channel) {
    return channel >= 1 && channel <= 16;
}

}  // namespace

// Target 0 selects every connected participant, any other value the one with that SSRC.
bool AppleMIDISession::selected(std::size_t i, std::uint32_t target) const {
    const auto& p = participants_[i];
    return p.state == ParticipantState::Connected && (target == 0 || p.ssrc == target);
}

// Takes no lock itself: send_channel holds the mutex across this and the flush, so both see the
// same participants.
void AppleMIDISession::update_journal(std::uint32_t target, const Cmd& cmd) {
    for (std::size_t i = 0; i < kMaxParticipants; ++i) {
        if (selected(i, target)) {
            journalSenders_[i].queue(cmd);
        }
    }
}

void AppleMIDISession::flush_midi_packet(std::span<const std::uint8_t> bytes, std::uint32_t target) {
    const std::lock_guard lock(mutex_);
    // Oversized bytes are dropped whole, for all participants, and reported.
    if (bytes.size() > kMaxCommandSection) {
        raise(ssrc_, Exception::SendPacketsDropped);
        return;
    }
    try {
        const auto timestamp = static_cast<std::uint32_t>(clock_ticks());
        for (std::size_t i = 0; i < kMaxParticipants; ++i) {
            if (!selected(i, target)) {
                continue;
            }
            auto& p = participants_[i];
            // Each participant has its own sequence, which wraps from 65535 to 0. It is stored
            // only once the packet is built, so a failed allocation there leaves no gap.
            const auto seq = static_cast<std::uint16_t>(p.sequence_number + 1);
            // The journal is written while the command for this packet is still pending, and only
            // then is it applied for later packets.
            journalSenders_[i].serialize(seq, journalBytes_);
            journalSenders_[i].apply_pending();
            build_rtp_midi_packet({seq, timestamp, ssrc_}, bytes, journalBytes_, packetBytes_);
            p.sequence_number = seq;
            send(PortKind::Data, {p.address, p.data_port}, packetBytes_);
        }
    } catch (const std::bad_alloc&) {
        raise(ssrc_, Exception::BufferFullException);
    }
}

// `message` holds the status without its channel and the data bytes, of which
// the first `length` go out; the journal learns `cmd` first.
void AppleMIDISession::send_channel(std::uint8_t channel, const Cmd& cmd, std::array<std::uint8_t, 3> message,
                                    std::size_t length, std::uint32_t target) {
    const std::lock_guard lock(mutex_);
    if (!valid_channel(channel)) {
        return;
    }
    update_journal(target, cmd);
    // Channels 1 to 16 become the low four bits 0 to 15: 0x90 on channel 3 gives 0x92.
    message[0] = static_cast<std::uint8_t>(message[0] | (channel - 1));
    flush_midi_packet(std::span<const std::uint8_t>(message).first(length), target);
}

void AppleMIDISession::send_note_on(std::uint8_t note, std::uint8_t velocity, std::uint8_t channel,
                                    std::uint32_t target) {
    note &= 0x7F;
    velocity &= 0x7F;
    send_channel(channel, Cmd{Kind::NoteOn, channel, note, velocity, 0}, {0x90, note, velocity}, 3, target);
}

void AppleMIDISession::send_note_off(std::uint8_t note, std::uint8_t velocity, std::uint8_t channel,
                                     std::uint32_t target) {
    note &= 0x7F;
    velocity &= 0x7F;
    // The journal records velocity 0, while the packet carries the real release velocity.
    send_channel(channel, Cmd{Kind::NoteOff, channel, note, 0, 0}, {0x80, note, velocity}, 3, target);
}

void AppleMIDISession::send_control_change(std::uint8_t controller, std::uint8_t value, std::uint8_t channel,
                                           std::uint32_t target) {
    controller &= 0x7F;
    value &= 0x7F;
    send_channel(channel, Cmd{Kind::ControlChange, channel, controller, value, 0}, {0xB0, controller, value},
                 3, target);
}

void AppleMIDISession::send_program_change(std::uint8_t program, std::uint8_t channel, std::uint32_t target) {
    program &= 0x7F;
    // The third byte is filler; length 2 keeps it out of the packet.
    send_channel(channel, Cmd{Kind::ProgramChange, channel, program, 0, 0}, {0xC0, program, 0}, 2, target);
}

void AppleMIDISession::send_after_touch(std::uint8_t pressure, std::uint8_t channel, std::uint32_t target) {
    pressure &= 0x7F;
    send_channel(channel, Cmd{Kind::ChannelPressure, channel, pressure, 0, 0}, {0xD0, pressure, 0}, 2,
                 target);
}

void AppleMIDISession::send_pitch_bend(std::int16_t value, std::uint8_t channel, std::uint32_t target) {
    // Shifts the signed bend to 14 bits, sent low half first: -8192 gives 0, and 0 gives 8192,
    // bytes 00 40. Values past the range wrap, so 8192 also gives 0.
    const auto wheel = static_cast<std::uint16_t>((value + 8192) & 0x3FFF);
    send_channel(
        channel, Cmd{Kind::PitchWheel, channel, 0, 0, wheel},
        {0xE0, static_cast<std::uint8_t>(wheel & 0x7F), static_cast<std::uint8_t>((wheel >> 7) & 0x7F)}, 3,
        target);
}

void AppleMIDISession::send_raw(std::span<const std::uint8_t> bytes, std::uint32_t target) {
    flush_midi_packet(bytes, target);
}

}  // namespace rtpmidi
