#include "platform/graphics_probe.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

#include <cstdlib>

#include "logging/log.h"

namespace platform {
namespace {

constexpr const char* LOG_TARGET = "window";

// The EGL display of GTK's own connection, X11 or Wayland, which is the one the web engine takes.
EGLDisplay display_of_gdk() {
    GdkDisplay* display = gdk_display_get_default();
    const auto get_platform_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (display != nullptr && get_platform_display != nullptr) {
        if (GDK_IS_X11_DISPLAY(display))
            return get_platform_display(EGL_PLATFORM_X11_KHR, gdk_x11_display_get_xdisplay(display), nullptr);
        if (GDK_IS_WAYLAND_DISPLAY(display))
            return get_platform_display(EGL_PLATFORM_WAYLAND_KHR, gdk_wayland_display_get_wl_display(display),
                                        nullptr);
    }
    return eglGetDisplay(EGL_DEFAULT_DISPLAY);
}

// The driver's name where the display offers the query for it, else nothing.
std::string driver_of(EGLDisplay display) {
    const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
    if (extensions == nullptr || !has_extension(extensions, "EGL_MESA_query_driver"))
        return {};
    const auto driver_name =
        reinterpret_cast<PFNEGLGETDISPLAYDRIVERNAMEPROC>(eglGetProcAddress("eglGetDisplayDriverName"));
    const char* name = driver_name != nullptr ? driver_name(display) : nullptr;
    return name != nullptr ? name : "";
}

}  // namespace

GraphicsFacts probe_graphics() {
    GraphicsFacts facts;
    facts.user_choice = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE") != nullptr;
    if (facts.user_choice)
        return facts;
    const EGLDisplay display = display_of_gdk();
    EGLint major = 0;
    EGLint minor = 0;
    if (display == EGL_NO_DISPLAY || eglInitialize(display, &major, &minor) != EGL_TRUE)
        return facts;
    facts.driver = driver_of(display);
    // The display stays initialised: the web engine takes the same one and finds it ready.
    return facts;
}

void choose_rendering_mode(WebKitSettings* settings) {
    const GraphicsFacts facts = probe_graphics();
    if (rendering_mode(facts) == RenderingMode::without_compositing) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        logging::info(LOG_TARGET, "software GL (" + facts.driver + "): drawing without compositing");
    }
}

}  // namespace platform
