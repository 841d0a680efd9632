/* Watches the X server for a top-level window with the given title to be mapped and, from that
   moment on, reads the window's pixels back as fast as the server hands them out, so a test sees
   what the user sees in the first instants.  Prints "ready" once it listens, then one line per
   frame: "MILLISECONDS_SINCE_MAP PIXELS_OF_COLOUR PIXELS_UNLIKE_THE_CORNER CORNER_RRGGBB", and
   stops once the
   window has shown content (a frame with more than 1000 pixels unlike its corner) in three frames
   in a row, or after the given number of seconds.
   Usage: first_frames TITLE RRGGBB SECONDS        Exit status 0 when the window was seen. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

static int has_title(Display* display, Window window, const char* title) {
    char* name = NULL;
    int same = 0;
    if (XFetchName(display, window, &name) && name != NULL) {
        same = strcmp(name, title) == 0;
        XFree(name);
    }
    return same;
}

/* Blocks until a child of the root with the title is mapped, or the deadline passes. */
static Window wait_for_map(Display* display, const char* title, double deadline) {
    const int fd = ConnectionNumber(display);
    while (now_ms() < deadline) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && has_title(display, event.xmap.window, title))
                return event.xmap.window;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        struct timeval wait = {0, 100000};
        select(fd + 1, &readable, NULL, NULL, &wait);
    }
    return 0;
}

/* The common 32-bit layout is read directly; XGetPixel per pixel is too slow to keep up. */
static unsigned long pixel_at(XImage* image, int x, int y) {
    if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst)
        return ((const unsigned int*)(image->data + (long)y * image->bytes_per_line))[x] & 0xFFFFFF;
    return XGetPixel(image, x, y) & 0xFFFFFF;
}

static int ignore_errors(Display* display, XErrorEvent* error) {
    (void)display;
    (void)error;
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: first_frames TITLE RRGGBB SECONDS\n");
        return 2;
    }
    const char* title = argv[1];
    const unsigned long colour = strtoul(argv[2], NULL, 16);
    const double seconds = atof(argv[3]);
    Display* display = XOpenDisplay(NULL);
    if (display == NULL)
        return 1;
    XSetErrorHandler(ignore_errors);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    printf("ready\n");
    fflush(stdout);

    const Window window = wait_for_map(display, title, now_ms() + seconds * 1000.0);
    if (window == 0) {
        fprintf(stderr, "first_frames: no window \"%s\" was mapped\n", title);
        return 1;
    }
    const double mapped = now_ms();
    int shown_in_a_row = 0;
    while (shown_in_a_row < 3 && now_ms() - mapped < seconds * 1000.0) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, window, &attributes))
            break;
        XImage* image =
            XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
        if (image == NULL)
            continue;
        const unsigned long corner = pixel_at(image, 0, 0);
        long of_colour = 0;
        long unlike_corner = 0;
        for (int y = 0; y < image->height; ++y) {
            for (int x = 0; x < image->width; ++x) {
                const unsigned long pixel = pixel_at(image, x, y);
                of_colour += pixel == colour;
                unlike_corner += pixel != corner;
            }
        }
        XDestroyImage(image);
        printf("%.0f %ld %ld %06lx\n", now_ms() - mapped, of_colour, unlike_corner, corner);
        fflush(stdout);
        shown_in_a_row = unlike_corner > 1000 ? shown_in_a_row + 1 : 0;
    }
    XCloseDisplay(display);
    return 0;
}
