#pragma once
// Follows a GTK window's plain size and position and its maximized and full-screen states, puts it
// where the geometry memory last left it and records it there at exit (platform/geometry_memory.h).
// It also holds the window to its minimum size where no window manager does.  Main thread only.
#include <gtk/gtk.h>

#include <filesystem>

#include "app/context.h"
#include "platform/geometry_memory.h"

namespace platform {

class GeometryTracking {
  public:
    GeometryTracking(GtkWidget* window, const app::MainWindowDescription& description,
                     GeometryProperties properties, std::filesystem::path file);
    GeometryTracking(const GeometryTracking&) = delete;
    GeometryTracking& operator=(const GeometryTracking&) = delete;

    // Before the window is shown: the remembered size, position and states.
    void restore();
    // Writes the window's geometry into the memory; a window never realized leaves it as it is.
    void record();

  private:
    static gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);

    GtkWidget* window_;
    const app::MainWindowDescription& description_;
    GeometryProperties properties_;
    std::filesystem::path file_;
    // The last plain size and position, of the window neither maximized nor full screen.
    WindowGeometry current_;
    WindowStates states_;
};

}  // namespace platform
