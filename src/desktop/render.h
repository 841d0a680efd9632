#pragma once
// The render path: one output stream per open output slot.  Each buffer takes one block from
// every input strip's queue for the slot and mixes it: the programme (every strip through ON and
// fader, then the Master) for PGM; for PFL the strips whose PFL key is down, before their faders,
// or the programme while no key is down and PGM on PFL is set.  Every gain change is spread over
// the buffer, peaks are limited by a soft clip, and the programme is metered on the Master.
//
// Threads: a Render belongs to its output's callback thread alone; it reads the strips' fader,
// ON and PFL once per buffer and takes each queue's lock once per buffer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "desktop/channels.h"
#include "platform/audio/audio.h"

namespace desktop {

// Linear gain of a fader level in dB: 0 at -59.5 dB and below or when not finite, at most +10 dB.
[[nodiscard]] float fader_gain(float db);
// Gain at frame j of a buffer of `frames` frames moving from g0 to g1; the last frame reaches g1.
[[nodiscard]] float ramp(float g0, float g1, std::size_t j, std::size_t frames);
// Leaves |x| <= 0.9 alone and bends larger values smoothly towards 1.0.
[[nodiscard]] float soft_clip(float x);

struct GainPair {
    float previous = 0.0F;
    float current = 0.0F;

    void next(float value) {
        previous = current;
        current = value;
    }
    [[nodiscard]] bool both(float value) const { return previous == value && current == value; }
    [[nodiscard]] float at(std::size_t j, std::size_t frames) const {
        return ramp(previous, current, j, frames);
    }
};

class Render {
  public:
    Render(std::size_t slot, std::size_t strips);

    // Mixes and clips one block of `frames` frames, of a request from the server for `asked`
    // frames in all (this block's included; a block alone where less).
    const std::vector<Frame>& block(Shared& shared, std::size_t frames, std::size_t asked = 0);

  private:
    void pull(Strip& strip, std::vector<Frame>& pulled, std::size_t frames, std::size_t asked,
              bool ran_dry) const;
    void add_programme(std::vector<Frame>& out, std::size_t frames) const;
    void add_pfl(std::vector<Frame>& out, std::size_t frames) const;

    std::vector<std::vector<Frame>> pulled_;
    std::vector<GainPair> gains_;
    std::vector<GainPair> pfl_gains_;
    std::vector<Frame> mix_;
    std::vector<Frame> pfl_mix_;
    std::size_t slot_;
    GainPair master_gain_;
    GainPair pfl_weight_{1.0F, 1.0F};
    std::uint64_t server_underruns_ = 0;  // of the slot, as last seen
};

// Fills one buffer of interleaved samples with `channels` per frame, of a request for `asked`
// frames in all.
template <class T>
void render_block(std::span<T> samples, std::uint16_t channels, std::size_t slot, Render& render,
                  Shared& shared, std::size_t asked = 0);

// Builds (does not start) the output stream of a slot in the configuration's sample format.
[[nodiscard]] platform::audio::Result<platform::audio::Stream> output_for(
    const platform::audio::Device& device, const platform::audio::StreamConfig& config,
    std::shared_ptr<Shared> shared, std::size_t slot, platform::audio::BlockFrames block);

}  // namespace desktop
