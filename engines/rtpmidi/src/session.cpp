#include "rtpmidi/session.h"

#include <cstdio>
#include <new>
#include <variant>

#include "rtpmidi/control_message.h"
#include "rtpmidi/data_packet.h"
#include "rtpmidi/deadline.h"

namespace rtpmidi {

namespace {

constexpr std::size_t kNone = AppleMIDISession::kMaxParticipants;

using Cmd = journal::JournalSender::Cmd;
using Kind = journal::JournalSender::Kind;

bool valid_channel(std::uint8_t channel) {
    return channel >= 1 && channel <= 16;
}

// An answer counts only on the socket its invitation left from: a peer that
// answers one control invitation twice must not have its second answer taken
// for the data port's, or every clock round and all MIDI would go to its
// control port.
bool answers_pending_invitation(const Participant& p, PortKind socket, std::uint32_t ssrc) {
    switch (p.state) {
        case ParticipantState::InvitingControl:
            return socket == PortKind::Control;
        case ParticipantState::InvitingData:
            return socket == PortKind::Data && ssrc == p.ssrc;
        default:
            return false;
    }
}

}  // namespace

void default_exception_handler(std::uint32_t ssrc, Exception kind) {
    const auto name = exception_name(kind);
    std::fprintf(stderr, "[rtpmidi] ssrc=0x%08X exception=%.*s\n", ssrc, static_cast<int>(name.size()),
                 name.data());
}

// Routes what the command section walker finds to the session's handlers and
// keeps the peer's journal counts in step with the live stream.
class AppleMIDISession::Dispatch final : public CommandSink {
  public:
    Dispatch(AppleMIDISession& session, std::size_t index) : s_(session), i_(index) {}

    void on_midi_seen() override { s_.midiReceived_ = true; }

    void on_channel_message(std::uint8_t status, std::uint8_t a, std::uint8_t b) override {
        const auto channel = static_cast<std::uint8_t>((status & 0x0F) + 1);
        const auto& h = s_.handlers_;
        switch (status & 0xF0) {
            case 0x90:
                if (b > 0) {
                    call(h.onNoteOn, channel, a, b);
                } else {
                    call(h.onNoteOff, channel, a, std::uint8_t{0});
                }
                break;
            case 0x80:
                call(h.onNoteOff, channel, a, b);
                break;
            case 0xA0:
                call(h.onPolyAfterTouch, channel, a, b);
                break;
            case 0xB0:
                s_.journalReceivers_[i_].count_control(channel, a);
                call(h.onControlChange, channel, a, b);
                break;
            case 0xC0:
                call(h.onProgramChange, channel, a);
                break;
            case 0xD0:
                call(h.onAfterTouch, channel, a);
                break;
            default:
                call(h.onPitchBend, channel, static_cast<std::int16_t>(((b << 7) | a) - 8192));
                break;
        }
    }

    void on_realtime(std::uint8_t status) override {
        s_.midiReceived_ = true;
        const auto& h = s_.handlers_;
        switch (status) {
            case 0xF8:
                call(h.onClock);
                break;
            case 0xFA:
                call(h.onStart);
                break;
            case 0xFB:
                call(h.onContinue);
                break;
            case 0xFC:
                call(h.onStop);
                break;
            case 0xFE:
                s_.journalReceivers_[i_].count_active_sensing();
                call(h.onActiveSensing);
                break;
            case 0xFF:
                s_.journalReceivers_[i_].count_reset();
                call(h.onReset);
                break;
            default:
                break;
        }
    }

    void on_time_code(std::uint8_t data) override { call(s_.handlers_.onTimeCodeQuarterFrame, data); }
    void on_song_position(std::uint16_t position) override { call(s_.handlers_.onSongPosition, position); }
    void on_song_select(std::uint8_t song) override { call(s_.handlers_.onSongSelect, song); }
    void on_tune_request() override {
        s_.journalReceivers_[i_].count_tune_request();
        call(s_.handlers_.onTuneRequest);
    }
    void on_sysex(std::span<const std::uint8_t> data) override { call(s_.handlers_.onSysEx, data); }
    void on_sysex_overflow() override { s_.raise(s_.participants_[i_].ssrc, Exception::BufferFullException); }
    void on_invalid_data() override {
        const auto now = s_.clock_.millis();
        if (s_.parseReported_ && now - s_.lastParseReport_ < kParseReportIntervalMs) {
            return;
        }
        s_.parseReported_ = true;
        s_.lastParseReport_ = now;
        s_.raise(s_.currentSsrc_, Exception::ParseException);
    }

