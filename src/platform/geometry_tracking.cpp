/*
 * Listens to two GTK signals and keeps what they tell in current_ and states_, which record()
 * later merges into the geometry file. restore() goes the other way, seeding current_ from the
 * file and applying it to the window. Configure events fill current_ only while the window is
 * neither maximized nor full screen, so the file keeps the plain size beneath those states. On
 * Wayland a stored position is not applied, but record() carries it along unchanged.
 */
#include "platform/geometry_tracking.h"

#include <gdk/gdkwayland.h>

#include <algorithm>
#include <utility>

#include "logging/log.h"

namespace platform {
namespace {

constexpr const char* LOG_TARGET = "window";

// Whether a window goes where the program puts it and reports where it is: not on Wayland, where
// the compositor places every window.
bool window_positions_are_ours() {
    return !GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default());
}

}  // namespace

// Both handlers get this object as a raw pointer and the description is held by reference, so both
// must outlive the window's events.
GeometryTracking::GeometryTracking(GtkWidget* window, const app::MainWindowDescription& description,
                                   GeometryProperties properties, std::filesystem::path file)
    : window_(window), description_(description), properties_(properties), file_(std::move(file)) {
    g_signal_connect(window_, "configure-event", G_CALLBACK(&GeometryTracking::on_configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(&GeometryTracking::on_window_state), this);
}

void GeometryTracking::restore() {
    const GeometryRecord record = load_geometry(file_);
    const auto it = record.find(description_.label);
    if (it == record.end())
        return;
    const WindowGeometry& saved = it->second;
    if (properties_.size) {
        // The larger of saved and minimum wins: a saved width of 300 with a minimum of 400 opens
        // at 400.
        current_.width = std::max(saved.width, description_.min_width);
        current_.height = std::max(saved.height, description_.min_height);
        gtk_window_set_default_size(GTK_WINDOW(window_), current_.width, current_.height);
    }
    // Both coordinates are needed; with only one stored the window is not moved.
    if (properties_.position && window_positions_are_ours() && saved.x && saved.y) {
        current_.x = saved.x;
        current_.y = saved.y;
        gtk_window_move(GTK_WINDOW(window_), *saved.x, *saved.y);
    }
    if (properties_.maximized && saved.maximized)
        gtk_window_maximize(GTK_WINDOW(window_));
    if (properties_.fullscreen && saved.fullscreen)
        gtk_window_fullscreen(GTK_WINDOW(window_));
}

void GeometryTracking::record() {
    if (!gtk_widget_get_realized(window_))
        return;
    // The file is read afresh so that other labels' entries and the stored position carry over
    // into the rewrite.
    GeometryRecord record = load_geometry(file_);
    WindowGeometry geometry = current_;
    // No width means neither restore() nor a configure event has set a size, so GTK is asked.
    if (geometry.width <= 0)
        gtk_window_get_size(GTK_WINDOW(window_), &geometry.width, &geometry.height);
    record[description_.label] = geometry_to_keep(geometry, states_, properties_, window_positions_are_ours(),
                                                  record, description_.label);
    if (!save_geometry(file_, record))
        logging::warn(LOG_TARGET, "window geometry not saved");
}

gboolean GeometryTracking::on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer self_pointer) {
    auto* self = static_cast<GeometryTracking*>(self_pointer);
    const app::MainWindowDescription& description = self->description_;
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
    // Without a window manager nobody enforces the size hints, so refuse a smaller size here.
    if (width < description.min_width || height < description.min_height) {
        // With a 400 by 600 minimum, a 300 by 700 window is asked to become 400 by 700; the early
        // return keeps the refused size out of current_.
        gdk_window_resize(gtk_widget_get_window(widget), std::max(width, description.min_width),
                          std::max(height, description.min_height));
        return FALSE;
    }
    if (!self->states_.maximized && !self->states_.fullscreen) {
        gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
        self->current_.width = width;
        self->current_.height = height;
        // A hidden window keeps its last known position; only the size is updated.
        if (gtk_widget_get_visible(widget)) {
            self->current_.x = x;
            self->current_.y = y;
        }
    }
    return FALSE;
}

gboolean GeometryTracking::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self_pointer) {
    auto* self = static_cast<GeometryTracking*>(self_pointer);
    self->states_.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    self->states_.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
}

}  // namespace platform
