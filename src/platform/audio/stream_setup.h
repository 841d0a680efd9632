#pragma once
// How the layer connects a stream to the server: its flags and buffer attributes for a block
// size.  Pure; the desktop benchmark's floor client opens its streams with the same.
#include <pulse/pulseaudio.h>

#include <cstdint>

#include "platform/audio/pulse_device.h"

namespace platform::audio::pulse {

struct StreamSetup {
    pa_stream_flags_t flags{};
    pa_buffer_attr attributes{};
};

// `block_bytes` is one block of `spec`.
[[nodiscard]] StreamSetup stream_setup(Direction direction, std::uint32_t block_bytes,
                                       const pa_sample_spec& spec);

}  // namespace platform::audio::pulse
