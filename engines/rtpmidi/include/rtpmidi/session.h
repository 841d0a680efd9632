#pragma once
// AppleMIDISession: one local AppleMIDI session with up to four participants,
// playing initiator and responder, carrying RTP-MIDI with a recovery journal.
//
// The session does no I/O. Datagrams come in through receive(), timers run in
// run_timers(), and every outgoing datagram leaves through the Sender given at
// construction, tagged with the local socket it must leave from. Time comes
// from the injected Clock. UdpSessionHost puts sockets around it.
//
// An OK counts only when it arrives on the socket its invitation left from,
// with that invitation's token, from the invited address; any other OK changes
// nothing and is dropped without a report. A control datagram that does not
// decode at all is counted and reported as UnexpectedParseException, at most
// once a second.
//
// Threads: every public operation takes the session's recursive mutex;
// handlers are called with it held and may call the session again.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rtpmidi/clock.h"
#include "rtpmidi/exception.h"
#include "rtpmidi/journal_receiver.h"
#include "rtpmidi/journal_sender.h"
#include "rtpmidi/participant.h"
#include "rtpmidi/participant_states.h"
#include "rtpmidi/report_gate.h"

namespace rtpmidi {

struct SessionMessage;
struct SyncMessage;

struct SessionHandlers {
    std::function<void(std::uint32_t ssrc, std::string_view name)> on_connected;
    std::function<void(std::uint32_t ssrc)> on_disconnected;
    std::function<void(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity)> on_note_on;
    std::function<void(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity)> on_note_off;
    std::function<void(std::uint8_t channel, std::uint8_t note, std::uint8_t pressure)> on_poly_after_touch;
    std::function<void(std::uint8_t channel, std::uint8_t controller, std::uint8_t value)> on_control_change;
    std::function<void(std::uint8_t channel, std::uint8_t program)> on_program_change;
    std::function<void(std::uint8_t channel, std::uint8_t pressure)> on_after_touch;
    std::function<void(std::uint8_t channel, std::int16_t value)> on_pitch_bend;
    std::function<void(std::span<const std::uint8_t> data)> on_sysex;
    std::function<void()> on_clock;
    std::function<void()> on_start;
    std::function<void()> on_continue;
    std::function<void()> on_stop;
    std::function<void()> on_active_sensing;
    std::function<void()> on_reset;
    std::function<void()> on_tune_request;
    std::function<void(std::uint8_t data)> on_time_code_quarter_frame;
    std::function<void(std::uint16_t position)> on_song_position;
    std::function<void(std::uint8_t song)> on_song_select;
    std::function<void(std::uint32_t ssrc, Exception kind)> on_exception;
};

// Writes "[rtpmidi] ssrc=0x%08X exception=%s" to standard error.
void default_exception_handler(std::uint32_t ssrc, Exception kind);

class AppleMIDISession {
  public:
    using Sender =
        std::function<void(PortKind from, const Endpoint& to, std::span<const std::uint8_t> bytes)>;
    using Random = std::function<std::uint32_t(std::uint32_t low, std::uint32_t high)>;

    static constexpr std::size_t kMaxParticipants = 4;
    static constexpr std::uint32_t kClockRate = 10000;
    static constexpr std::uint64_t kInvitationIntervalMs = 1000;
    static constexpr std::uint8_t kInvitationsPerPhase = 13;
    static constexpr std::uint64_t kReconnectDelayMs = 5000;
    static constexpr std::uint64_t kDataInvitationTimeoutMs = 13000;
    static constexpr std::uint64_t kSyncIntervalMs = 10000;
    static constexpr std::uint64_t kLostAfterMs = 90000;
    static constexpr std::uint64_t kFeedbackIntervalMs = 1000;
    static constexpr std::uint64_t kParseReportIntervalMs = 1000;

    AppleMIDISession(std::string_view name, Clock& clock, Sender sender, Random random = random_between);

    AppleMIDISession(const AppleMIDISession&) = delete;
    AppleMIDISession& operator=(const AppleMIDISession&) = delete;

    [[nodiscard]] std::recursive_mutex& mutex() const { return mutex_; }
    // Replace handlers with the mutex held.
    [[nodiscard]] SessionHandlers& handlers() { return handlers_; }

    [[nodiscard]] std::uint32_t ssrc() const;
    [[nodiscard]] std::string name() const;
    void set_name(std::string_view name);

    // Starts the session clock (RTP and synchronisation timestamps count from here).
    void start_clock();
    [[nodiscard]] std::uint64_t clock_ticks();

    // One received datagram and the socket it arrived on.
    void receive(PortKind socket, std::span<const std::uint8_t> datagram, const Endpoint& from);
    void run_timers();
    // The earliest time (on the clock's milliseconds) at which run_timers() has
    // something to do; nothing while every participant is idle.
    [[nodiscard]] std::optional<std::uint64_t> next_deadline() const;
    // True once after a MIDI message was dispatched.
    [[nodiscard]] bool take_midi_received();

