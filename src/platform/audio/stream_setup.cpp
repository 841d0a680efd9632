#include "platform/audio/stream_setup.h"

#include <algorithm>

namespace platform::audio::pulse {

namespace {

// How much audio the server holds for an output.  It stays the same after the output ran dry:
// a larger buffer would be filled with silence or with the mixer's queued audio, and either way
// would keep the latency of one bad moment for the rest of the session.
constexpr pa_usec_t OUTPUT_HELD_USEC = 60 * PA_USEC_PER_MSEC;

constexpr auto UNSET = static_cast<std::uint32_t>(-1);

// An output starts corked, so that the server waits for its first blocks.  An input starts at
// once, and what comes before play() waits in the stream as it would in the server: on PipeWire's
// pulse server, captures started corked and uncorked at once went with their sources falling
// silent for other clients more often than captures started running.
pa_stream_flags_t connect_flags(Direction direction) {
    const auto shared = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
    return direction == Direction::output ? static_cast<pa_stream_flags_t>(shared | PA_STREAM_START_CORKED)
                                          : shared;
}

// The least whole number of blocks that holds `usec` of audio.
std::uint32_t blocks_of(pa_usec_t usec, std::uint32_t block_bytes, const pa_sample_spec& spec) {
    const auto wanted = static_cast<std::uint32_t>(pa_usec_to_bytes(usec, &spec));
    return (wanted + block_bytes - 1) / block_bytes * block_bytes;
}

}  // namespace

StreamSetup stream_setup(Direction direction, std::uint32_t block_bytes, const pa_sample_spec& spec) {
    StreamSetup setup;
    setup.flags = connect_flags(direction);
    pa_buffer_attr& attributes = setup.attributes;
    attributes.maxlength = UNSET;
    if (direction == Direction::output) {
        attributes.tlength = std::max(3 * block_bytes, blocks_of(OUTPUT_HELD_USEC, block_bytes, spec));
        attributes.prebuf = block_bytes;
        attributes.minreq = block_bytes;
        attributes.fragsize = UNSET;
    } else {
        attributes.tlength = attributes.prebuf = attributes.minreq = UNSET;
        attributes.fragsize = block_bytes;
    }
    return setup;
}

}  // namespace platform::audio::pulse
