// The meter benchmark's floor in the real window's engine: the smallest GTK 3 + WebKitGTK window,
// as large as the program's, showing one page given by its address. It draws in the rendering mode
// the program picks on this machine, so floor and case are drawn the same way.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/graphics_probe.h"

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 2) {
        g_printerr("usage: %s ADDRESS\n", argv[0]);
        return 2;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Meter Floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    GtkWidget* view = webkit_web_view_new();
    platform::choose_rendering_mode(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)));
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
