/*
 * Runs a fixed table of named RTP-MIDI sessions, each on its own pair of UDP ports, and passes
 * what they receive to plain C callbacks. connect finds or creates the slot for an id, with
 * handlers that turn session events into callbacks, and invites the peer. tick, or tick_ready for
 * a caller that waits on the sockets itself, sends held datagrams and then reads the sessions,
 * which is when incoming MIDI reaches those handlers. A slot is in use exactly while its host is
 * set; disconnect and end empty it.
 */
#include "rtpmidi/slots.h"

#include <poll.h>

#include <algorithm>
#include <vector>

#include "rtpmidi/deadline.h"
#include "rtpmidi/mackie.h"

namespace rtpmidi {

// Lets one report through per interval and returns how many were left out since the last one.
// Three errors inside one interval give 0, nothing, nothing; the first error after it gives 2.
std::optional<std::uint32_t> RateBucket::admit(std::uint64_t now_ns) {
    // The interval runs from the last admitted report, not the last error, so a steady stream
    // still gets through once per interval. reported_ admits the first error whatever the clock
    // says.
    if (reported_ && now_ns - lastReport_ < kWarningIntervalNs) {
        ++suppressed_;
        return std::nullopt;
    }
    reported_ = true;
    lastReport_ = now_ns;
    const auto left_out = suppressed_;
    suppressed_ = 0;
    return left_out;
}

// The number is the index of the RateBucket that limits the word; -1 means it is reported every
// time. A new index must stay within the slot's buckets.
ErrorWord classify_exception(Exception kind, bool own_ssrc) {
    switch (kind) {
        case Exception::BufferFullException:
            // The same exception has two meanings: a failed allocation is raised with the
            // session's own SSRC, as flush_midi_packet does, and anything else counts as a peer's
            // oversized SysEx.
            return own_ssrc ? ErrorWord{"out-of-memory", 2} : ErrorWord{"sysex-too-long", 1};
        case Exception::ParseException:
        case Exception::UnexpectedParseException:
            return {"invalid-midi", 0};
        case Exception::TooManyParticipantsException:
            return {"too-many-participants", -1};
        case Exception::MaxAttemptsException:
        case Exception::NoResponseFromConnectionRequestException:
            return {"no-response", -1};
        case Exception::SendPacketsDropped:
            return {"send-too-long", 3};
        case Exception::UdpBeginPacketFailed:
            return {"no-port", -1};
        default:
            // All remaining kinds share bucket 4, so the count of left-out reports may include
            // errors with another code.
            return {exception_name(kind), 4};
    }
}

// Needs at least one byte. Complete channel messages go through the typed senders, which also
// enter them in the recovery journal; other lengths and kinds, polyphonic aftertouch among them,
// go out as they are. Target 0 addresses every connected participant.
void dispatch_send(AppleMIDISession& session, std::span<const std::uint8_t> b) {
    const std::uint8_t s = b[0];
    // The senders count channels from 1: status 0x92 is channel 3.
    const auto channel = static_cast<std::uint8_t>((s & 0x0F) + 1);
    const std::uint8_t kind = s & 0xF0;
    if (b.size() == 3 && kind == 0x90) {
        session.send_note_on(b[1], b[2], channel, 0);
    } else if (b.size() == 3 && kind == 0x80) {
        session.send_note_off(b[1], b[2], channel, 0);
    } else if (b.size() == 3 && kind == 0xB0) {
        session.send_control_change(b[1], b[2], channel, 0);
    } else if (b.size() == 2 && kind == 0xC0) {
        session.send_program_change(b[1], channel, 0);
    } else if (b.size() == 2 && kind == 0xD0) {
        session.send_after_touch(b[1], channel, 0);
    } else if (b.size() == 3 && kind == 0xE0) {
        // Joins two 7-bit halves, low first, and centres them on zero: bytes 00 40 give 8192 -
        // 8192 = 0, and 7F 7F give 16383 - 8192 = 8191.
        const int value = ((b[1] & 0x7F) + ((b[2] & 0x7F) << 7)) - 8192;
        session.send_pitch_bend(static_cast<std::int16_t>(value), channel, 0);
    } else {
        session.send_raw(b, 0);
    }
}

SlotTable::SlotTable(Clock& clock, NanoClock now_ns) : clock_(clock), nowNs_(std::move(now_ns)) {}

std::optional<std::size_t> SlotTable::slot_of(std::string_view id) const {
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        if (slots_[i].host && slots_[i].id == id) {
            return i;
        }
    }
    return std::nullopt;
}

