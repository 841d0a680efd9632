/*
 * Holds the session's participant table and drives it from invitations, datagrams and timers.
 * Events go through step(), which asks transition() for the actions and carries them out with
 * perform(). Public entry points take mutex_, while helpers such as step(), the find functions,
 * raise() and send() take no lock and count on the caller holding it, so handlers and the sender
 * run under the lock. The caller must feed receive() and call run_timers() regularly;
 * next_deadline() combines the participants' deadlines to tell when. start_clock() sets the origin
 * from which sync timestamps count.
 */
#include "rtpmidi/session.h"

#include <cstdio>
#include <new>

#include "rtpmidi/control_message.h"
#include "rtpmidi/deadline.h"

namespace rtpmidi {

namespace {

constexpr std::size_t kNone = AppleMIDISession::kMaxParticipants;

}  // namespace

void default_exception_handler(std::uint32_t ssrc, Exception kind) {
    const auto name = exception_name(kind);
    std::fprintf(stderr, "[rtpmidi] ssrc=0x%08X exception=%.*s\n", ssrc, static_cast<int>(name.size()),
                 name.data());
}

AppleMIDISession::AppleMIDISession(std::string_view name, Clock& clock, Sender sender, Random random)
    : clock_(clock), sender_(std::move(sender)), random_(std::move(random)) {
    handlers_.on_exception = default_exception_handler;
    const std::lock_guard lock(mutex_);
    name_ = clip_name(name);
    // The range leaves out 0, which find_by_ssrc treats as no peer.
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
    // Multiplying first keeps fractions of a second: at a rate of 10000, 5 ms gives 50 ticks,
    // while dividing first would give 0.
    return (clock_.millis() - clockStartMs_) * kClockRate / 1000;
}

// Reading and clearing happen under one lock, so MIDI that arrives between two calls is reported
// once and not lost.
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

std::uint64_t AppleMIDISession::malformed_control_count() const {
    const std::lock_guard lock(mutex_);
    return malformedControl_;
}

void AppleMIDISession::raise(std::uint32_t ssrc, Exception kind) {
    if (handlers_.on_exception) {
        handlers_.on_exception(ssrc, kind);
    }
}

void AppleMIDISession::send(PortKind from, const Endpoint& to, std::span<const std::uint8_t> bytes) {
    if (sender_) {
        sender_(from, to, bytes);
    }
}

std::size_t AppleMIDISession::find_by_ssrc(std::uint32_t ssrc, std::uint32_t address) const {
    // Neither zero nor our own SSRC can name a peer, so packets carrying them find no slot.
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
        if (p.in_use() && p.initiator_token == token && p.address == address) {
            return i;
        }
    }
    return kNone;
}

