/*
 * Translates between the layer's sample formats, their names and sizes, and the PulseAudio
 * server's formats. The two mappings are not inverses: server_format knows four formats and
 * refuses the rest, while layer_format takes whatever the server names to one of those four. A
 * device's format passed through both therefore comes out as one the layer can ask for, in host
 * byte order.
 */
#include <algorithm>

#include "platform/audio/audio.h"
#include "platform/audio/pulse_device.h"

namespace platform::audio {

std::string_view format_name(SampleFormat format) {
    switch (format) {
        case SampleFormat::i8:
            return "i8";
        case SampleFormat::i16:
            return "i16";
        case SampleFormat::i32:
            return "i32";
        case SampleFormat::i64:
            return "i64";
        case SampleFormat::u8:
            return "u8";
        case SampleFormat::u16:
            return "u16";
        case SampleFormat::u32:
            return "u32";
        case SampleFormat::u64:
            return "u64";
        case SampleFormat::f32:
            return "f32";
        case SampleFormat::f64:
            return "f64";
    }
    return "?";
}

std::size_t sample_bytes(SampleFormat format) {
    switch (format) {
        case SampleFormat::i8:
        case SampleFormat::u8:
            return 1;
        case SampleFormat::i16:
        case SampleFormat::u16:
            return 2;
        case SampleFormat::i32:
        case SampleFormat::u32:
        case SampleFormat::f32:
            return 4;
        case SampleFormat::i64:
        case SampleFormat::u64:
        case SampleFormat::f64:
            return 8;
    }
    return 4;
}

// For a lost device the description is ignored in favour of one fixed text.
std::string StreamError::text() const {
    return kind == StreamErrorKind::device_not_available ? "device no longer available" : description;
}

namespace pulse {

// A hundredth of a second, held to the accepted range: a rate of 48000 gives 480, while 4000 gives
// 40 and is raised to 64.
std::uint32_t own_block_frames(std::uint32_t rate) {
    return std::clamp(rate / 100, BLOCK_RANGE.min, BLOCK_RANGE.max);
}

std::optional<pa_sample_format_t> server_format(SampleFormat format) {
    switch (format) {
        case SampleFormat::u8:
            return PA_SAMPLE_U8;
        case SampleFormat::i16:
            return PA_SAMPLE_S16NE;
        case SampleFormat::i32:
            return PA_SAMPLE_S32NE;
        case SampleFormat::f32:
            return PA_SAMPLE_FLOAT32NE;
        default:
            return std::nullopt;
    }
}

// Several server formats share one answer: byte order is dropped, 24-bit samples widen to i32, and
// A-law and mu-law become i16. The default takes the float formats, but also an invalid value.
SampleFormat layer_format(pa_sample_format_t format) {
    switch (format) {
        case PA_SAMPLE_U8:
            return SampleFormat::u8;
        case PA_SAMPLE_S16LE:
        case PA_SAMPLE_S16BE:
        case PA_SAMPLE_ALAW:
        case PA_SAMPLE_ULAW:
            return SampleFormat::i16;
        case PA_SAMPLE_S32LE:
        case PA_SAMPLE_S32BE:
        case PA_SAMPLE_S24LE:
        case PA_SAMPLE_S24BE:
        case PA_SAMPLE_S24_32LE:
        case PA_SAMPLE_S24_32BE:
            return SampleFormat::i32;
        default:
            return SampleFormat::f32;
    }
}

}  // namespace pulse
}  // namespace platform::audio