// The pointer is borrowed: it dangles once disconnect or end frees the slot.
UdpSessionHost* SlotTable::host(std::string_view id) {
    const auto i = slot_of(id);
    return i ? slots_[*i].host.get() : nullptr;
}

// Slot n owns ports kFirstPort + 2n for control and the next one for data, so a pair that cannot
// be bound is skipped for that of the next free slot. RTPMIDI_NO_PORT means free slots existed but
// none could bind; RTPMIDI_TABLE_FULL means none was free.
int SlotTable::create_slot(std::string_view id, const char* name, std::size_t& index) {
    const std::string_view session_name = name == nullptr ? std::string_view{"Surface"} : name;
    bool bind_failed = false;
    for (std::size_t n = 0; n < kSlotCount; ++n) {
        if (slots_[n].host) {
            continue;
        }
        auto host = std::make_unique<UdpSessionHost>(session_name,
                                                     static_cast<std::uint16_t>(kFirstPort + 2 * n), clock_);
        {
            const std::lock_guard lock(host->session().mutex());
            // begin reports a failed bind through this handler, but here a failure only means
            // trying the next slot.
            host->session().handlers().on_exception = nullptr;
        }
        if (!host->begin()) {
            bind_failed = true;
            continue;
        }
        // A session created during a hold must join it, or its first datagrams would leave ahead
        // of the release.
        if (holding_) {
            host->hold();
        }
        auto& slot = slots_[n];
        slot.id = std::string(id);
        // Fresh buckets keep the counts of the slot's former session out of this one's reports.
        slot.buckets = {};
        slot.host = std::move(host);
        // Must follow the move of the host into the slot, since the handlers are set through
        // slots_[n].host.
        install_handlers(n);
        index = n;
        return RTPMIDI_OK;
    }
    return bind_failed ? RTPMIDI_NO_PORT : RTPMIDI_TABLE_FULL;
}

// The id and bytes are lent for the length of the callback only; the handlers below build the
// bytes in local storage.
void SlotTable::emit_midi(std::size_t index, std::span<const std::uint8_t> bytes) const {
    if (callbacks_.midi != nullptr) {
        callbacks_.midi(slots_[index].id.c_str(), bytes.data(), bytes.size());
    }
}

// The closures keep the table's address and the slot index, so the table must stay where it is
// while sessions live. The id is looked up when an event arrives.
void SlotTable::install_handlers(std::size_t i) {
    auto& session = slots_[i].host->session();
    const std::lock_guard lock(session.mutex());
    auto& h = session.handlers();
    // The outer call fixes the message kind, and the lambda it returns is the handler. channel2
    // and single work the same way for shorter messages.
    const auto channel3 = [this, i](std::uint8_t kind) {
        return [this, i, kind](std::uint8_t channel, std::uint8_t a, std::uint8_t b) {
            const std::array<std::uint8_t, 3> bytes{mackie::status(kind, channel), a, b};
            emit_midi(i, bytes);
        };
    };
    const auto channel2 = [this, i](std::uint8_t kind) {
        return [this, i, kind](std::uint8_t channel, std::uint8_t a) {
            const std::array<std::uint8_t, 2> bytes{mackie::status(kind, channel), a};
            emit_midi(i, bytes);
        };
    };
    const auto single = [this, i](std::uint8_t byte) {
        return [this, i, byte] {
            const std::array<std::uint8_t, 1> bytes{byte};
            emit_midi(i, bytes);
        };
    };

    h.on_connected = [this, i, &session](std::uint32_t ssrc, std::string_view peer) {
        {
            // The query goes to the workstation that just connected, not to all.
            const std::lock_guard relock(session.mutex());
            session.flush_midi_packet(mackie::kHostConnectionQuery, ssrc);
        }
        if (callbacks_.connected != nullptr) {
            // The callback needs a terminated string, which a string_view does not promise.
            const std::string name(peer);
            callbacks_.connected(slots_[i].id.c_str(), name.c_str());
        }
    };
    h.on_disconnected = [this, i](std::uint32_t) {
        if (callbacks_.disconnected != nullptr) {
            callbacks_.disconnected(slots_[i].id.c_str());
        }
    };
    h.on_note_on = channel3(0x90);
    h.on_note_off = channel3(0x80);
    h.on_poly_after_touch = channel3(0xA0);
    h.on_control_change = channel3(0xB0);
    h.on_program_change = channel2(0xC0);
    h.on_after_touch = channel2(0xD0);
    h.on_pitch_bend = [this, i](std::uint8_t channel, std::int16_t value) {
        emit_midi(i, mackie::pitch_bend_bytes(channel, value));
    };
    h.on_sysex = [this, i, &session](std::span<const std::uint8_t> data) {
        const auto answer = mackie::device_answer(data);
        if (!answer.empty()) {
            // Answer the participant that asked; a query never reaches the others.
            session.send_raw(answer, session.current_ssrc());
        }
        // The handler gets the data without its framing, so F0 and F7 are put back: 7E 01 becomes
        // F0 7E 01 F7. This happens for an answered query too.
        std::vector<std::uint8_t> bytes;
        bytes.reserve(data.size() + 2);
        bytes.push_back(0xF0);
        bytes.insert(bytes.end(), data.begin(), data.end());
        bytes.push_back(0xF7);
        emit_midi(i, bytes);
    };
    h.on_clock = single(0xF8);
    h.on_start = single(0xFA);
    h.on_continue = single(0xFB);
    h.on_stop = single(0xFC);
    // Captured by value so that report can tell the session's own failures from a peer's.
    const auto own = session.ssrc();
    h.on_exception = [this, i, own](std::uint32_t ssrc, Exception kind) { report(i, own, ssrc, kind); };
}