  private:
    template <typename F, typename... A>
    static void call(const F& f, A... args) {
        if (f) {
            f(args...);
        }
    }

    AppleMIDISession& s_;
    std::size_t i_;
};

AppleMIDISession::AppleMIDISession(std::string_view name, Clock& clock, Sender sender, Random random)
    : clock_(clock), sender_(std::move(sender)), random_(std::move(random)) {
    handlers_.onException = default_exception_handler;
    const std::lock_guard lock(mutex_);
    name_ = clip_name(name);
    ssrc_ = random_(0x01000000u, 0xFFFFFFFEu);
}

std::uint32_t AppleMIDISession::ssrc() const {
    const std::lock_guard lock(mutex_);
    return ssrc_;
}

std::string AppleMIDISession::name() const {
    const std::lock_guard lock(mutex_);
    return name_;
}

void AppleMIDISession::set_name(std::string_view name) {
    const std::lock_guard lock(mutex_);
    name_ = clip_name(name);
}

void AppleMIDISession::start_clock() {
    const std::lock_guard lock(mutex_);
    clockStartMs_ = clock_.millis();
}

std::uint64_t AppleMIDISession::clock_ticks() {
    const std::lock_guard lock(mutex_);
    return (clock_.millis() - clockStartMs_) * kClockRate / 1000;
}

bool AppleMIDISession::take_midi_received() {
    const std::lock_guard lock(mutex_);
    const bool received = midiReceived_;
    midiReceived_ = false;
    return received;
}

std::uint32_t AppleMIDISession::current_ssrc() const {
    const std::lock_guard lock(mutex_);
    return currentSsrc_;
}

Participant AppleMIDISession::participant(std::size_t index) const {
    const std::lock_guard lock(mutex_);
    return participants_.at(index);
}

std::size_t AppleMIDISession::connected_count() const {
    const std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& p : participants_) {
        n += p.state == ParticipantState::Connected ? 1 : 0;
    }
    return n;
}

void AppleMIDISession::raise(std::uint32_t ssrc, Exception kind) {
    if (handlers_.onException) {
        handlers_.onException(ssrc, kind);
    }
}

void AppleMIDISession::send(PortKind from, const Endpoint& to, std::span<const std::uint8_t> bytes) {
    if (sender_) {
        sender_(from, to, bytes);
    }
}

std::size_t AppleMIDISession::find_by_ssrc(std::uint32_t ssrc, std::uint32_t address) const {
    if (ssrc == 0 || ssrc == ssrc_) {
        return kNone;
    }
    for (std::size_t i = 0; i < kMaxParticipants; ++i) {
        const auto& p = participants_[i];
        if (p.in_use() && p.ssrc == ssrc && p.address == address) {
            return i;
        }
    }
    return kNone;
}

std::size_t AppleMIDISession::find_by_token(std::uint32_t token, std::uint32_t address) const {
    for (std::size_t i = 0; i < kMaxParticipants; ++i) {
        const auto& p = participants_[i];
        if (p.in_use() && p.initiatorToken == token && p.address == address) {
            return i;
        }
    }
    return kNone;
}

std::size_t AppleMIDISession::find_by_endpoint(std::uint32_t address, std::uint16_t port) const {
    for (std::size_t i = 0; i < kMaxParticipants; ++i) {
        const auto& p = participants_[i];
        if (p.in_use() && p.address == address && p.controlPort == port) {
            return i;
        }
    }
    return kNone;
}

std::size_t AppleMIDISession::first_idle() const {
    for (std::size_t i = 0; i < kMaxParticipants; ++i) {
        if (!participants_[i].in_use()) {
            return i;
        }
    }
    return kNone;
}

void AppleMIDISession::reset_participant(std::size_t i) {
    auto& p = participants_[i];
    MidiStreamState stream = std::move(p.stream);
    stream.reset();
    p = Participant{};
    p.stream = std::move(stream);
    journalSenders_[i].reset();
    journalReceivers_[i].reset();
}

void AppleMIDISession::enter_reconnect_pending(std::size_t i, std::uint64_t now) {
    const auto address = participants_[i].address;
    const auto port = participants_[i].controlPort;
    reset_participant(i);
    auto& p = participants_[i];
    p.address = address;
    p.controlPort = port;
    p.initiator = true;
    p.state = ParticipantState::ReconnectPending;
    p.reconnect = true;
    p.nextReconnect = now + kReconnectDelayMs;
}

