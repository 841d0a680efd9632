/* Asks the Wayland compositor of WAYLAND_DISPLAY for an activation token as a launcher does for the
 * program that a user clicked in it: from the launcher's own window, with the serial of the click.
 * A compositor may hold a token without them good for no more than marking a window urgent (sway
 * 1.10 does).  The launcher is a plain window; the click comes from a virtual pointer at the middle
 * of the screen of WIDTH x HEIGHT pixels, where the compositor puts a window that it floats or
 * tiles alone.  Prints the token.  Exit status 1 when the compositor offers a global this needs
 * too little, or does not answer within five seconds.  Usage: activation_token WIDTH HEIGHT */
#define _GNU_SOURCE
#include <linux/input-event-codes.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <wayland-client.h>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"
#include "xdg-activation-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

enum { WINDOW_WIDTH = 320, WINDOW_HEIGHT = 240 };

/* Every global is bound at version 1, so the listeners name only the events of version 1. */

struct launcher {
    struct wl_compositor* compositor;
    struct wl_shm* shm;
    struct wl_seat* seat;
    struct xdg_wm_base* shell;
    struct xdg_activation_v1* activation;
    struct zwlr_virtual_pointer_manager_v1* pointers;
    struct wl_pointer* pointer;
    int configured;
    int shown;
    int clicked;
    uint32_t click_serial;
    int tokened;
    char* token;
};

static void on_global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                      uint32_t version) {
    (void)version;
    struct launcher* l = data;
    if (strcmp(interface, wl_compositor_interface.name) == 0)
        l->compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 1);
    else if (strcmp(interface, wl_shm_interface.name) == 0)
        l->shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
    else if (strcmp(interface, wl_seat_interface.name) == 0 && l->seat == NULL)
        l->seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
    else if (strcmp(interface, xdg_wm_base_interface.name) == 0)
        l->shell = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
    else if (strcmp(interface, xdg_activation_v1_interface.name) == 0)
        l->activation = wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1);
    else if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        l->pointers = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
}

