#include "platform/rendering_mode.h"

namespace platform {

RenderingMode rendering_mode(const GraphicsFacts& facts) {
    // Mesa names its software rasterisers' driver "swrast" (llvmpipe, softpipe), and "kms_swrast"
    // on a display device without a GPU.
    const bool software = facts.driver == "swrast" || facts.driver == "kms_swrast";
    if (facts.user_choice || !software)
        return RenderingMode::engine_default;
    return RenderingMode::without_compositing;
}

bool has_extension(std::string_view extensions, std::string_view extension) {
    while (!extensions.empty()) {
        const std::size_t end = extensions.find(' ');
        if (extensions.substr(0, end) == extension)
            return true;
        if (end == std::string_view::npos)
            break;
        extensions.remove_prefix(end + 1);
    }
    return false;
}

}  // namespace platform