void AppleMIDISession::send_invitation(std::size_t i, PortKind kind) {
    auto& p = participants_[i];
    const auto message = encode_session_message(ControlCommand::Invitation, p.initiatorToken, ssrc_, name_);
    const std::uint16_t port =
        kind == PortKind::Control ? p.controlPort : static_cast<std::uint16_t>(p.controlPort + 1);
    send(kind, {p.address, port}, message);
    p.lastInvitationSent = clock_.millis();
    ++p.invitationAttempts;
}

void AppleMIDISession::send_end_session(std::size_t i) {
    const auto& p = participants_[i];
    const auto message = encode_session_message(ControlCommand::EndSession, p.initiatorToken, ssrc_);
    send(PortKind::Control, {p.address, p.controlPort}, message);
}

void AppleMIDISession::send_sync(std::size_t i, std::uint8_t count, const std::array<std::uint64_t, 3>& ts) {
    const auto& p = participants_[i];
    if (p.dataPort == 0) {
        return;
    }
    send(PortKind::Data, {p.address, p.dataPort}, encode_sync(SyncMessage{ssrc_, count, ts}));
}

void AppleMIDISession::initiate_sync(std::size_t i) {
    send_sync(i, 0, {clock_ticks(), 0, 0});
    participants_[i].lastSyncSent = clock_.millis();
}

void AppleMIDISession::send_invite(const Endpoint& peer, bool reconnect) {
    const std::lock_guard lock(mutex_);
    std::size_t i = find_by_endpoint(peer.address, peer.port);
    if (i != kNone) {
        if (participants_[i].state == ParticipantState::Connected) {
            send_end_session(i);
            const auto old = participants_[i].ssrc;
            if (handlers_.onDisconnected) {
                handlers_.onDisconnected(old);
            }
        }
    } else {
        i = first_idle();
    }
    if (i == kNone) {
        raise(ssrc_, Exception::TooManyParticipantsException);
        return;
    }
    reset_participant(i);
    auto& p = participants_[i];
    p.initiator = true;
    p.address = peer.address;
    p.controlPort = peer.port;
    p.reconnect = reconnect;
    p.initiatorToken = random_(1, 0xFFFFFFFEu);
    p.state = ParticipantState::InvitingControl;
    send_invitation(i, PortKind::Control);
}

void AppleMIDISession::send_end_session_to_all() {
    const std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < kMaxParticipants; ++i) {
        if (participants_[i].state == ParticipantState::Connected) {
            send_end_session(i);
        } else if (participants_[i].state == ParticipantState::ReconnectPending) {
            reset_participant(i);
        }
    }
}

void AppleMIDISession::receive(PortKind socket, std::span<const std::uint8_t> datagram,
                               const Endpoint& from) {
    const std::lock_guard lock(mutex_);
    try {
        if (socket == PortKind::Control || has_control_signature(datagram)) {
            handle_control(socket, datagram, from);
        } else {
            handle_rtp_midi(datagram, from);
        }
    } catch (const std::bad_alloc&) {
        currentSsrc_ = 0;
        raise(ssrc_, Exception::BufferFullException);
    }
}

