#pragma once
// What a GTK window shows of the chosen theme before and around its web view: the start colour
// painted until the page has painted, and the desktop theme's dark or light variant that the
// window's own pop-ups (a select's list) take.  Main thread only.
#include <gtk/gtk.h>

#include <optional>

#include "app/window_appearance.h"

namespace platform {

class WindowLook {
  public:
    explicit WindowLook(GtkWidget* window);
    ~WindowLook();
    WindowLook(const WindowLook&) = delete;
    WindowLook& operator=(const WindowLook&) = delete;

    void show(const app::WindowAppearance& appearance);

  private:
    GtkCssProvider* provider_;
    std::optional<app::WindowAppearance> shown_;
};

}  // namespace platform
