#pragma once
// Which way the web view draws on this machine. Where GL is a software rasteriser, compositing
// runs every frame through that rasteriser and costs several times what drawing the page straight
// into the window does, so the web view draws without compositing; where a GPU is present (or
// nothing is known), the web engine keeps its own choice. A user who sets the engine's own
// switch (WEBKIT_DISABLE_COMPOSITING_MODE) keeps it. Pure; safe from any thread.
#include <string>
#include <string_view>

namespace platform {

// What the graphics stack says about itself.
struct GraphicsFacts {
    std::string driver;  // the EGL display's driver name, e.g. "swrast", "iris"; empty if unknown
    bool user_choice = false;
};

enum class RenderingMode { engine_default, without_compositing };

[[nodiscard]] RenderingMode rendering_mode(const GraphicsFacts& facts);

// Whether a space-separated EGL extension list names `extension` (whole names only).
[[nodiscard]] bool has_extension(std::string_view extensions, std::string_view extension);

}  // namespace platform