void AppleMIDISession::handle_control(PortKind socket, std::span<const std::uint8_t> datagram,
                                      const Endpoint& from) {
    const auto parsed = parse_control_message(datagram);
    if (!parsed) {
        return;
    }
    const auto now = clock_.millis();

    if (const auto* sync = std::get_if<SyncMessage>(&*parsed)) {
        const std::size_t i = find_by_ssrc(sync->ssrc, from.address);
        if (i == kNone || sync->count > 2) {
            return;
        }
        if (sync->count == 0) {
            send_sync(i, 1, {sync->timestamps[0], clock_ticks(), 0});
        } else if (sync->count == 1) {
            send_sync(i, 2, {sync->timestamps[0], sync->timestamps[1], clock_ticks()});
        }
        participants_[i].lastSyncReceived = now;
        return;
    }
    const auto* message = std::get_if<SessionMessage>(&*parsed);
    if (message == nullptr) {
        return;  // receiver feedback: the journal is never cut back, so it is not needed
    }

    switch (message->command) {
        case ControlCommand::Invitation: {
            if (message->ssrc == 0 || message->ssrc == ssrc_) {
                return;
            }
            std::size_t i = find_by_ssrc(message->ssrc, from.address);
            if (i != kNone && socket == PortKind::Data) {
                auto& p = participants_[i];
                p.dataPort = from.port;
                send(
                    PortKind::Data, from,
                    encode_session_message(ControlCommand::InvitationAccepted, message->token, ssrc_, name_));
                p.state = ParticipantState::Connected;
                p.lastSyncReceived = now;
                if (handlers_.onConnected) {
                    handlers_.onConnected(p.ssrc, p.name);
                }
                return;
            }
            if (i == kNone) {
                i = find_by_endpoint(from.address, from.port);
            }
            if (i != kNone && participants_[i].state == ParticipantState::Connected &&
                handlers_.onDisconnected) {
                handlers_.onDisconnected(participants_[i].ssrc);
            }
            if (i == kNone) {
                i = first_idle();
            }
            if (i == kNone) {
                send(PortKind::Control, from,
                     encode_session_message(ControlCommand::InvitationRejected, message->token, ssrc_));
                return;
            }
            reset_participant(i);
            auto& p = participants_[i];
            p.initiator = false;
            p.ssrc = message->ssrc;
            p.address = from.address;
            p.controlPort = from.port;
            p.initiatorToken = message->token;
            p.lastInvitationSent = now;
            p.name = message->name;
            p.state = ParticipantState::AwaitingDataInvitation;
            send(PortKind::Control, from,
                 encode_session_message(ControlCommand::InvitationAccepted, message->token, ssrc_, name_));
            return;
        }
        case ControlCommand::InvitationAccepted: {
            const std::size_t i = find_by_token(message->token, from.address);
            if (i == kNone || message->ssrc == 0 || message->ssrc == ssrc_ ||
                !answers_pending_invitation(participants_[i], socket, message->ssrc)) {
                // A repeated answer, or one that crossed our repeated invitation, is what a
                // healthy peer sends: dropped without a report, as every foreign control message.
                return;
            }
            auto& p = participants_[i];
            if (p.state == ParticipantState::InvitingControl) {
                p.ssrc = message->ssrc;
                p.name = message->name;
                p.state = ParticipantState::InvitingData;
                p.invitationAttempts = 0;
                send_invitation(i, PortKind::Data);
            } else {
                p.name = message->name;
                p.state = ParticipantState::Connected;
                p.dataPort = from.port;
                p.lastSyncReceived = now;
                initiate_sync(i);
                if (handlers_.onConnected) {
                    handlers_.onConnected(p.ssrc, p.name);
                }
            }
            return;
        }
        case ControlCommand::InvitationRejected: {
            const std::size_t i = find_by_token(message->token, from.address);
            if (i == kNone) {
                return;
            }
            if (participants_[i].reconnect) {
                enter_reconnect_pending(i, now);
            } else {
                reset_participant(i);
            }
            return;
        }
        case ControlCommand::EndSession: {
            const std::size_t i = find_by_ssrc(message->ssrc, from.address);
            if (i == kNone) {
                return;
            }
            const auto& p = participants_[i];
            if (p.state == ParticipantState::Connected && handlers_.onDisconnected) {
                handlers_.onDisconnected(p.ssrc);
            }
            if (participants_[i].initiator && participants_[i].reconnect) {
                enter_reconnect_pending(i, now);
            } else {
                reset_participant(i);
            }
            return;
        }
        default:
            return;
    }
}

void AppleMIDISession::run_timers() {
    const std::lock_guard lock(mutex_);
    const auto now = clock_.millis();
    for (std::size_t i = 0; i < kMaxParticipants; ++i) {
        auto& p = participants_[i];
        switch (p.state) {
            case ParticipantState::ReconnectPending:
                if (now >= p.nextReconnect) {
                    p.initiatorToken = random_(1, 0xFFFFFFFEu);
                    p.invitationAttempts = 0;
                    p.state = ParticipantState::InvitingControl;
                    send_invitation(i, PortKind::Control);
                }
                break;
            case ParticipantState::InvitingControl:
            case ParticipantState::InvitingData:
                if (p.initiator && now - p.lastInvitationSent >= kInvitationIntervalMs) {
                    if (p.invitationAttempts < kInvitationsPerPhase) {
                        send_invitation(i, p.state == ParticipantState::InvitingControl ? PortKind::Control
                                                                                        : PortKind::Data);
                    } else if (p.reconnect) {
                        enter_reconnect_pending(i, now);
                    } else {
                        const auto ssrc = p.ssrc;
                        reset_participant(i);
                        raise(ssrc, Exception::NoResponseFromConnectionRequestException);
                    }
                }
                break;
            case ParticipantState::AwaitingDataInvitation:
                if (!p.initiator && now - p.lastInvitationSent > kDataInvitationTimeoutMs) {
                    const auto ssrc = p.ssrc;
                    reset_participant(i);
                    raise(ssrc, Exception::ListenerTimeOutException);
                }
                break;
            case ParticipantState::Connected:
                if (now - p.lastSyncReceived > kLostAfterMs) {
                    end_lost_session(i, now);
                } else if (p.initiator && now - p.lastSyncSent > kSyncIntervalMs) {
                    initiate_sync(i);
                }
                break;
            case ParticipantState::Idle:
                break;
        }
    }
}

