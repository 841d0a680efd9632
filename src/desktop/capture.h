#pragma once
// The capture path: one input stream per input device.  Each block is turned into stereo frames,
// metered on its strip, resampled (Catmull-Rom) to the rate of every running output and appended
// to the strip's queue for that output.  A small bounded correction of the resampling step keeps
// each queue near its target fill while the clocks differ; a hard cut handles what it cannot.
// While the fill stays within a dead band of its target the clocks count as agreeing: there is
// no correction, and an output at the input's own rate gets the frames copied.
//
// Threads: a Feed belongs to its input's callback thread alone; of the shared state the callback
// reads the slots' rates, raises its strip's peaks and takes each queue's lock once per block.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "desktop/channels.h"
#include "platform/audio/audio.h"

namespace desktop {

struct Resampler {
    std::array<Frame, 4> history{};  // the last four input frames, oldest first
    double step = 0.0;               // input frames per output frame
    double correction = 0.0;         // relative adjustment of step, within ±0.002
    double phase = 0.0;              // read position from history[1] (0) towards history[2] (1)
    double avg_fill = 0.0;           // smoothed queue fill after each push
    bool correcting = false;         // the fill left the dead band and is not yet back
    std::size_t outside = 0;         // frames pushed since the fill left the dead band
    std::uint32_t out_rate = 0;

    // Starts again for a new output rate: history silent, no correction.
    void reset(std::uint32_t in_rate, std::uint32_t rate);
    // Writes to `out` the frames that `in` yields at read step `g`, and returns how many; `out`
    // has room for most_frames(in.size(), g).
    std::size_t run(std::span<const Frame> in, double g, std::span<Frame> out);
    // What run() yields at step 1 from phase 0, by copying: `in` two frames late.  A phase left
    // by an earlier correction is rounded to the nearer frame first.
    std::size_t copy(std::span<const Frame> in, std::span<Frame> out);
    // run(), or copy() where the step is exactly 1.
    std::size_t produce(std::span<const Frame> in, double g, std::span<Frame> out);
    // The most frames `frames` input frames yield at read step `g`.
    [[nodiscard]] static std::size_t most_frames(std::size_t frames, double g);
};

// The Catmull-Rom cubic through y0..y3, between y1 (t = 0) and y2 (t = 1).
[[nodiscard]] float catmull_rom(float y0, float y1, float y2, float y3, float t);

// The step correction for a smoothed fill against the queue's target fill.
[[nodiscard]] double fill_correction(double avg_fill, std::size_t target);

// How far a queue's smoothed fill may stray from its target while the clocks count as agreeing:
// a block of either side, and at least half the floor, since the server asks for several blocks
// at once on a busy machine.
[[nodiscard]] std::size_t dead_band(const Queue& queue);
// How long, in frames pushed, the smoothed fill must stay out of the dead band before the step
// is corrected: two seconds, fifty floors.
[[nodiscard]] std::size_t steering_hold(const Queue& queue);

struct Steering {
    double correction = 0.0;
    bool correcting = false;
    std::size_t outside = 0;  // frames pushed while out of the band, before correcting
};
// No correction while the smoothed fill stays within the dead band of the target, nor while it
// has been out of it for less than `hold` frames (a late chunk and its catch-up stray for a
// moment; a clock that differs stays away); then fill_correction() until the fill is back within
// half the band.  `last` is the previous push's steering, `frames` this push's.  Equal rates
// copy while nothing corrects.
[[nodiscard]] Steering steer(double avg_fill, std::size_t target, std::size_t band, std::size_t hold,
                             const Steering& last, std::size_t frames);

// The producer's side of one push under the queue's lock: notes the block, appends, and cuts an
// overfull queue back to its target fill.  Returns the fill afterwards; `cut` tells whether it cut.
std::size_t append_frames(Queue& queue, std::span<const Frame> frames, bool* cut = nullptr);
// The same for `count` frames already written to the start of the queue's room().
std::size_t append_written(Queue& queue, std::size_t count, bool* cut = nullptr);

class Feed {
  public:
    Feed(std::size_t strip, std::uint32_t in_rate);

    // Pushes `captured` to every running output slot.
    void push(Shared& shared);

    std::vector<Frame> captured;

    [[nodiscard]] std::size_t strip() const { return strip_; }
    [[nodiscard]] const Resampler& resampler(std::size_t slot) const { return resamplers_[slot]; }

  private:
    std::vector<Frame> resampled_;
    std::size_t strip_;
    std::array<Resampler, 2> resamplers_;
    std::uint32_t in_rate_;
};

// One block of interleaved samples with `channels` per frame: converted, metered, pushed.
template <class T>
void capture_block(std::span<const T> samples, std::uint16_t channels, Feed& feed, Shared& shared);

// Builds (does not start) the input stream of a strip in the configuration's sample format.
[[nodiscard]] platform::audio::Result<platform::audio::Stream> input_for(
    const platform::audio::Device& device, const platform::audio::StreamConfig& config,
    std::shared_ptr<Shared> shared, std::size_t strip, platform::audio::BlockFrames block);

}  // namespace desktop
