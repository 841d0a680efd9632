#pragma once
/* Plain C interface of the RTP-MIDI engine: a table of 32 AppleMIDI sessions
 * keyed by surface id, each on local ports 5100 + 2n (control) and 5101 + 2n
 * (data), emulating a Mackie Control main unit towards the workstation.
 *
 * Threads: every function, and every callback, runs on the one thread that
 * calls them (the core's poll thread); nothing here is locked for other
 * threads. No C++ exception leaves any function. Strings are NUL-terminated;
 * strings handed to callbacks live only for the call. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results of rtpmidi_connect. */
#define RTPMIDI_OK 0
#define RTPMIDI_TABLE_FULL (-1) /* all 32 slots are taken                    */
#define RTPMIDI_NO_PORT (-2)    /* a new slot was needed; no port pair bound */
#define RTPMIDI_FAILED (-3)     /* null id or address, or an internal fault  */
#define RTPMIDI_BAD_PARAMS                       \
    (-4) /* id over 63 bytes, address not dotted \
            IPv4 (or 0.0.0.0), or port 0; nothing made */

/* One complete MIDI message received for a surface. */
typedef void (*rtpmidi_midi_cb)(const char* id, const uint8_t* bytes, size_t length);
/* A participant connected; peer_name is its session name (maybe empty). */
typedef void (*rtpmidi_connected_cb)(const char* id, const char* peer_name);
/* A connected participant was lost or ended the session. */
typedef void (*rtpmidi_disconnected_cb)(const char* id);
/* flag 0: an error ("too-many-participants", "no-response", "no-port"),
 * reported every time, suppressed 0. flag 1: a rate-limited warning
 * ("invalid-midi", "sysex-too-long", "out-of-memory", "send-too-long", or an
 * exception name), with the number of the same bucket left out since the last. */
typedef void (*rtpmidi_error_cb)(const char* id, const char* code, int flag, uint32_t suppressed);

/* Stores the callbacks (any may be null), replacing earlier ones. Call first. */
void rtpmidi_init(rtpmidi_midi_cb on_midi, rtpmidi_connected_cb on_connected,
                  rtpmidi_disconnected_cb on_disconnected, rtpmidi_error_cb on_error);

/* Makes sure a session exists for id and invites the workstation at the dotted
 * IPv4 address and control port. An id that already has a session keeps its
 * slot and ports, is renamed when name is neither null nor empty, and invites
 * the address as a further participant (the same address and port restart
 * their participant). name null gives "Surface"; at most 24 bytes are kept.
 * Returns one of the RTPMIDI_* results above. */
int rtpmidi_connect(const char* id, const char* address, uint16_t port, const char* name);

/* Sends the end-session message to every connected participant and frees the
 * id's slot. Nothing when id is null or unknown. */
void rtpmidi_disconnect(const char* id);

/* Sends one MIDI message to every connected participant of the id's session.
 * Nothing when an argument is null or zero, or the id is unknown. */
void rtpmidi_send(const char* id, const uint8_t* bytes, size_t length);

/* From rtpmidi_hold to rtpmidi_release, what the sessions send is held and
 * leaves at rtpmidi_release in order, in one system call per socket instead of
 * one per datagram: for a run of rtpmidi_send calls. The same datagrams leave
 * as without holding. rtpmidi_tick, rtpmidi_disconnect and rtpmidi_end send
 * what is held first (rtpmidi_tick also ends the holding). */
void rtpmidi_hold(void);
void rtpmidi_release(void);

/* Lets every session read its sockets and run its timers once. Returns 1 when
 * MIDI was dispatched or datagrams are still waiting (call it again at once),
 * else 0. */
int rtpmidi_tick(void);

/* rtpmidi_tick for a caller that has just waited on rtpmidi_descriptors: reads only the sockets
 * among fds (the count of them that the wait found readable) without asking the system again, and
 * runs every session's timers. Returns as rtpmidi_tick. */
int rtpmidi_tick_ready(const int* fds, size_t count);

/* Ends and frees every session; returns how many were ended. */
int rtpmidi_end(void);

/* Most descriptors rtpmidi_descriptors reports: two sockets per slot. */
#define RTPMIDI_MAX_DESCRIPTORS 64

/* Writes the open sockets of every session into fds (at most capacity) and
 * returns how many. One becoming readable means rtpmidi_tick has a datagram to
 * handle. The set changes only in rtpmidi_connect, rtpmidi_disconnect and
 * rtpmidi_end. */
size_t rtpmidi_descriptors(int* fds, size_t capacity);

/* Milliseconds until rtpmidi_tick next has timer work (an invitation to repeat,
 * a reconnection, a clock round, a silent peer to drop): 0 when it is due now,
 * -1 when no timer is pending. Together with rtpmidi_descriptors it lets the
 * caller sleep in one wait until there is something to do. */
int rtpmidi_next_timeout(void);

#ifdef __cplusplus
}
#endif
