/* Clicks the left button at a point of the Wayland compositor's screen through a virtual pointer,
 * as a user's mouse would: the compositor has no input device of its own.  X and Y are pixels of
 * the screen of WIDTH x HEIGHT pixels.  Usage: pointer_click X Y WIDTH HEIGHT */
#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "wayland_client.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

static uint32_t now_ms(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint32_t)(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

/* The compositor has handled what was sent, and the client under the pointer has had a moment
 * to take it (a new pointer first makes every client bind its own). */
static void settle(struct wl_display* display, long milliseconds) {
    wl_display_roundtrip(display);
    struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000};
    nanosleep(&pause, NULL);
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: pointer_click X Y WIDTH HEIGHT\n");
        return 2;
    }
    const uint32_t x = (uint32_t)atoi(argv[1]), y = (uint32_t)atoi(argv[2]);
    const uint32_t width = (uint32_t)atoi(argv[3]), height = (uint32_t)atoi(argv[4]);
    void* global = NULL;
    struct wl_display* display =
        connect_with_global("pointer_click", &zwlr_virtual_pointer_manager_v1_interface, &global);
    if (display == NULL)
        return 1;
    struct zwlr_virtual_pointer_manager_v1* manager = global;
    struct zwlr_virtual_pointer_v1* pointer =
        zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, NULL);
    settle(display, 500);
    zwlr_virtual_pointer_v1_motion_absolute(pointer, now_ms(), x, y, width, height);
    zwlr_virtual_pointer_v1_frame(pointer);
    settle(display, 200);
    zwlr_virtual_pointer_v1_button(pointer, now_ms(), BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
    zwlr_virtual_pointer_v1_frame(pointer);
    settle(display, 50);
    zwlr_virtual_pointer_v1_button(pointer, now_ms(), BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(pointer);
    settle(display, 200);
    zwlr_virtual_pointer_v1_destroy(pointer);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
