/* Asks the Wayland compositor of WAYLAND_DISPLAY for an activation token, as a launcher does for the
 * program it starts, and prints it.  Exit status 1 when the compositor offers no activation or
 * never answers within five seconds.  Usage: activation_token */
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wayland-client.h>

#include "xdg-activation-v1-client-protocol.h"

static struct xdg_activation_v1* activation;
static char* token;

static void on_global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                      uint32_t version) {
    (void)data;
    (void)version;
    if (strcmp(interface, xdg_activation_v1_interface.name) == 0)
        activation = wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1);
}

static void on_global_remove(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

static void on_done(void* data, struct xdg_activation_token_v1* request, const char* text) {
    (void)data;
    (void)request;
    token = strdup(text);
}

static const struct xdg_activation_token_v1_listener token_listener = {on_done};

int main(void) {
    struct wl_display* display = wl_display_connect(NULL);
    if (display == NULL) {
        fprintf(stderr, "activation_token: no Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    if (activation == NULL) {
        fprintf(stderr, "activation_token: the compositor offers no activation\n");
        return 1;
    }
    struct xdg_activation_token_v1* request = xdg_activation_v1_get_activation_token(activation);
    xdg_activation_token_v1_add_listener(request, &token_listener, NULL);
    xdg_activation_token_v1_commit(request);
    wl_display_flush(display);
    struct pollfd watched = {wl_display_get_fd(display), POLLIN, 0};
    while (token == NULL && poll(&watched, 1, 5000) > 0) {
        if (wl_display_dispatch(display) < 0)
            break;
    }
    if (token == NULL) {
        fprintf(stderr, "activation_token: no token from the compositor\n");
        return 1;
    }
    printf("%s\n", token);
    free(token);
    wl_display_disconnect(display);
    return 0;
}