// Without an error callback nothing is counted. The last two callback arguments are 0, 0 for
// unlimited words, and 1 with the number of left-out reports for limited ones.
void SlotTable::report(std::size_t i, std::uint32_t own_ssrc, std::uint32_t ssrc, Exception kind) {
    if (callbacks_.error == nullptr) {
        return;
    }
    const auto word = classify_exception(kind, ssrc == own_ssrc);
    const std::string code(word.code);
    if (word.bucket < 0) {
        callbacks_.error(slots_[i].id.c_str(), code.c_str(), 0, 0);
        return;
    }
    const auto left_out = slots_[i].buckets[static_cast<std::size_t>(word.bucket)].admit(nowNs_());
    if (left_out) {
        callbacks_.error(slots_[i].id.c_str(), code.c_str(), 1, *left_out);
    }
}

// An id already in the table keeps its session and ports and just invites one more peer, so
// several peers can share a slot. Null pointers give RTPMIDI_FAILED; an overlong id, an unparsable
// or zero address and port 0 give RTPMIDI_BAD_PARAMS.
int SlotTable::connect(const char* id, const char* address, std::uint16_t port, const char* name) {
    if (id == nullptr || address == nullptr) {
        return RTPMIDI_FAILED;
    }
    const std::string_view id_view(id);
    const auto peer = parse_ipv4(address);
    if (id_view.size() > kMaxIdLength || !peer || *peer == 0 || port == 0) {
        return RTPMIDI_BAD_PARAMS;
    }
    std::size_t index = 0;
    bool created = false;
    if (const auto existing = slot_of(id_view)) {
        index = *existing;
    } else {
        const int result = create_slot(id_view, name, index);
        if (result != RTPMIDI_OK) {
            return result;
        }
        created = true;
    }
    try {
        auto& session = slots_[index].host->session();
        // A null or empty name leaves the session's present name alone.
        if (name != nullptr && name[0] != '\0') {
            const std::lock_guard lock(session.mutex());
            session.set_name(name);
        }
        session.send_invite({*peer, port}, true);
    } catch (...) {
        // Only a slot made by this call is undone; an older one may still serve other peers.
        if (created) {
            slots_[index] = Slot{};
        }
        return RTPMIDI_FAILED;
    }
    return RTPMIDI_OK;
}

// Ends the whole session behind the id, with all its participants, and frees the slot for reuse.
void SlotTable::disconnect(const char* id) {
    if (id == nullptr) {
        return;
    }
    const auto index = slot_of(id);
    if (!index) {
        return;
    }
    try {
        slots_[*index].host->end();
    } catch (...) {
        // The slot is freed whatever ending it did.
    }
    slots_[*index] = Slot{};
}

