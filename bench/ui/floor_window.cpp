// The meter benchmark's floor in the real window's engine: the smallest GTK 3 + WebKitGTK window,
// as large as the program's, showing one page given by its address. It draws in the rendering mode
// the program picks on this machine, so floor and case are drawn the same way.
// With --events, each line on standard input is a frame of events as the test bridge sends it
// ({"events": [...]}), handed to the page by one script evaluation, as the program hands over its
// batches: `window.__floor_events(frame)`.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

#include "platform/graphics_probe.h"

namespace {

gboolean on_line(GIOChannel* input, GIOCondition, gpointer view) {
    gchar* line = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(input, &line, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        g_free(line);
        return G_SOURCE_REMOVE;
    }
    if (line != nullptr && length > 1) {
        const std::string script =
            "window.__floor_events&&window.__floor_events(" + std::string(line, std::strlen(line) - 1) + ")";
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), -1, nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }
    g_free(line);
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const bool events = argc == 3 && std::strcmp(argv[2], "--events") == 0;
    if (argc != 2 && !events) {
        g_printerr("usage: %s ADDRESS [--events]\n", argv[0]);
        return 2;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Meter Floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    GtkWidget* view = webkit_web_view_new();
    platform::choose_rendering_mode(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)));
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    if (events) {
        GIOChannel* input = g_io_channel_unix_new(0);
        g_io_channel_set_encoding(input, nullptr, nullptr);
        g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), &on_line, view);
    }
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
