/*
 * Runs two table-driven checks: which rendering mode follows from a graphics driver's name and a
 * user flag, and whether an extension name stands in a space-separated list. The rows are
 * independent, and a failing one is reported by its own text while the loop goes on to the rest.
 */
#include <gtest/gtest.h>

#include "platform/rendering_mode.h"

namespace {

using platform::GraphicsFacts;
using platform::RenderingMode;

TEST(RenderingMode, SoftwareGlDrawsWithoutCompositingElseTheEngineChooses) {
    // The second value in facts says that the user has set the engine's switch. It outranks the
    // driver: swrast with false gives without_compositing, swrast with true gives engine_default.
    const struct {
        const char* name;
        GraphicsFacts facts;
        RenderingMode expected;
    } cases[] = {
        {"llvmpipe or softpipe", {"swrast", false}, RenderingMode::without_compositing},
        {"software on a display device", {"kms_swrast", false}, RenderingMode::without_compositing},
        {"an Intel GPU", {"iris", false}, RenderingMode::engine_default},
        {"an AMD GPU", {"radeonsi", false}, RenderingMode::engine_default},
        {"a virtual GPU", {"virtio_gpu", false}, RenderingMode::engine_default},
        {"a driver that does not say", {"", false}, RenderingMode::engine_default},
        {"a name that only contains swrast", {"swrast_extra", false}, RenderingMode::engine_default},
        {"software, but the user set the engine's switch", {"swrast", true}, RenderingMode::engine_default},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::rendering_mode(c.facts), c.expected) << c.name;
}

// A plain substring search would accept "EGL_MESA_query_driver_extra", so the match has to end at
// a space or at the end of the list.
TEST(RenderingMode, AnExtensionCountsOnlyByItsWholeName) {
    const struct {
        const char* extensions;
        bool expected;
    } cases[] = {
        {"EGL_MESA_query_driver", true},
        {"EGL_KHR_image_base EGL_MESA_query_driver EGL_WL_bind_wayland_display", true},
        {"EGL_KHR_image_base EGL_MESA_query_driver", true},
        {"EGL_KHR_image_base EGL_MESA_query_driver ", true},
        {"EGL_MESA_query_driver_extra EGL_KHR_image_base", false},
        {"EGL_XMESA_query_driver", false},
        {"EGL_KHR_image_base", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::has_extension(c.extensions, "EGL_MESA_query_driver"), c.expected) << c.extensions;
}

}  // namespace
