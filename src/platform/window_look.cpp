#include "platform/window_look.h"

namespace platform {

std::string start_colour_css(const app::WindowAppearance& appearance) {
    if (appearance.background.empty())
        return std::string();
    return "window { background-color: " + appearance.background + "; }";
}

WindowLook::WindowLook(GtkWidget* window) : provider_(gtk_css_provider_new()) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider_),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

WindowLook::~WindowLook() {
    g_object_unref(provider_);
}

void WindowLook::show(const app::WindowAppearance& appearance) {
    if (any_shown_ && appearance == shown_)
        return;
    gtk_css_provider_load_from_data(provider_, start_colour_css(appearance).c_str(), -1, nullptr);
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 appearance.dark ? TRUE : FALSE, nullptr);
    shown_ = appearance;
    any_shown_ = true;
}

}  // namespace platform
