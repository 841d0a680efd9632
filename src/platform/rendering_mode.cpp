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

}  // namespace platform
