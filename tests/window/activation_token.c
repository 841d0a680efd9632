/* Asks the Wayland compositor of WAYLAND_DISPLAY for an activation token, as a launcher does for the
 * program it starts, and prints it.  Exit status 1 when the compositor offers no activation or
 * never answers within five seconds.  Usage: activation_token */
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "wayland_client.h"
#include "xdg-activation-v1-client-protocol.h"

static char* token;

static void on_done(void* data, struct xdg_activation_token_v1* request, const char* text) {
    (void)data;
    (void)request;
    token = strdup(text);
}

static const struct xdg_activation_token_v1_listener token_listener = {on_done};

int main(void) {
    void* global = NULL;
    struct wl_display* display =
        connect_with_global("activation_token", &xdg_activation_v1_interface, &global);
    if (display == NULL)
        return 1;
    struct xdg_activation_v1* activation = global;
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
