/* What the test clients of the Wayland compositor share: the connection to WAYLAND_DISPLAY with
 * the one global each of them needs, bound at version 1.  Single-threaded, as the clients are. */
#ifndef TAVILORNE_TESTS_WAYLAND_CLIENT_H
#define TAVILORNE_TESTS_WAYLAND_CLIENT_H

#include <wayland-client.h>

/* The connection with the compositor's global of that interface in *global; NULL, with the reason
 * on standard error after the client's name, when there is no display or the compositor offers
 * no such global. */
struct wl_display* connect_with_global(const char* client, const struct wl_interface* interface,
                                       void** global);

#endif
