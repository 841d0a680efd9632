/*
 * Forwards each C call to one process-wide session table and turns a C++ exception into a plain
 * return value, since none may unwind into a C caller. The calls share that table and its hold
 * state, so order matters: callbacks go in first, then connections, then sends and ticks.
 */
#include "rtpmidi/rtpmidi_ffi.h"

#include "rtpmidi/clock.h"
#include "rtpmidi/slots.h"
#include "rtpmidi/udp_socket.h"

namespace {

rtpmidi::SlotTable& table() {
    // Both are built on the first call and destroyed in reverse order, so the clock must stay
    // declared before the table that keeps a reference to it.
    static rtpmidi::SteadyClock clock;
    static rtpmidi::SlotTable slots(clock, rtpmidi::monotonic_nanos);
    return slots;
}

}  // namespace

extern "C" {

void rtpmidi_init(rtpmidi_midi_cb on_midi, rtpmidi_connected_cb on_connected,
                  rtpmidi_disconnected_cb on_disconnected, rtpmidi_error_cb on_error) {
    try {
        table().set_callbacks({on_midi, on_connected, on_disconnected, on_error});
        rtpmidi::init_networking();
    } catch (...) {
        return;
    }
}

int rtpmidi_connect(const char* id, const char* address, uint16_t port, const char* name) {
    try {
        return table().connect(id, address, port, name);
    } catch (...) {
        return RTPMIDI_FAILED;
    }
}

void rtpmidi_disconnect(const char* id) {
    try {
        table().disconnect(id);
    } catch (...) {
        return;
    }
}

void rtpmidi_send(const char* id, const uint8_t* bytes, size_t length) {
    try {
        table().send(id, bytes, length);
    } catch (...) {
        return;
    }
}

void rtpmidi_hold(void) {
    try {
        table().hold();
    } catch (...) {
        return;
    }
}

void rtpmidi_release(void) {
    try {
        table().release();
    } catch (...) {
        return;
    }
}

int rtpmidi_tick(void) {
    try {
        return table().tick();
    } catch (...) {
        // A failed tick reads as no work left, so the caller returns to its wait instead of
        // calling again at once.
        return 0;
    }
}

int rtpmidi_tick_ready(const int* fds, size_t count) {
    try {
        // A null fds becomes an empty span whatever count says: no socket is read, but timers
        // still run.
        return table().tick_ready({fds, fds == nullptr ? 0 : count});
    } catch (...) {
        return 0;
    }
}

int rtpmidi_end(void) {
    try {
        return table().end();
    } catch (...) {
        return 0;
    }
}

size_t rtpmidi_descriptors(int* fds, size_t capacity) {
    // Otherwise a null pointer with a nonzero capacity would form a span that gets written
    // through.
    if (fds == nullptr) {
        return 0;
    }
    try {
        return table().descriptors({fds, capacity});
    } catch (...) {
        return 0;
    }
}

int rtpmidi_next_timeout(void) {
    try {
        return table().next_timeout();
    } catch (...) {
        // Without a deadline the caller would sleep until a datagram: wake soon instead.
        return 1;
    }
}

}  // extern "C"
