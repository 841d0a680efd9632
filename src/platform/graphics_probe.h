#pragma once
// Asks the machine's EGL which driver stands behind the display, and sets the web view's rendering
// mode from the answer (platform/rendering_mode.h). The probe initialises the EGL display the web
// engine uses afterwards anyway and makes no GL context. Main thread only, after gtk_init.
#include <webkit2/webkit2.h>

#include "platform/rendering_mode.h"

namespace platform {

[[nodiscard]] GraphicsFacts probe_graphics();

// Sets `settings`' hardware acceleration policy when this machine's mode asks for it.
void choose_rendering_mode(WebKitSettings* settings);

}  // namespace platform
