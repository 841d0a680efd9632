#pragma once
// What the layer keeps of one listed PulseAudio sink or source.
#include <pulse/pulseaudio.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/audio/audio.h"

namespace platform::audio {

enum class Direction { output, input };

struct DeviceInfo {
    Direction direction = Direction::output;
    std::string id;           // "sink:" or "source:" followed by the server's name
    std::string server_name;  // what streams connect to
    std::string description;  // what people see
    std::uint32_t index = 0;
    pa_sample_spec spec{};
    pa_channel_map map{};
};

namespace pulse {

// Blocks a stream accepts, and the block a stream of the device's own size uses.
inline constexpr BlockSizeRange BLOCK_RANGE{64, 8192};
[[nodiscard]] std::uint32_t own_block_frames(std::uint32_t rate);

// The server's formats that the layer offers, in the layer's terms.
[[nodiscard]] std::optional<pa_sample_format_t> server_format(SampleFormat format);
[[nodiscard]] SampleFormat layer_format(pa_sample_format_t format);

}  // namespace pulse
}  // namespace platform::audio