std::size_t AppleMIDISession::find_by_endpoint(std::uint32_t address, std::uint16_t port) const {
    for (std::size_t i = 0; i < kMaxParticipants; ++i) {
        const auto& p = participants_[i];
        if (p.in_use() && p.address == address && p.control_port == port) {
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

// Returns the slot to its defaults and clears both journals. The stream object is moved out, reset
// and put back, so it outlives the wipe. References to the slot stay valid because it is assigned
// in place, which perform() relies on.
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
    // Copied first because the reset wipes them; with the SSRC, name and token gone, address and
    // control port are all the next invitation needs.
    const auto address = participants_[i].address;
    const auto port = participants_[i].control_port;
    reset_participant(i);
    auto& p = participants_[i];
    p.address = address;
    p.control_port = port;
    p.initiator = true;
    p.state = ParticipantState::ReconnectPending;
    p.reconnect = true;
    p.next_reconnect = now + kReconnectDelayMs;
}

void AppleMIDISession::send_invitation(std::size_t i, PortKind kind) {
    auto& p = participants_[i];
    const auto message = encode_session_message(ControlCommand::Invitation, p.initiator_token, ssrc_, name_);
    // The data port is taken to be the one after the control port, 5004 giving 5005, until the
    // peer's acceptance shows its real one.
    const std::uint16_t port =
        kind == PortKind::Control ? p.control_port : static_cast<std::uint16_t>(p.control_port + 1);
    send(kind, {p.address, port}, message);
    p.last_invitation_sent = clock_.millis();
    ++p.invitation_attempts;
}

void AppleMIDISession::send_end_session(std::size_t i) {
    const auto& p = participants_[i];
    const auto message = encode_session_message(ControlCommand::EndSession, p.initiator_token, ssrc_);
    send(PortKind::Control, {p.address, p.control_port}, message);
}

void AppleMIDISession::send_sync(std::size_t i, std::uint8_t count, const std::array<std::uint64_t, 3>& ts) {
    const auto& p = participants_[i];
    // Zero until TakeDataPort has run, so there is nowhere to send yet.
    if (p.data_port == 0) {
        return;
    }
    send(PortKind::Data, {p.address, p.data_port}, encode_sync(SyncMessage{ssrc_, count, ts}));
}

void AppleMIDISession::initiate_sync(std::size_t i) {
    send_sync(i, 0, {clock_ticks(), 0, 0});
    participants_[i].last_sync_sent = clock_.millis();
}

// Runs the leave actions, sets the new state, then runs the enter actions. peer_ssrc is saved up
// front because a leave action may wipe the slot: when invitations run out without reconnect,
// Reset clears p.ssrc and RaiseNoResponse still reports the old value.
void AppleMIDISession::step(std::size_t i, ParticipantEvent event, const EventContext& context) {
    auto& p = participants_[i];
    const auto next = transition(p.state, event, {p.initiator, p.reconnect});
    const auto peer_ssrc = p.ssrc;
    for (const auto action : next.leave) {
        perform(i, action, peer_ssrc, context);
    }
    // Set after the leave actions, since a reset puts the state back to its default, and before
    // the enter actions, so on_connected runs with the slot already Connected.
    p.state = next.next;
    for (const auto action : next.enter) {
        perform(i, action, peer_ssrc, context);
    }
}

void AppleMIDISession::perform(std::size_t i, ParticipantAction action, std::uint32_t peer_ssrc,
                               const EventContext& context) {
    using A = ParticipantAction;
    auto& p = participants_[i];
    switch (action) {
        case A::SendEndSession:
            send_end_session(i);
            break;
        case A::ReportDisconnected:
            if (handlers_.on_disconnected) {
                handlers_.on_disconnected(peer_ssrc);
            }
            break;
        case A::Reset:
            reset_participant(i);
            break;
        case A::ReconnectLater:
            enter_reconnect_pending(i, context.now);
            break;
        case A::TakeInvitedPeer:
            reset_participant(i);
            p.initiator = true;
            p.address = context.from.address;
            p.control_port = context.from.port;
            p.reconnect = context.reconnect;
            break;
        case A::TakeInviter:
            reset_participant(i);
            p.initiator = false;
            // context.message must not be null here, nor in LearnPeer and the accept actions;
            // events from send_invite and the timers carry none, and transition() picks no such
            // action for them.
            p.ssrc = context.message->ssrc;
            p.address = context.from.address;
            p.control_port = context.from.port;
            p.initiator_token = context.message->token;
            p.last_invitation_sent = context.now;
            p.name = context.message->name;
            break;
        case A::NewToken:
            // One token serves both the control and the data invitation, because it is drawn only
            // on entering InvitingControl.
            p.initiator_token = random_(1, 0xFFFFFFFEu);
            break;
        case A::ResetAttempts:
            p.invitation_attempts = 0;
            break;
        case A::LearnPeer:
            p.ssrc = context.message->ssrc;
            p.name = context.message->name;
            break;
        case A::TakeDataPort:
            p.data_port = context.from.port;
            p.last_sync_received = context.now;
            break;
        case A::InviteControl:
            send_invitation(i, PortKind::Control);
            break;
        case A::InviteData:
            send_invitation(i, PortKind::Data);
            break;
        case A::AcceptOnControl:
        case A::AcceptOnData:
            // The reply goes back to the endpoint that asked and echoes the inviter's token, which
            // lets the inviter match the answer to its invitation.
            send(action == A::AcceptOnControl ? PortKind::Control : PortKind::Data, context.from,
                 encode_session_message(ControlCommand::InvitationAccepted, context.message->token, ssrc_,
                                        name_));
            break;
        case A::StartSync:
            initiate_sync(i);
            break;
        case A::ReportConnected:
            if (handlers_.on_connected) {
                handlers_.on_connected(p.ssrc, p.name);
            }
            break;
        case A::RaiseNoResponse:
            raise(peer_ssrc, Exception::NoResponseFromConnectionRequestException);
            break;
        case A::RaiseListenerTimeOut:
            raise(peer_ssrc, Exception::ListenerTimeOutException);
            break;
    }
}

void AppleMIDISession::send_invite(const Endpoint& peer, bool reconnect) {
    const std::lock_guard lock(mutex_);
    // An endpoint already in the table keeps its slot, so inviting the same peer twice takes one
    // place. If it was connected, the step sends a goodbye and reports the disconnect first.
    std::size_t i = find_by_endpoint(peer.address, peer.port);
    if (i == kNone) {
        i = first_idle();
    }
    if (i == kNone) {
        raise(ssrc_, Exception::TooManyParticipantsException);
        return;
    }
    step(i, ParticipantEvent::Invite, {clock_.millis(), peer, nullptr, reconnect});
}

void AppleMIDISession::send_end_session_to_all() {
    const std::lock_guard lock(mutex_);
    const EventContext context{clock_.millis()};
    // Connected peers get the goodbye but stay Connected, slots waiting to reconnect are freed,
    // and the rest are left as they are.
    for (std::size_t i = 0; i < kMaxParticipants; ++i) {
        step(i, ParticipantEvent::EndAll, context);
    }
}

void AppleMIDISession::receive(PortKind socket, std::span<const std::uint8_t> datagram,
                               const Endpoint& from) {
    const std::lock_guard lock(mutex_);
    try {
        // The data port carries control messages as well as RTP, so there the signature decides.
        if (socket == PortKind::Control || has_control_signature(datagram)) {
            handle_control(socket, datagram, from);
        } else {
            handle_rtp_midi(datagram, from);
        }
    } catch (const std::bad_alloc&) {
        // The exception skipped the line in handle_rtp_midi that clears this, so it is cleared
        // here.
        currentSsrc_ = 0;
        raise(ssrc_, Exception::BufferFullException);
    }
}

void AppleMIDISession::run_timers() {
    const std::lock_guard lock(mutex_);
    const auto now = clock_.millis();
    for (std::size_t i = 0; i < kMaxParticipants; ++i) {
        // A slot handles one event per call at most; anything else due waits for the next run.
        if (const auto event = due_event(participants_[i], now)) {
            step(i, *event, {now});
        }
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

}  // namespace rtpmidi
