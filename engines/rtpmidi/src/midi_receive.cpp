/*
 * Turns an RTP packet from a connected peer into calls on the session's handlers. The sender is
 * looked up by SSRC and address, and that slot's journal receiver judges the sequence number,
 * which decides whether the packet is dropped and whether its journal is replayed. Replay comes
 * before the live commands, so lost state is restored before newer events build on it. Dispatch
 * then receives the parsed commands one by one, and currentSsrc_ holds the peer's SSRC meanwhile
 * so that parse errors can name their source.
 */
#include <cstdint>
#include <span>

#include "rtpmidi/control_message.h"
#include "rtpmidi/data_packet.h"
#include "rtpmidi/session.h"

namespace rtpmidi {

namespace {

constexpr std::size_t kNone = AppleMIDISession::kMaxParticipants;

}  // namespace

// Routes what the command section walker finds to the session's handlers and
// keeps the peer's journal counts in step with the live stream.
class AppleMIDISession::Dispatch final : public CommandSink {
  public:
    Dispatch(AppleMIDISession& session, std::size_t index) : s_(session), i_(index) {}

    void on_midi_seen() override { s_.midiReceived_ = true; }

    // Handlers get channels numbered from 1, so status 0x93 arrives as channel 4. A note-on with
    // velocity 0 is the MIDI form of a note-off and goes to that handler.
    void on_channel_message(std::uint8_t status, std::uint8_t a, std::uint8_t b) override {
        const auto channel = static_cast<std::uint8_t>((status & 0x0F) + 1);
        const auto& h = s_.handlers_;
        switch (status & 0xF0) {
            case 0x90:
                if (b > 0) {
                    call(h.on_note_on, channel, a, b);
                } else {
                    call(h.on_note_off, channel, a, std::uint8_t{0});
                }
                break;
            case 0x80:
                call(h.on_note_off, channel, a, b);
                break;
            case 0xA0:
                call(h.on_poly_after_touch, channel, a, b);
                break;
            case 0xB0:
                // Counted even when no control handler is set, since the journal's tally follows
                // the stream and not the application.
                s_.journalReceivers_[i_].count_control(channel, a);
                call(h.on_control_change, channel, a, b);
                break;
            case 0xC0:
                call(h.on_program_change, channel, a);
                break;
            case 0xD0:
                call(h.on_after_touch, channel, a);
                break;
            default:
                // The two 7-bit halves join with b on top and are centred on zero: a = 0, b = 64
                // gives 8192 - 8192 = 0, and the range is -8192 to 8191.
                call(h.on_pitch_bend, channel, static_cast<std::int16_t>(((b << 7) | a) - 8192));
                break;
        }
    }

    void on_realtime(std::uint8_t status) override {
        s_.midiReceived_ = true;
        const auto& h = s_.handlers_;
        switch (status) {
            case 0xF8:
                call(h.on_clock);
                break;
            case 0xFA:
                call(h.on_start);
                break;
            case 0xFB:
                call(h.on_continue);
                break;
            case 0xFC:
                call(h.on_stop);
                break;
            case 0xFE:
                s_.journalReceivers_[i_].count_active_sensing();
                call(h.on_active_sensing);
                break;
            case 0xFF:
                s_.journalReceivers_[i_].count_reset();
                call(h.on_reset);
                break;
            default:
                break;
        }
    }

    void on_time_code(std::uint8_t data) override { call(s_.handlers_.on_time_code_quarter_frame, data); }
    void on_song_position(std::uint16_t position) override { call(s_.handlers_.on_song_position, position); }
    void on_song_select(std::uint8_t song) override { call(s_.handlers_.on_song_select, song); }
    void on_tune_request() override {
        s_.journalReceivers_[i_].count_tune_request();
        call(s_.handlers_.on_tune_request);
    }
    void on_sysex(std::span<const std::uint8_t> data) override { call(s_.handlers_.on_sysex, data); }
    void on_sysex_overflow() override { s_.raise(s_.participants_[i_].ssrc, Exception::BufferFullException); }
    void on_invalid_data() override {
        // admit() decides from the current time whether this report goes out, so a stream of bad
        // data need not raise an exception each time.
        if (s_.parseReports_.admit(s_.clock_.millis())) {
            s_.raise(s_.currentSsrc_, Exception::ParseException);
        }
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

journal::JournalCallbacks AppleMIDISession::build_journal_callbacks() const {
    journal::JournalCallbacks cb;
    cb.note_on = handlers_.on_note_on;
    cb.note_off = handlers_.on_note_off;
    cb.control_change = handlers_.on_control_change;
    cb.program_change = handlers_.on_program_change;
    cb.pitch_bend = handlers_.on_pitch_bend;
    cb.channel_pressure = handlers_.on_after_touch;
    cb.system_reset = handlers_.on_reset;
    cb.tune_request = handlers_.on_tune_request;
    cb.active_sensing = handlers_.on_active_sensing;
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
    // Judged before received_sequence_number is touched, so a dropped packet changes neither that
    // number nor the feedback timing.
    const auto verdict = journalReceivers_[i].accept_sequence(header->sequence);
    if (verdict == journal::SequenceVerdict::Drop) {
        currentSsrc_ = 0;
        return;
    }
    participants_[i].received_sequence_number = header->sequence;

    const auto payload = packet.subspan(kRtpHeaderLength);
    const auto section = locate_command_section(payload);
    if (section && section->complete) {
        const std::size_t end = section->header_length + section->length;
        // Bytes past the command section are the journal. With a 1-byte header and 3 bytes of
        // commands, end is 4, so a 4-byte payload has no journal even if J is set.
        if (verdict == journal::SequenceVerdict::Replay && section->j && payload.size() > end) {
            journalReceivers_[i].parse_journal(payload.subspan(end), build_journal_callbacks());
        }
        // Replay may have run application handlers, so the state is read again before the live
        // commands.
        if (participants_[i].state == ParticipantState::Connected) {
            Dispatch dispatch(*this, i);
            dispatch_command_section(payload.subspan(section->header_length, section->length), section->z,
                                     section->p, participants_[i].stream, dispatch);
        }
    }

    auto& p = participants_[i];
    const auto now = clock_.millis();
    // The first packet gets feedback at once, later ones only after kFeedbackIntervalMs has
    // passed; a zero data port means there is nowhere to send it. Packets whose section was
    // missing or incomplete are still acknowledged.
    if (p.state == ParticipantState::Connected &&
        (!p.feedback_sent || now - p.last_feedback_sent >= kFeedbackIntervalMs) && p.data_port != 0) {
        send(PortKind::Data, {p.address, p.data_port},
             encode_feedback(FeedbackMessage{ssrc_, header->sequence}));
        p.last_feedback_sent = now;
        p.feedback_sent = true;
    }
    currentSsrc_ = 0;
}

}  // namespace rtpmidi