// A peer that went silent may only have been stalled: it keeps the old session and, as long as our
// SSRC stays the same, answers the next one's invitations with the old session's token, which no
// invitation of ours carries. The goodbye waits at its socket before our invitations and clears
// that session first; a peer that really went away never reads it.
void AppleMIDISession::end_lost_session(std::size_t i, std::uint64_t now) {
    const auto ssrc = participants_[i].ssrc;
    const bool again = participants_[i].initiator && participants_[i].reconnect;
    send_end_session(i);
    if (handlers_.onDisconnected) {
        handlers_.onDisconnected(ssrc);
    }
    if (again) {
        enter_reconnect_pending(i, now);
    } else {
        reset_participant(i);
    }
}

std::optional<std::uint64_t> AppleMIDISession::next_deadline() const {
    const std::lock_guard lock(mutex_);
    std::optional<std::uint64_t> next;
    for (const auto& p : participants_) {
        next = earliest(next, participant_deadline(p));
    }
    return next;
}

bool AppleMIDISession::selected(std::size_t i, std::uint32_t target) const {
    const auto& p = participants_[i];
    return p.state == ParticipantState::Connected && (target == 0 || p.ssrc == target);
}

void AppleMIDISession::update_journal(std::uint32_t target, const Cmd& cmd) {
    for (std::size_t i = 0; i < kMaxParticipants; ++i) {
        if (selected(i, target)) {
            journalSenders_[i].queue(cmd);
        }
    }
}

void AppleMIDISession::flush_midi_packet(std::span<const std::uint8_t> bytes, std::uint32_t target) {
    const std::lock_guard lock(mutex_);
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
            const auto seq = static_cast<std::uint16_t>(p.sequenceNumber + 1);
            journalSenders_[i].serialize(seq, journalBytes_);
            journalSenders_[i].apply_pending();
            build_rtp_midi_packet({seq, timestamp, ssrc_}, bytes, journalBytes_, packetBytes_);
            p.sequenceNumber = seq;
            send(PortKind::Data, {p.address, p.dataPort}, packetBytes_);
        }
    } catch (const std::bad_alloc&) {
        raise(ssrc_, Exception::BufferFullException);
    }
}

void AppleMIDISession::send_note_on(std::uint8_t note, std::uint8_t velocity, std::uint8_t channel,
                                    std::uint32_t target) {
    const std::lock_guard lock(mutex_);
    if (!valid_channel(channel)) {
        return;
    }
    note &= 0x7F;
    velocity &= 0x7F;
    update_journal(target, Cmd{Kind::NoteOn, channel, note, velocity, 0});
    const std::array<std::uint8_t, 3> bytes{static_cast<std::uint8_t>(0x90 | (channel - 1)), note, velocity};
    flush_midi_packet(bytes, target);
}

void AppleMIDISession::send_note_off(std::uint8_t note, std::uint8_t velocity, std::uint8_t channel,
                                     std::uint32_t target) {
    const std::lock_guard lock(mutex_);
    if (!valid_channel(channel)) {
        return;
    }
    note &= 0x7F;
    velocity &= 0x7F;
    update_journal(target, Cmd{Kind::NoteOff, channel, note, 0, 0});
    const std::array<std::uint8_t, 3> bytes{static_cast<std::uint8_t>(0x80 | (channel - 1)), note, velocity};
    flush_midi_packet(bytes, target);
}

void AppleMIDISession::send_control_change(std::uint8_t controller, std::uint8_t value, std::uint8_t channel,
                                           std::uint32_t target) {
    const std::lock_guard lock(mutex_);
    if (!valid_channel(channel)) {
        return;
    }
    controller &= 0x7F;
    value &= 0x7F;
    update_journal(target, Cmd{Kind::ControlChange, channel, controller, value, 0});
    const std::array<std::uint8_t, 3> bytes{static_cast<std::uint8_t>(0xB0 | (channel - 1)), controller,
                                            value};
    flush_midi_packet(bytes, target);
}