static void on_global_remove(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {.global = on_global,
                                                              .global_remove = on_global_remove};

static void on_ping(void* data, struct xdg_wm_base* shell, uint32_t serial) {
    (void)data;
    xdg_wm_base_pong(shell, serial);
}

static const struct xdg_wm_base_listener shell_listener = {.ping = on_ping};

static void on_surface_configure(void* data, struct xdg_surface* surface, uint32_t serial) {
    xdg_surface_ack_configure(surface, serial);
    ((struct launcher*)data)->configured = 1;
}

static const struct xdg_surface_listener surface_listener = {.configure = on_surface_configure};

static void on_toplevel_configure(void* data, struct xdg_toplevel* toplevel, int32_t width, int32_t height,
                                  struct wl_array* states) {
    (void)data;
    (void)toplevel;
    (void)width;
    (void)height;
    (void)states;
}

static void on_toplevel_close(void* data, struct xdg_toplevel* toplevel) {
    (void)data;
    (void)toplevel;
}

static const struct xdg_toplevel_listener toplevel_listener = {.configure = on_toplevel_configure,
                                                               .close = on_toplevel_close};

static void on_frame(void* data, struct wl_callback* callback, uint32_t time) {
    (void)time;
    wl_callback_destroy(callback);
    ((struct launcher*)data)->shown = 1;
}

static const struct wl_callback_listener frame_listener = {.done = on_frame};

static void on_enter(void* data, struct wl_pointer* pointer, uint32_t serial, struct wl_surface* surface,
                     wl_fixed_t x, wl_fixed_t y) {
    (void)data;
    (void)pointer;
    (void)serial;
    (void)surface;
    (void)x;
    (void)y;
}

static void on_leave(void* data, struct wl_pointer* pointer, uint32_t serial, struct wl_surface* surface) {
    (void)data;
    (void)pointer;
    (void)serial;
    (void)surface;
}

static void on_motion(void* data, struct wl_pointer* pointer, uint32_t time, wl_fixed_t x, wl_fixed_t y) {
    (void)data;
    (void)pointer;
    (void)time;
    (void)x;
    (void)y;
}

static void on_button(void* data, struct wl_pointer* pointer, uint32_t serial, uint32_t time, uint32_t button,
                      uint32_t state) {
    (void)pointer;
    (void)time;
    struct launcher* l = data;
    if (button == BTN_LEFT && state == WL_POINTER_BUTTON_STATE_PRESSED) {
        l->click_serial = serial;
        l->clicked = 1;
    }
}

static void on_axis(void* data, struct wl_pointer* pointer, uint32_t time, uint32_t axis, wl_fixed_t value) {
    (void)data;
    (void)pointer;
    (void)time;
    (void)axis;
    (void)value;
}

static const struct wl_pointer_listener pointer_listener = {
    .enter = on_enter, .leave = on_leave, .motion = on_motion, .button = on_button, .axis = on_axis};

static void on_capabilities(void* data, struct wl_seat* seat, uint32_t capabilities) {
    struct launcher* l = data;
    if ((capabilities & WL_SEAT_CAPABILITY_POINTER) != 0 && l->pointer == NULL) {
        l->pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(l->pointer, &pointer_listener, l);
    }
}

static const struct wl_seat_listener seat_listener = {.capabilities = on_capabilities};

static void on_token(void* data, struct xdg_activation_token_v1* request, const char* text) {
    (void)request;
    struct launcher* l = data;
    l->token = strdup(text);
    l->tokened = l->token != NULL;
}

static const struct xdg_activation_token_v1_listener token_listener = {.done = on_token};

/* Dispatches until *flag is set; 0 when the compositor did not get there within five seconds. */
static int wait_for(struct wl_display* display, const int* flag) {
    const time_t until = time(NULL) + 5;
    while (!*flag && time(NULL) < until) {
        wl_display_flush(display);
        struct pollfd watched = {wl_display_get_fd(display), POLLIN, 0};
        if (poll(&watched, 1, 100) > 0 && wl_display_dispatch(display) < 0)
            return 0;
        wl_display_dispatch_pending(display);
    }
    return *flag;
}

/* Handles what the compositor sends for that many milliseconds. */
static void settle(struct wl_display* display, long milliseconds) {
    const struct timespec pause = {0, 10 * 1000000};
    for (long waited = 0; waited < milliseconds; waited += 10) {
        wl_display_roundtrip(display);
        nanosleep(&pause, NULL);
    }
}

static uint32_t now_ms(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint32_t)(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

/* A light grey buffer of the window's size. */
static struct wl_buffer* window_buffer(struct wl_shm* shm) {
    const int stride = WINDOW_WIDTH * 4, bytes = stride * WINDOW_HEIGHT;
    const int fd = memfd_create("activation-token-window", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, bytes) != 0)
        return NULL;
    void* pixels = mmap(NULL, (size_t)bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) {
        close(fd);
        return NULL;
    }
    memset(pixels, 0xd0, (size_t)bytes);
    munmap(pixels, (size_t)bytes);
    struct wl_shm_pool* pool = wl_shm_create_pool(shm, fd, bytes);
    struct wl_buffer* buffer =
        wl_shm_pool_create_buffer(pool, 0, WINDOW_WIDTH, WINDOW_HEIGHT, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

static int fail(const char* why) {
    fprintf(stderr, "activation_token: %s\n", why);
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 3)
        return fprintf(stderr, "usage: activation_token WIDTH HEIGHT\n"), 2;
    const uint32_t width = (uint32_t)atoi(argv[1]), height = (uint32_t)atoi(argv[2]);
    struct wl_display* display = wl_display_connect(NULL);
    if (display == NULL)
        return fail("no Wayland display");
    struct launcher l = {0};
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, &l);
    wl_display_roundtrip(display);
    if (l.compositor == NULL || l.shm == NULL || l.seat == NULL || l.shell == NULL || l.activation == NULL ||
        l.pointers == NULL)
        return fail(
            "the compositor lacks a global a launcher needs (activation, shell, seat, virtual pointer)");
    xdg_wm_base_add_listener(l.shell, &shell_listener, &l);
    wl_seat_add_listener(l.seat, &seat_listener, &l);

    struct wl_surface* surface = wl_compositor_create_surface(l.compositor);
    struct xdg_surface* shell_surface = xdg_wm_base_get_xdg_surface(l.shell, surface);
    xdg_surface_add_listener(shell_surface, &surface_listener, &l);
    struct xdg_toplevel* toplevel = xdg_surface_get_toplevel(shell_surface);
    xdg_toplevel_add_listener(toplevel, &toplevel_listener, &l);
    xdg_toplevel_set_title(toplevel, "Launcher");
    xdg_toplevel_set_app_id(toplevel, "launcher");
    wl_surface_commit(surface);
    if (!wait_for(display, &l.configured))
        return fail("the launcher's window was never configured");
    struct wl_buffer* buffer = window_buffer(l.shm);
    if (buffer == NULL)
        return fail("no buffer for the launcher's window");
    wl_surface_attach(surface, buffer, 0, 0);
    wl_surface_damage(surface, 0, 0, WINDOW_WIDTH, WINDOW_HEIGHT);
    wl_callback_add_listener(wl_surface_frame(surface), &frame_listener, &l);
    wl_surface_commit(surface);
    if (!wait_for(display, &l.shown))
        return fail("the launcher's window was never shown");

    /* A new pointer first makes every client bind its own: the click waits for that. */
    struct zwlr_virtual_pointer_v1* mouse =
        zwlr_virtual_pointer_manager_v1_create_virtual_pointer(l.pointers, NULL);
    settle(display, 500);
    zwlr_virtual_pointer_v1_motion_absolute(mouse, now_ms(), width / 2, height / 2, width, height);
    zwlr_virtual_pointer_v1_frame(mouse);
    settle(display, 200);
    zwlr_virtual_pointer_v1_button(mouse, now_ms(), BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
    zwlr_virtual_pointer_v1_frame(mouse);
    settle(display, 50);
    zwlr_virtual_pointer_v1_button(mouse, now_ms(), BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(mouse);
    if (!wait_for(display, &l.clicked))
        return fail("the click never reached the launcher's window");

    struct xdg_activation_token_v1* request = xdg_activation_v1_get_activation_token(l.activation);
    xdg_activation_token_v1_add_listener(request, &token_listener, &l);
    xdg_activation_token_v1_set_serial(request, l.click_serial, l.seat);
    xdg_activation_token_v1_set_surface(request, surface);
    xdg_activation_token_v1_commit(request);
    if (!wait_for(display, &l.tokened))
        return fail("no token from the compositor");
    printf("%s\n", l.token);
    free(l.token);
    zwlr_virtual_pointer_v1_destroy(mouse);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
