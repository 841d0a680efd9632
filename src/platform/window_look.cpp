/*
 * Gives one window its start colour through a CSS provider on that window's own style context, and
 * sets GTK's process-wide dark-theme preference from the same appearance.
 */
#include "platform/window_look.h"

#include <string>

namespace platform {

WindowLook::WindowLook(GtkWidget* window) : provider_(gtk_css_provider_new()) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider_),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

WindowLook::~WindowLook() {
    g_object_unref(provider_);
}

void WindowLook::show(const app::WindowAppearance& appearance) {
    // shown_ starts empty, so the first call goes through whatever it is given; later an equal
    // appearance returns before GTK parses the CSS again.
    if (shown_ == appearance)
        return;
    // Without a colour the window keeps the desktop theme's own background.
    const std::string css = appearance.background.empty()
                                ? std::string()
                                : "window { background-color: " + appearance.background + "; }";
    gtk_css_provider_load_from_data(provider_, css.c_str(), -1, nullptr);
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 appearance.dark ? TRUE : FALSE, nullptr);
    shown_ = appearance;
}

}  // namespace platform