void SlotTable::send(const char* id, const std::uint8_t* bytes, std::size_t length) {
    // The length check also guards dispatch_send, which reads the first byte unasked.
    if (id == nullptr || bytes == nullptr || length == 0) {
        return;
    }
    const auto index = slot_of(id);
    if (!index) {
        return;
    }
    try {
        dispatch_send(slots_[*index].host->session(), {bytes, length});
    } catch (...) {
        // A failed send is lost like a lost datagram.
    }
}

// Datagrams sent from now on are queued until release, which tick and tick_ready call first. The
// flag is kept for sessions created meanwhile.
void SlotTable::hold() {
    holding_ = true;
    for (auto& slot : slots_) {
        if (slot.host) {
            slot.host->hold();
        }
    }
}

void SlotTable::release() {
    holding_ = false;
    for (auto& slot : slots_) {
        if (slot.host) {
            slot.host->release();
        }
    }
}

// Never waits. Returns 1 when a session took MIDI or stopped at its read budget, so that the
// caller knows another tick may find more.
int SlotTable::tick() {
    release();
    // One readiness poll over every socket instead of two reads per session:
    // an idle table then costs one system call per tick.
    std::array<pollfd, 2 * kSlotCount> fds{};
    std::size_t count = 0;
    for (const auto& slot : slots_) {
        if (slot.host) {
            fds[count++] = {slot.host->control_descriptor(), POLLIN, 0};
            fds[count++] = {slot.host->data_descriptor(), POLLIN, 0};
        }
    }
    const bool polled = count > 0 && ::poll(fds.data(), count, 0) >= 0;
    std::array<int, 2 * kSlotCount> readable{};
    std::size_t ready = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Without an answer from the poll every socket is read, as it may hold datagrams.
        if (!polled || fds[i].revents != 0) {
            readable[ready++] = fds[i].fd;
        }
    }
    return read_sessions({readable.data(), ready});
}

// For a caller that has already waited on the sockets from descriptors and passes those that are
// ready.
int SlotTable::tick_ready(std::span<const int> readable) {
    release();
    return read_sessions(readable);
}

// Every session is read, even with no socket listed, because the read also sends what is held and
// runs the session's timers.
int SlotTable::read_sessions(std::span<const int> readable) {
    const auto listed = [readable](int fd) {
        return fd >= 0 && std::find(readable.begin(), readable.end(), fd) != readable.end();
    };
    int any = 0;
    for (auto& slot : slots_) {
        if (!slot.host) {
            continue;
        }
        try {
            any |=
                slot.host->read(listed(slot.host->control_descriptor()), listed(slot.host->data_descriptor()))
                    ? 1
                    : 0;
        } catch (...) {
            // One faulty cycle must not stop the other sessions.
        }
    }
    return any;
}

// Writes at most out.size() descriptors and drops the rest without notice; room for 2 * kSlotCount
// always suffices.
std::size_t SlotTable::descriptors(std::span<int> out) const {
    std::size_t count = 0;
    for (const auto& slot : slots_) {
        if (!slot.host) {
            continue;
        }
        for (const int fd : {slot.host->control_descriptor(), slot.host->data_descriptor()}) {
            if (fd >= 0 && count < out.size()) {
                out[count++] = fd;
            }
        }
    }
    return count;
}

std::optional<std::uint64_t> SlotTable::next_deadline() const {
    std::optional<std::uint64_t> next;
    for (const auto& slot : slots_) {
        if (slot.host) {
            next = earliest(next, slot.host->next_deadline());
        }
    }
    return next;
}

// Uses the clock the sessions were built with, so that deadline and present time share one scale.
int SlotTable::next_timeout() {
    return wait_milliseconds(next_deadline(), clock_.millis());
}

// Returns how many sessions ended without an exception; all slots are freed either way.
int SlotTable::end() {
    int count = 0;
    for (auto& slot : slots_) {
        if (!slot.host) {
            continue;
        }
        try {
            slot.host->end();
            ++count;
        } catch (...) {
            // Freed, but not counted as ended.
        }
        slot = Slot{};
    }
    return count;
}

}  // namespace rtpmidi