void AppleMIDISession::send_program_change(std::uint8_t program, std::uint8_t channel, std::uint32_t target) {
    const std::lock_guard lock(mutex_);
    if (!valid_channel(channel)) {
        return;
    }
    program &= 0x7F;
    update_journal(target, Cmd{Kind::ProgramChange, channel, program, 0, 0});
    const std::array<std::uint8_t, 2> bytes{static_cast<std::uint8_t>(0xC0 | (channel - 1)), program};
    flush_midi_packet(bytes, target);
}

void AppleMIDISession::send_after_touch(std::uint8_t pressure, std::uint8_t channel, std::uint32_t target) {
    const std::lock_guard lock(mutex_);
    if (!valid_channel(channel)) {
        return;
    }
    pressure &= 0x7F;
    update_journal(target, Cmd{Kind::ChannelPressure, channel, pressure, 0, 0});
    const std::array<std::uint8_t, 2> bytes{static_cast<std::uint8_t>(0xD0 | (channel - 1)), pressure};
    flush_midi_packet(bytes, target);
}

void AppleMIDISession::send_pitch_bend(std::int16_t value, std::uint8_t channel, std::uint32_t target) {
    const std::lock_guard lock(mutex_);
    if (!valid_channel(channel)) {
        return;
    }
    const auto wheel = static_cast<std::uint16_t>((value + 8192) & 0x3FFF);
    update_journal(target, Cmd{Kind::PitchWheel, channel, 0, 0, wheel});
    const std::array<std::uint8_t, 3> bytes{static_cast<std::uint8_t>(0xE0 | (channel - 1)),
                                            static_cast<std::uint8_t>(wheel & 0x7F),
                                            static_cast<std::uint8_t>((wheel >> 7) & 0x7F)};
    flush_midi_packet(bytes, target);
}

void AppleMIDISession::send_raw(std::span<const std::uint8_t> bytes, std::uint32_t target) {
    flush_midi_packet(bytes, target);
}

journal::JournalCallbacks AppleMIDISession::build_journal_callbacks() const {
    journal::JournalCallbacks cb;
    cb.note_on = handlers_.onNoteOn;
    cb.note_off = handlers_.onNoteOff;
    cb.control_change = handlers_.onControlChange;
    cb.program_change = handlers_.onProgramChange;
    cb.pitch_bend = handlers_.onPitchBend;
    cb.channel_pressure = handlers_.onAfterTouch;
    cb.system_reset = handlers_.onReset;
    cb.tune_request = handlers_.onTuneRequest;
    cb.active_sensing = handlers_.onActiveSensing;
    return cb;
}

void AppleMIDISession::handle_rtp_midi(std::span<const std::uint8_t> packet, const Endpoint& from) {
    const auto header = parse_rtp_header(packet);
    if (!header) {
        return;
    }
    const std::size_t i = find_by_ssrc(header->ssrc, from.address);
    if (i == kNone || participants_[i].state != ParticipantState::Connected) {
        return;
    }
    currentSsrc_ = header->ssrc;
    const auto verdict = journalReceivers_[i].accept_sequence(header->sequence);
    if (verdict == journal::SequenceVerdict::Drop) {
        currentSsrc_ = 0;
        return;
    }
    participants_[i].receivedSequenceNumber = header->sequence;

    const auto payload = packet.subspan(kRtpHeaderLength);
    const auto section = locate_command_section(payload);
    if (section && section->complete) {
        const std::size_t end = section->header_length + section->length;
        if (verdict == journal::SequenceVerdict::Replay && section->j && payload.size() > end) {
            journalReceivers_[i].parse_journal(payload.subspan(end), build_journal_callbacks());
        }
        if (participants_[i].state == ParticipantState::Connected) {
            Dispatch dispatch(*this, i);
            dispatch_command_section(payload.subspan(section->header_length, section->length), section->z,
                                     section->p, participants_[i].stream, dispatch);
        }
    }

    auto& p = participants_[i];
    const auto now = clock_.millis();
    if (p.state == ParticipantState::Connected &&
        (!p.feedbackSent || now - p.lastFeedbackSent >= kFeedbackIntervalMs) && p.dataPort != 0) {
        send(PortKind::Data, {p.address, p.dataPort},
             encode_feedback(FeedbackMessage{ssrc_, header->sequence}));
        p.lastFeedbackSent = now;
        p.feedbackSent = true;
    }
    currentSsrc_ = 0;
}

}  // namespace rtpmidi
