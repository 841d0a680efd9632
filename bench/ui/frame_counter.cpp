// A GTK module for the meter benchmark (GTK_MODULES=<path to it>): counts the frames a window
// shows of its web view, the same way in the program and in the floor window and under X11 and
// Wayland alike. A frame shown is one drawing of a WebKitWebView by the window's paint: the web
// view draws the page's last rendering into the window's buffer once for each frame that the
// window presents, whatever the engine's rendering mode, and only where the page has changed.
// The count lives in the file named by METER_FRAMES_FILE, mapped shared: the benchmark reads it at
// the start and the end of its measure without asking the window anything, and the window pays one
// increment a frame. Main thread only (GTK's paint).
#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

volatile std::uint64_t* frames = nullptr;

gboolean on_draw(GtkWidget*, cairo_t*, gpointer) {
    *frames = *frames + 1;
    return FALSE;
}

// GTK draws a widget without a signal when no handler is connected to its "draw", so the count
// connects one to each web view as it is realised.
gboolean on_realize(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
    GObject* widget = G_OBJECT(g_value_get_object(&values[0]));
    if (std::strcmp(G_OBJECT_TYPE_NAME(widget), "WebKitWebView") == 0 &&
        g_object_get_data(widget, "meter-frames") == nullptr) {
        g_object_set_data(widget, "meter-frames", widget);
        g_signal_connect(widget, "draw", G_CALLBACK(&on_draw), nullptr);
    }
    return TRUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
    const char* path = std::getenv("METER_FRAMES_FILE");
    if (path == nullptr || frames != nullptr)
        return;
    const int file = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (file < 0 || ftruncate(file, sizeof(std::uint64_t)) != 0) {
        g_printerr("frame counter: cannot open %s\n", path);
        if (file >= 0)
            close(file);
        return;
    }
    void* mapped = mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    close(file);
    if (mapped == MAP_FAILED) {
        g_printerr("frame counter: cannot map %s\n", path);
        return;
    }
    frames = static_cast<volatile std::uint64_t*>(mapped);
    g_type_class_unref(g_type_class_ref(GTK_TYPE_WIDGET));
    g_signal_add_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), 0, &on_realize, nullptr, nullptr);
}
