/*
 * Turns the strips' queued input into the samples of one output slot. output_for picks the sample
 * type and builds a stream whose callback runs render_block, which asks Render::block for a stereo
 * float mix and converts it to the device's format and channel count. Render::block pulls one
 * block from each strip's queue, moves all gains on by one step, mixes for PGM or PFL, and
 * soft-clips the result. Gains and server underrun counts carry over from one block to the next,
 * so a Render must serve one stream and be called once per block.
 */
#include "desktop/render.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "desktop/capture.h"
#include "desktop/samples.h"
#include "logging/log.h"

namespace desktop {

namespace audio = platform::audio;

float fader_gain(float db) {
    // The finite test comes first so that NaN and both infinities give silence; without it
    // +infinity would be capped to +10 dB and play loud.
    if (!std::isfinite(db) || db <= -59.5F)
        return 0.0F;
    // Decibels to amplitude: 0 dB gives 1.0, -20 dB gives 0.1, and anything above +10 dB is held
    // at about 3.16.
    return std::pow(10.0F, std::min(db, 10.0F) / 20.0F);
}

float ramp(float g0, float g1, std::size_t j, std::size_t frames) {
    // Counting from j + 1 makes the last frame land on g1, where the next buffer takes over. From
    // 0 to 1 over 4 frames the gains are 0.25, 0.5, 0.75 and 1.
    return g0 + (static_cast<float>(j + 1) * (g1 - g0)) / static_cast<float>(frames);
}

float soft_clip(float x) {
    constexpr float knee = 0.9F;
    constexpr float room = 1.0F - knee;
    const float magnitude = std::fabs(x);
    // Written as a negation so that NaN also takes this branch and comes back unchanged.
    if (!(magnitude > knee))
        return x;
    // The curve leaves the knee with slope 1, so there is no kink, and tanh keeps the result from
    // passing 1.0. An input of 1.0 gives 0.9 + 0.1 * tanh(1), about 0.976; copysign restores the
    // sign.
    return std::copysign(knee + room * std::tanh((magnitude - knee) / room), x);
}

namespace {

// Switching a strip off is a gain of zero, so it fades over one buffer like a fader move instead
// of clicking.
float strip_gain(const Strip& strip) {
    return strip.on.load(std::memory_order_relaxed) ? fader_gain(strip.fader.load()) : 0.0F;
}

}  // namespace

// Reserving here lets the audio callback resize its buffers without allocating, for blocks of up
// to RESERVED_FRAMES frames. The gains start at zero, so the first block fades in.
Render::Render(std::size_t slot, std::size_t strips)
    : pulled_(strips), gains_(strips), pfl_gains_(strips), slot_(slot) {
    for (auto& pulled : pulled_)
        pulled.reserve(RESERVED_FRAMES);
    mix_.reserve(RESERVED_FRAMES);
    pfl_mix_.reserve(RESERVED_FRAMES);
}

// Fills `pulled` with exactly `frames` frames, queue audio first and silence after. A queue is
// either primed and playing or filling up in silence: it becomes primed on reaching its start fill
// and loses that state when it runs short.
void Render::pull(Strip& strip, std::vector<Frame>& pulled, std::size_t frames, std::size_t asked,
                  bool ran_dry) const {
    pulled.resize(frames);
    std::size_t taken = 0;
    if (auto queue = strip.queues[slot_].lock()) {
        Queue& q = **queue;
        // The block size only grows here, and one request can raise it to no more than five times
        // the queue's floor.
        q.consumer_block = std::max(q.consumer_block, std::min(5 * q.floor, frames));
        const std::size_t start = request_fill(q.target_fill(), frames, asked);
        if (!q.primed && q.frames.size() >= start) {
            // The strip starts at its target fill exactly, once the request is answered: a burst
            // that arrived while it waited would otherwise play late, and sharp while the fill
            // control drains it.
            q.frames.drop_oldest(q.frames.size() - start);
            q.primed = true;
        }
        // A queue primed just above holds exactly `start` frames, so this cannot fire on the same
        // call. Unlike the drop at priming, this one counts as an overrun.
        if (q.primed && ran_dry && q.frames.size() > start) {
            // The server played silence while the input went on: what queued meanwhile would
            // play late from now on, so the strip goes on from its target fill, as at its start.
            q.frames.drop_oldest(q.frames.size() - start);
            strip.overruns[slot_].fetch_add(1, std::memory_order_relaxed);
        }
        // While the queue is unprimed, taken stays 0 and its audio is left to build up.
        if (q.primed)
            taken = std::min(frames, q.frames.size());
        q.frames.pop_into(std::span<Frame>(pulled.data(), taken));
        // With 480 frames wanted and 300 queued, 300 play and 180 are silent. The underrun is
        // counted once, and the strip then stays silent until it has refilled to its start fill,
        // rather than stuttering on scraps.
        if (taken < frames && q.primed) {
            strip.underruns[slot_].fetch_add(1, std::memory_order_relaxed);
            q.primed = false;
        }
        QueueLevels& levels = strip.levels[slot_];
        if (q.primed) {
            // Runs after the pop, so it judges what is left over between requests.
            if (trim_standing(q, frames, dead_band(q)) > 0) {
                levels.trims.fetch_add(1, std::memory_order_relaxed);
                strip.overruns[slot_].fetch_add(1, std::memory_order_relaxed);
            }
            levels.least.lower(static_cast<std::uint32_t>(q.frames.size()));
        } else {
            restart_trim(q);
        }
        levels.target.store(static_cast<std::uint32_t>(q.target_fill()), std::memory_order_relaxed);
        levels.consumer_block.store(static_cast<std::uint32_t>(q.consumer_block), std::memory_order_relaxed);
    }
    // Also covers the case where the lock was not obtained: taken is 0 and the whole block is
    // silent.
    std::fill(pulled.begin() + static_cast<std::ptrdiff_t>(taken), pulled.end(), Frame{});
}

// The Master gain multiplies all of `out`, not just what was added here, so `out` must be silent
// on entry.
void Render::add_programme(std::vector<Frame>& out, std::size_t frames) const {
    for (std::size_t i = 0; i < pulled_.size(); ++i) {
        const GainPair& gain = gains_[i];
        // Both ends of the ramp must be zero to skip a strip; one that has just been switched off
        // still needs its fade-out.
        if (gain.both(0.0F))
            continue;
        const std::vector<Frame>& in = pulled_[i];
        for (std::size_t j = 0; j < frames; ++j) {
            const float g = gain.at(j, frames);
            out[j].left += in[j].left * g;
            out[j].right += in[j].right * g;
        }
    }
    for (std::size_t j = 0; j < frames; ++j) {
        const float g = master_gain_.at(j, frames);
        out[j].left *= g;
        out[j].right *= g;
    }
}

// Neither strip faders nor the Master apply here; the gains are the PFL keys, 0 or 1, ramped over
// the block.
void Render::add_pfl(std::vector<Frame>& out, std::size_t frames) const {
    for (std::size_t i = 0; i < pulled_.size(); ++i) {
        const GainPair& gain = pfl_gains_[i];
        if (gain.both(0.0F))
            continue;
        const std::vector<Frame>& in = pulled_[i];
        for (std::size_t j = 0; j < frames; ++j) {
            const float g = gain.at(j, frames);
            out[j].left += in[j].left * g;
            out[j].right += in[j].right * g;
        }
    }
}

const std::vector<Frame>& Render::block(Shared& shared, std::size_t frames, std::size_t asked) {
    const std::uint64_t server_underruns =
        shared.slots[slot_].server_underruns.load(std::memory_order_relaxed);
    // The count is a running total, so any difference from the last block means the server ran dry
    // in between.
    const bool ran_dry = server_underruns != server_underruns_;
    server_underruns_ = server_underruns;
    bool any_pfl = false;
    for (std::size_t i = 0; i < pulled_.size(); ++i) {
        Strip& strip = *shared.strips[i];
        // Muted strips are pulled too, so that their queues keep draining and hold current audio
        // when they are switched on. An `asked` of 0, the default, becomes the block itself.
        pull(strip, pulled_[i], frames, std::max(asked, frames), ran_dry);
        pfl_gains_[i].next(strip.pfl.load(std::memory_order_relaxed) ? 1.0F : 0.0F);
        gains_[i].next(strip_gain(strip));
        any_pfl = any_pfl || pfl_gains_[i].current > 0.0F;
    }
    // The gain moves on for PFL as well as PGM, because PFL can carry the programme.
    master_gain_.next(strip_gain(shared.master));
    mix_.assign(frames, Frame{});

    if (slot_ == PGM) {
        add_programme(mix_, frames);
        float peak_left = 0.0F;
        float peak_right = 0.0F;
        for (const Frame& frame : mix_) {
            peak_left = std::max(peak_left, std::fabs(frame.left));
            peak_right = std::max(peak_right, std::fabs(frame.right));
        }
        // Peaks are taken before the soft clip, so the meter can show values above 1.0.
        shared.master.peaks[0].raise(peak_left);
        shared.master.peaks[1].raise(peak_right);
    } else {
        const bool programme_fills = shared.pgm_on_pfl.load(std::memory_order_relaxed) && !any_pfl;
        // The weight is 1 for the PFL strips and 0 for the programme. It moves over one block, so
        // pressing a key crossfades instead of cutting.
        pfl_weight_.next(programme_fills ? 0.0F : 1.0F);
        // With the weight settled at either end just one of the two mixes is computed; both are
        // needed only during a crossfade. At a weight of 0.25 the output is a quarter PFL and
        // three quarters programme.
        if (pfl_weight_.both(1.0F)) {
            add_pfl(mix_, frames);
        } else {
            add_programme(mix_, frames);
            if (!pfl_weight_.both(0.0F)) {
                pfl_mix_.assign(frames, Frame{});
                add_pfl(pfl_mix_, frames);
                for (std::size_t j = 0; j < frames; ++j) {
                    const float w = pfl_weight_.at(j, frames);
                    mix_[j].left = pfl_mix_[j].left * w + mix_[j].left * (1.0F - w);
                    mix_[j].right = pfl_mix_[j].right * w + mix_[j].right * (1.0F - w);
                }
            }
        }
    }
    for (Frame& frame : mix_) {
        frame.left = soft_clip(frame.left);
        frame.right = soft_clip(frame.right);
    }
    return mix_;
}

template <class T>
void render_block(std::span<T> samples, std::uint16_t channels, std::size_t slot, Render& render,
                  Shared& shared, std::size_t asked) {
    // A channel count of 0 is treated as mono, which avoids a division by zero.
    const std::size_t width = std::max<std::size_t>(channels, 1);
    const std::size_t frames = samples.size() / width;
    shared.slots[slot].raise_block(static_cast<std::uint32_t>(frames));
    const std::vector<Frame>& mix = render.block(shared, frames, asked);
    T* out = samples.data();
    for (std::size_t f = 0; f < frames; ++f) {
        const Frame& frame = mix[f];
        if (width == 1) {
            *out++ = from_float<T>((frame.left + frame.right) * 0.5F);
            continue;
        }
        *out++ = from_float<T>(frame.left);
        *out++ = from_float<T>(frame.right);
        // Channels past the first two get the type's silence value, which for unsigned samples is
        // the midpoint and not zero.
        for (std::size_t c = 2; c < width; ++c)
            *out++ = silence<T>();
    }
}

// The template's body lives in this source file, so each sample type must be instantiated here for
// callers elsewhere to link.
#define DESKTOP_RENDER_TYPE(T) \
    template void render_block<T>(std::span<T>, std::uint16_t, std::size_t, Render&, Shared&, std::size_t);
DESKTOP_RENDER_TYPE(std::int8_t)
DESKTOP_RENDER_TYPE(std::int16_t)
DESKTOP_RENDER_TYPE(std::int32_t)
DESKTOP_RENDER_TYPE(std::int64_t)
DESKTOP_RENDER_TYPE(std::uint8_t)
DESKTOP_RENDER_TYPE(std::uint16_t)
DESKTOP_RENDER_TYPE(std::uint32_t)
DESKTOP_RENDER_TYPE(std::uint64_t)
DESKTOP_RENDER_TYPE(float)
DESKTOP_RENDER_TYPE(double)
#undef DESKTOP_RENDER_TYPE

namespace {

struct Playback {
    Render render;
    std::shared_ptr<Shared> shared;
    std::uint16_t channels;
    std::size_t slot;
};

template <class T>
audio::Result<audio::Stream> output_stream(const audio::Device& device, const audio::StreamConfig& config,
                                           std::shared_ptr<Shared> shared, std::size_t slot,
                                           audio::BlockFrames block) {
    // The render state is held through a shared pointer, so copies of the callback work on one
    // Render and keep it alive as long as they exist.
    auto playback = std::make_shared<Playback>(
        Playback{Render(slot, shared->strips.size()), shared, config.channels, slot});
    return audio::build_output_stream<T>(
        device, config, block,
        [playback](std::span<T> samples, std::size_t asked) {
            render_block<T>(samples, playback->channels, playback->slot, playback->render, *playback->shared,
                            asked);
        },
        [shared, slot](const audio::StreamError& error) {
            logging::warn("desktop",
                          "desktop: " + std::string(slot_name(slot)) + " output error: " + error.text());
            // The callback only raises a flag and does not close the stream itself. Other errors
            // are logged and the stream is left alone.
            if (error.kind == audio::StreamErrorKind::device_not_available)
                shared->slots[slot].lost.store(true);
        });
}

}  // namespace

audio::Result<audio::Stream> output_for(const audio::Device& device, const audio::StreamConfig& config,
                                        std::shared_ptr<Shared> shared, std::size_t slot,
                                        audio::BlockFrames block) {
    using F = audio::SampleFormat;
    switch (config.format) {
        case F::i8:
            return output_stream<std::int8_t>(device, config, std::move(shared), slot, block);
        case F::i16:
            return output_stream<std::int16_t>(device, config, std::move(shared), slot, block);
        case F::i32:
            return output_stream<std::int32_t>(device, config, std::move(shared), slot, block);
        case F::i64:
            return output_stream<std::int64_t>(device, config, std::move(shared), slot, block);
        case F::u8:
            return output_stream<std::uint8_t>(device, config, std::move(shared), slot, block);
        case F::u16:
            return output_stream<std::uint16_t>(device, config, std::move(shared), slot, block);
        case F::u32:
            return output_stream<std::uint32_t>(device, config, std::move(shared), slot, block);
        case F::u64:
            return output_stream<std::uint64_t>(device, config, std::move(shared), slot, block);
        case F::f32:
            return output_stream<float>(device, config, std::move(shared), slot, block);
        case F::f64:
            return output_stream<double>(device, config, std::move(shared), slot, block);
    }
    // Reached only by a format value outside the listed ones; the switch has no default, so
    // compilers can warn about a missing case.
    return audio::Result<audio::Stream>::failure("unknown sample format");
}

}  // namespace desktop
