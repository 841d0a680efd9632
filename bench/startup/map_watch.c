/* Prints "ready" once it listens to the X server, then, when a top-level window with the given
   title is mapped, the moment of the map in seconds on the monotonic clock, and exits.
   Usage: map_watch TITLE SECONDS            Exit status 1 when no such window was mapped in time. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static int ignore_errors(Display* display, XErrorEvent* error) {
    (void)display;
    (void)error;
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: map_watch TITLE SECONDS\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (display == NULL)
        return 1;
    XSetErrorHandler(ignore_errors);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    printf("ready\n");
    fflush(stdout);
    const double deadline = now() + atof(argv[2]);
    const int fd = ConnectionNumber(display);
    while (now() < deadline) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != MapNotify)
                continue;
            const double mapped = now();
            char* name = NULL;
            if (XFetchName(display, event.xmap.window, &name) && name != NULL) {
                const int same = strcmp(name, argv[1]) == 0;
                XFree(name);
                if (same) {
                    printf("%.6f\n", mapped);
                    return 0;
                }
            }
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        struct timeval wait = {0, 100000};
        select(fd + 1, &readable, NULL, NULL, &wait);
    }
    return 1;
}
