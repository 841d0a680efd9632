#pragma once
/* Plain C interface of the Ember+ engine. One Ember+ consumer per surface id, kept in a
 * process-wide registry. Every function returns at once except ember_connect, ember_disconnect
 * and ember_shutdown, which wait for a stopped client's worker (at most one connection attempt,
 * 3 s per resolved address). No exception crosses this interface; absent (NULL) texts and unknown
 * surface ids or channels do nothing. Callbacks run on the reporting thread (a client's worker, or
 * the caller of ember_set_on/ember_set_pfl after a Lawo MF key press) and must accept calls from
 * several threads at once. Texts passed to callbacks are valid only during the call. */
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* State report: surface id and the JSON state text of that surface. */
typedef void (*EmberStateCallback)(const char* core_id, const char* state_json);
/* Log line: level 1 error, 2 warning, 3 information, 4 debug. */
typedef void (*EmberLogCallback)(int level, const char* text);

void ember_init(EmberStateCallback on_state);
void ember_log_init(EmberLogCallback on_log);
/* Key names are normalised (lower case, no spaces, hyphens, underscores); empty gives mf3 / mf4. */
void ember_set_lawo_on_key(const char* key_name);
void ember_set_lawo_pfl_key(const char* key_name);

/* Replaces the surface's client by a new, started one for "host", "host:port" or "[v6]:port". */
void ember_connect(const char* core_id, const char* addr);
void ember_disconnect(const char* core_id);
void ember_set_fader(const char* core_id, int32_t channel, double level_db);
void ember_set_on(const char* core_id, int32_t channel, bool on);
void ember_set_pfl(const char* core_id, int32_t channel, bool pfl);

/* Stops and releases every client; call from the application's exit hook. Later calls of
 * ember_connect work again. */
void ember_shutdown(void);

#ifdef __cplusplus
}
#endif
