#include "platform/graphics_probe.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gdk/gdkx.h>

#include <cstdlib>

#include "logging/log.h"

namespace platform {
namespace {

constexpr const char* LOG_TARGET = "window";

EGLDisplay display_of_gdk() {
    GdkDisplay* display = gdk_display_get_default();
    if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
        const auto get_platform_display =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (get_platform_display != nullptr)
            return get_platform_display(EGL_PLATFORM_X11_KHR, gdk_x11_display_get_xdisplay(display), nullptr);
    }
    return eglGetDisplay(EGL_DEFAULT_DISPLAY);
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
    const auto driver_name =
        reinterpret_cast<PFNEGLGETDISPLAYDRIVERNAMEPROC>(eglGetProcAddress("eglGetDisplayDriverName"));
    if (driver_name != nullptr) {
        if (const char* name = driver_name(display))
            facts.driver = name;
    }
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