    // Invites a peer's control port. A participant already at that address and
    // port is restarted rather than a second one taken.
    void send_invite(const Endpoint& peer, bool reconnect);
    void send_end_session_to_all();

    void send_note_on(std::uint8_t note, std::uint8_t velocity, std::uint8_t channel, std::uint32_t target);
    void send_note_off(std::uint8_t note, std::uint8_t velocity, std::uint8_t channel, std::uint32_t target);
    void send_control_change(std::uint8_t controller, std::uint8_t value, std::uint8_t channel,
                             std::uint32_t target);
    void send_program_change(std::uint8_t program, std::uint8_t channel, std::uint32_t target);
    void send_after_touch(std::uint8_t pressure, std::uint8_t channel, std::uint32_t target);
    void send_pitch_bend(std::int16_t value, std::uint8_t channel, std::uint32_t target);
    void send_raw(std::span<const std::uint8_t> bytes, std::uint32_t target);
    // One packet per selected connected participant (target 0: all of them).
    void flush_midi_packet(std::span<const std::uint8_t> bytes, std::uint32_t target);

    // SSRC of the peer whose packet is being dispatched, 0 otherwise.
    [[nodiscard]] std::uint32_t current_ssrc() const;
    [[nodiscard]] Participant participant(std::size_t index) const;
    [[nodiscard]] std::size_t connected_count() const;
    // Control datagrams that did not decode, since construction.
    [[nodiscard]] std::uint64_t malformed_control_count() const;

  private:
    class Dispatch;

    // What the actions of an event may need besides the participant itself.
    struct EventContext {
        std::uint64_t now = 0;
        Endpoint from{};                          // the datagram's source, or the peer to invite
        const SessionMessage* message = nullptr;  // the IN or OK that caused the event
        bool reconnect = false;                   // send_invite's flag
    };

    void raise(std::uint32_t ssrc, Exception kind);
    void send(PortKind from, const Endpoint& to, std::span<const std::uint8_t> bytes);

    // Control dispatcher.
    void handle_control(PortKind socket, std::span<const std::uint8_t> datagram, const Endpoint& from);
    void on_synchronization(const SyncMessage& sync, const Endpoint& from);
    void on_invitation(PortKind socket, const SessionMessage& message, const EventContext& context);
    void on_invitation_accepted(PortKind socket, const SessionMessage& message, const EventContext& context);
    void count_malformed_control();

    void handle_rtp_midi(std::span<const std::uint8_t> packet, const Endpoint& from);

    [[nodiscard]] std::size_t find_by_ssrc(std::uint32_t ssrc, std::uint32_t address) const;
    [[nodiscard]] std::size_t find_by_token(std::uint32_t token, std::uint32_t address) const;
    [[nodiscard]] std::size_t find_by_endpoint(std::uint32_t address, std::uint16_t port) const;
    [[nodiscard]] std::size_t first_idle() const;

    // Moves participant i through one event of its state machine.
    void step(std::size_t i, ParticipantEvent event, const EventContext& context);
    void perform(std::size_t i, ParticipantAction action, std::uint32_t peer_ssrc,
                 const EventContext& context);

    void reset_participant(std::size_t i);
    void enter_reconnect_pending(std::size_t i, std::uint64_t now);
    void send_invitation(std::size_t i, PortKind kind);
    void send_end_session(std::size_t i);
    void initiate_sync(std::size_t i);
    void send_sync(std::size_t i, std::uint8_t count, const std::array<std::uint64_t, 3>& ts);

    // Channel sends.
    void send_channel(std::uint8_t channel, const journal::JournalSender::Cmd& cmd,
                      std::array<std::uint8_t, 3> message, std::size_t length, std::uint32_t target);
    void update_journal(std::uint32_t target, const journal::JournalSender::Cmd& cmd);
    [[nodiscard]] bool selected(std::size_t i, std::uint32_t target) const;
    [[nodiscard]] journal::JournalCallbacks build_journal_callbacks() const;

    mutable std::recursive_mutex mutex_;
    std::string name_;
    std::uint32_t ssrc_ = 0;
    Clock& clock_;
    Sender sender_;
    Random random_;
    std::uint64_t clockStartMs_ = 0;
    std::array<Participant, kMaxParticipants> participants_{};
    std::array<journal::JournalSender, kMaxParticipants> journalSenders_{};
    std::array<journal::JournalReceiver, kMaxParticipants> journalReceivers_{};
    // Kept from packet to packet so that a send allocates nothing once they have grown.
    std::vector<std::uint8_t> journalBytes_;
    std::vector<std::uint8_t> packetBytes_;
    std::uint32_t currentSsrc_ = 0;
    bool midiReceived_ = false;
    ReportGate parseReports_{kParseReportIntervalMs};
    std::uint64_t malformedControl_ = 0;
    ReportGate malformedReports_{kParseReportIntervalMs};
    SessionHandlers handlers_;
};

}  // namespace rtpmidi
