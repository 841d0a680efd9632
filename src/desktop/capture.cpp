/*
 * Carries captured audio from a device into the queues of one strip. The stream's callback
 * converts each block to stereo frames and notes its peaks, then Feed::push resamples the block
 * once per slot and adds it to that slot's queue. The fill of the queue, averaged over the blocks,
 * steers a small rate correction that takes effect with the next block, so drifting device clocks
 * neither drain nor flood the queue. Resampler state lives in the feed and carries over between
 * blocks, while queues, levels and peaks are shared.
 */
#include "desktop/capture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>

#include "desktop/samples.h"
#include "logging/log.h"

namespace desktop {

namespace audio = platform::audio;

void Resampler::reset(std::uint32_t in_rate, std::uint32_t rate) {
    history = {};
    // The step is the number of input frames per output frame: 48000 in and 44100 out give about
    // 1.088. The rate must not be zero, which push makes sure of.
    step = static_cast<double>(in_rate) / static_cast<double>(rate);
    correction = 0.0;
    phase = 0.0;
    avg_fill = 0.0;
    correcting = false;
    outside = 0;
    out_rate = rate;
}

namespace {

// Both channels of a frame side by side in one register, so that each step of the cubic takes
// one instruction for the two.
using Pair = float __attribute__((vector_size(8)));
static_assert(sizeof(Pair) == sizeof(Frame));

Pair pair_of(const Frame& frame) {
    return Pair{frame.left, frame.right};
}

Frame frame_of(const Pair& pair) {
    return {pair[0], pair[1]};
}

// One formula for a sample and for a pair, so that both channels come out as the scalar cubic.
template <class T>
T cubic(T y0, T y1, T y2, T y3, float t) {
    // The curve passes through y1 at t = 0 and y2 at t = 1, while y0 and y3 shape its slope there.
    const T a = 0.5F * (y3 - y0) + 1.5F * (y1 - y2);
    const T b = y0 - 2.5F * y1 + 2.0F * y2 - 0.5F * y3;
    const T c = 0.5F * (y2 - y0);
    return ((a * t + b) * t + c) * t + y1;
}

}  // namespace

float catmull_rom(float y0, float y1, float y2, float y3, float t) {
    return cubic(y0, y1, y2, y3, t);
}

// Frame k needs k × g below the input length, so there are at most the rounded-down quotient plus
// one. The second extra frame leaves room for rounding in the running sum. For 480 frames at g =
// 0.5 the answer is 962, and run yields 960 from phase 0.
std::size_t Resampler::most_frames(std::size_t frames, double g) {
    // The phase is never negative, so frame k of the output reads at k × g or later.
    return g > 0.0 ? static_cast<std::size_t>(static_cast<double>(frames) / g) + 2 : 0;
}

// The output must hold most_frames(in.size(), g) frames, because the loop writes without checking
// its end.
std::size_t Resampler::run(std::span<const Frame> in, double g, std::span<Frame> out) {
    // Written this way round to catch NaN as well. A step of zero would never leave the inner
    // loop.
    if (!(g > 0.0))
        return 0;
    // Kept in locals for the loop: stores to the members would go to memory on every frame.
    Pair y0 = pair_of(history[0]);
    Pair y1 = pair_of(history[1]);
    Pair y2 = pair_of(history[2]);
    Pair y3 = pair_of(history[3]);
    double position = phase;
    Frame* next = out.data();
    for (const Frame& x : in) {
        y0 = y1;
        y1 = y2;
        y2 = y3;
        y3 = pair_of(x);
        // The read position lies between y1 and y2. With g = 1.5 from phase 0, the first input
        // frame gives an output at 0, the second one at 0.5 and the third none, after which the
        // position is 0 again.
        while (position < 1.0) {
            *next++ = frame_of(cubic(y0, y1, y2, y3, static_cast<float>(position)));
            position += g;
        }
        position -= 1.0;
    }
    // The last four frames and the position carry over, so the next block continues the curve
    // without a seam.
    history = {frame_of(y0), frame_of(y1), frame_of(y2), frame_of(y3)};
    phase = position;
    return static_cast<std::size_t>(next - out.data());
}

std::size_t Resampler::copy(std::span<const Frame> in, std::span<Frame> out) {
    // A fractional position left over from interpolation is snapped to the nearest frame. As the
    // phase is then zero, a frame is left out at most once per change to copying.
    const bool later = phase >= 0.5;
    phase = 0.0;
    // Output k is frame k + 2 of the history followed by `in`; the nearer frame to a read position
    // past the middle is the next one, so that output is left out.
    const std::size_t frames = in.size();
    Frame* next = out.data();
    // These two come from the previous block, which keeps the delay of run. A block of 480 frames
    // gives history[2], history[3] and its own first 478, and its last two wait for the next call.
    for (std::size_t k = later ? 1 : 0; k < std::min<std::size_t>(frames, 2); ++k)
        *next++ = history[k + 2];
    if (frames > 2)
        next = std::copy(in.begin(), in.end() - 2, next);
    if (frames >= history.size()) {
        std::copy(in.end() - static_cast<std::ptrdiff_t>(history.size()), in.end(), history.begin());
    } else {
        // A block shorter than the history pushes out just as many old frames as it brings.
        std::shift_left(history.begin(), history.end(), static_cast<std::ptrdiff_t>(frames));
        std::copy(in.begin(), in.end(), history.end() - static_cast<std::ptrdiff_t>(frames));
    }
    return static_cast<std::size_t>(next - out.data());
}

// With equal rates and no correction g is exactly 1.0, and the samples then pass through
// unaltered.
std::size_t Resampler::produce(std::span<const Frame> in, double g, std::span<Frame> out) {
    return g == 1.0 ? copy(in, out) : run(in, g, out);
}

double fill_correction(double avg_fill, std::size_t target) {
    const double target_frames = static_cast<double>(target);
    // A queue that is too full gives a positive value, which lengthens the step and so produces
    // fewer frames. An average of 1200 against a target of 1000 gives 0.2 × 0.002 = 0.0004. The
    // limit of 0.002 is reached at twice the target or at an empty queue, and the lower bound of 1
    // prevents a division by zero.
    return std::clamp((avg_fill - target_frames) / std::max(target_frames, 1.0) * 0.002, -0.002, 0.002);
}

// The fill jumps by whole blocks as they come and go, so a distance within the larger block is not
// taken for drift.
std::size_t dead_band(const Queue& queue) {
    return std::max({queue.producer_block, queue.consumer_block, queue.floor / 2});
}

std::size_t steering_hold(const Queue& queue) {
    return 50 * queue.floor;
}

// Decides with hysteresis in both distance and time. Correction starts once the average has been
// outside the band for `hold` frames and ends within half the band. With a band of 480, a hold of
// 24000 and blocks of 480, it starts at the 50th block outside and goes on until the distance is
// 240 or less.
Steering steer(double avg_fill, std::size_t target, std::size_t band, std::size_t hold, const Steering& last,
               std::size_t frames) {
    const double off = std::fabs(avg_fill - static_cast<double>(target));
    if (off <= static_cast<double>(band) / (last.correcting ? 2.0 : 1.0))
        return {};
    // A correction under way counts as having waited long enough, so it is renewed with each
    // block. One block inside the band starts the count afresh.
    const std::size_t outside = last.correcting ? hold : last.outside + frames;
    if (outside < hold)
        return {0.0, false, outside};
    return {fill_correction(avg_fill, target), true, 0};
}

namespace {

// Cuts a queue that a push made overfull back to its target fill; the fill afterwards.
std::size_t cut_overfull(Queue& queue, bool* cut) {
    const std::size_t target = queue.target_fill();
    const std::size_t fill = queue.frames.size();
    // With a floor of 480 and a target of 960 the limit is 960 + 1920 = 2880. A fill of 3000 then
    // loses its 2040 oldest frames, which brings the delay back to the target in one step.
    const bool over = fill > target + std::max(target, 4 * queue.floor);
    if (over)
        queue.frames.drop_oldest(fill - target);
    if (cut != nullptr)
        *cut = over;
    return queue.frames.size();
}

void note_push(Queue& queue, std::size_t count) {
    // Keeps the largest block seen, capped at five floors so that a single huge block cannot widen
    // the dead band without limit.
    queue.producer_block = std::max(queue.producer_block, std::min(5 * queue.floor, count));
}

}  // namespace

std::size_t append_frames(Queue& queue, std::span<const Frame> frames, bool* cut) {
    note_push(queue, frames.size());
    queue.frames.push(frames);
    return cut_overfull(queue, cut);
}

// For frames already written into the space that room() gave out: they are counted here, not
// copied. The lock has to be held from room() until this call.
std::size_t append_written(Queue& queue, std::size_t count, bool* cut) {
    note_push(queue, count);
    queue.frames.added(count);
    return cut_overfull(queue, cut);
}

Feed::Feed(std::size_t strip, std::uint32_t in_rate) : strip_(strip), in_rate_(in_rate) {
    // Memory is set aside here so that blocks within the reserve need no allocation in the audio
    // callback.
    captured.reserve(RESERVED_FRAMES);
    resampled_.reserve(RESERVED_FRAMES);
    for (Resampler& resampler : resamplers_) {
        // Starting at the input rate spares the first push a reset when the output runs at that
        // same rate. The lower bound of 1 avoids 0 / 0 for an input rate of zero, where the step
        // becomes 0 and nothing is produced.
        resampler.out_rate = in_rate;
        resampler.step = static_cast<double>(in_rate) / std::max(static_cast<double>(in_rate), 1.0);
    }
}

// Works on the block in `captured`, which has to be filled first. Each slot has a resampler of its
// own, since output rates and queue fills can differ.
void Feed::push(Shared& shared) {
    Strip& strip = *shared.strips[strip_];
    for (std::size_t slot : {PGM, PFL}) {
        const std::uint32_t rate = shared.slots[slot].rate.load(std::memory_order_relaxed);
        if (rate == 0)
            continue;
        Resampler& resampler = resamplers_[slot];
        double g = 0.0;
        // The correction found after the previous block is applied here. A changed output rate
        // discards it together with the history, as both belonged to the old rate.
        if (rate == resampler.out_rate) {
            g = (1.0 + resampler.correction) * resampler.step;
        } else {
            resampler.reset(in_rate_, rate);
            g = resampler.step;
        }
        const std::size_t most = Resampler::most_frames(captured.size(), g);
        // Only ever grown: a steady block size sizes it once, not once per block.
        const auto resample_aside = [&] {
            if (resampled_.size() < most)
                resampled_.resize(most);
            return std::span<const Frame>(resampled_).first(resampler.produce(captured, g, resampled_));
        };
        std::size_t fill = 0;
        std::size_t target = 0;
        std::size_t band = 0;
        std::size_t hold = 0;
        bool cut = false;
        bool flowing = false;
        {
            auto queue = strip.queues[slot].lock();
            // Without the queue this block is lost to the slot. It is resampled all the same, so
            // that history and phase move on and the next block joins up in time.
            if (!queue) {
                (void)resample_aside();
                continue;
            }
            Queue& q = **queue;
            // Straight into the queue where the block fits before the end of its store; aside
            // and copied in where it would wrap.
            if (const std::span<Frame> room = q.frames.room(); room.size() >= most)
                fill = append_written(q, resampler.produce(captured, g, room.first(most)), &cut);
            else
                fill = append_frames(q, resample_aside(), &cut);
            // The figures for steering are copied out while the lock is held, and the rest is
            // worked out after its release.
            target = q.target_fill();
            strip.levels[slot].most.raise(static_cast<std::uint32_t>(fill));
            strip.levels[slot].producer_block.store(static_cast<std::uint32_t>(q.producer_block),
                                                    std::memory_order_relaxed);
            band = dead_band(q);
            hold = steering_hold(q);
            flowing = q.primed;
        }
        if (cut)
            strip.overruns[slot].fetch_add(1, std::memory_order_relaxed);
        // A queue still filling towards its target is not off its target: the consumer starts it
        // there, so the tone keeps its pitch from the first block on.
        if (flowing)
            resampler.avg_fill += (static_cast<double>(fill) - resampler.avg_fill) * 0.05;
        else
            resampler.avg_fill = static_cast<double>(target);
        // The average moves a twentieth of the way per block: at 1000 with a fill of 1200 it
        // becomes 1010. That smooths out single blocks before the distance is judged.
        const Steering steering =
            steer(resampler.avg_fill, target, band, hold,
                  {resampler.correction, resampler.correcting, resampler.outside}, captured.size());
        resampler.correction = steering.correction;
        resampler.correcting = steering.correcting;
        resampler.outside = steering.outside;
    }
}

namespace {

// Four samples in one register: two stereo frames, left and right alternating.
using Quad = float __attribute__((vector_size(16)));
using QuadBits = std::int32_t __attribute__((vector_size(16)));
static_assert(sizeof(Quad) == 2 * sizeof(Frame));

// The formats devices deliver most, whose samples convert four to a register.
template <class T>
constexpr bool FOUR_AT_ONCE = std::is_same_v<T, float> || std::is_same_v<T, std::int16_t>;

// Samples s[0..3] as to_float gives them.
template <class T>
Quad samples_of(const T* s) {
    if constexpr (std::is_same_v<T, float>) {
        Quad x;
        std::memcpy(&x, s, sizeof(x));
        // A sample whose exponent bits are all set is an infinity or a NaN: silence.
        const QuadBits bits = reinterpret_cast<QuadBits>(x);
        // The comparison gives all ones or all zeros per sample, so the AND below keeps a finite
        // sample bit for bit and turns the others into 0.
        const QuadBits finite = (bits & 0x7f800000) != 0x7f800000;
        return reinterpret_cast<Quad>(bits & finite);
    } else {
        using Shorts = std::int16_t __attribute__((vector_size(8)));
        Shorts x;
        std::memcpy(&x, s, sizeof(x));
        // Dividing by 32768 maps -32768 to -1.0 and 16384 to 0.5.
        return __builtin_convertvector(x, Quad) / 32768.0F;
    }
}

Quad magnitude_of(const Quad& x) {
    // Clearing the sign bit gives the absolute value of each sample.
    return reinterpret_cast<Quad>(reinterpret_cast<QuadBits>(x) & 0x7fffffff);
}

// Converts the frames of `samples` (one or two channels) into `captured` four samples at a time,
// sets each side's peak over them, and returns how many frames it converted.
template <class T>
std::size_t capture_fours(std::span<const T> samples, std::size_t width, Frame* captured, float& peak_left,
                          float& peak_right) {
    // Up to three samples stay behind for the caller's loop. Seven stereo frames are 14 samples:
    // three groups convert six frames and the seventh is left.
    const std::size_t fours = samples.size() / 4;
    Quad peaks{};
    for (std::size_t p = 0; p < fours; ++p) {
        const Quad x = samples_of(samples.data() + 4 * p);
        if (width == 2) {
            std::memcpy(static_cast<void*>(captured + 2 * p), &x, sizeof(x));
        } else {
            // Mono samples a, b, c, d become a, a, b, b and c, c, d, d, so each frame has the same
            // sample on both sides.
            const Quad first = __builtin_shuffle(x, QuadBits{0, 0, 1, 1});
            const Quad second = __builtin_shuffle(x, QuadBits{2, 2, 3, 3});
            std::memcpy(static_cast<void*>(captured + 4 * p), &first, sizeof(first));
            std::memcpy(static_cast<void*>(captured + 4 * p + 2), &second, sizeof(second));
        }
        const Quad magnitude = magnitude_of(x);
        peaks = peaks < magnitude ? magnitude : peaks;
    }
    if (width == 2) {
        // In stereo, places 0 and 2 hold left samples and places 1 and 3 right ones.
        peak_left = std::max(peaks[0], peaks[2]);
        peak_right = std::max(peaks[1], peaks[3]);
    } else {
        peak_left = peak_right = std::max(std::max(peaks[0], peaks[1]), std::max(peaks[2], peaks[3]));
    }
    return 4 * fours / width;
}

}  // namespace

// Uses the first two channels of a wider stream and doubles a single one. A channel count of zero
// is treated as one, and an incomplete frame at the end of the block is dropped.
template <class T>
void capture_block(std::span<const T> samples, std::uint16_t channels, Feed& feed, Shared& shared) {
    const std::size_t width = std::max<std::size_t>(channels, 1);
    const std::size_t frames = samples.size() / width;
    feed.captured.resize(frames);
    Frame* captured = feed.captured.data();
    float peak_left = 0.0F;
    float peak_right = 0.0F;
    std::size_t f = 0;
    if constexpr (FOUR_AT_ONCE<T>) {
        // Sets the peaks instead of raising them, so it has to run before the loop below.
        if (width <= 2)
            f = capture_fours(samples.first(width * frames), width, captured, peak_left, peak_right);
    }
    // Finishes what the fast path left over, or does the whole block for other formats and for
    // more than two channels.
    for (; f < frames; ++f) {
        const T* frame = samples.data() + f * width;
        const float left = to_float(frame[0]);
        const float right = width == 1 ? left : to_float(frame[1]);
        captured[f] = {left, right};
        peak_left = std::max(peak_left, std::fabs(left));
        peak_right = std::max(peak_right, std::fabs(right));
    }
    Strip& strip = *shared.strips[feed.strip()];
    strip.peaks[0].raise(peak_left);
    strip.peaks[1].raise(peak_right);
    feed.push(shared);
}

#define DESKTOP_CAPTURE_TYPE(T) \
    template void capture_block<T>(std::span<const T>, std::uint16_t, Feed&, Shared&);
// The template's body is in a source file, so each sample type needs its instantiation here for
// other sources to link.
DESKTOP_CAPTURE_TYPE(std::int8_t)
DESKTOP_CAPTURE_TYPE(std::int16_t)
DESKTOP_CAPTURE_TYPE(std::int32_t)
DESKTOP_CAPTURE_TYPE(std::int64_t)
DESKTOP_CAPTURE_TYPE(std::uint8_t)
DESKTOP_CAPTURE_TYPE(std::uint16_t)
DESKTOP_CAPTURE_TYPE(std::uint32_t)
DESKTOP_CAPTURE_TYPE(std::uint64_t)
DESKTOP_CAPTURE_TYPE(float)
DESKTOP_CAPTURE_TYPE(double)
#undef DESKTOP_CAPTURE_TYPE

namespace {

// The state of one input stream. The callback holds it through a shared pointer, so copies of the
// callback go on with the same feed and the resampler history stays in one piece.
struct Capture {
    Feed feed;
    std::shared_ptr<Shared> shared;
    std::uint16_t channels;
};

template <class T>
audio::Result<audio::Stream> input_stream(const audio::Device& device, const audio::StreamConfig& config,
                                          std::shared_ptr<Shared> shared, std::size_t strip,
                                          audio::BlockFrames block) {
    auto capture =
        std::make_shared<Capture>(Capture{Feed(strip, config.sample_rate), shared, config.channels});
    return audio::build_input_stream<T>(
        device, config, block,
        [capture](std::span<const T> samples) {
            capture_block<T>(samples, capture->channels, capture->feed, *capture->shared);
        },
        [shared, strip](const audio::StreamError& error) {
            logging::warn("desktop", "desktop: input " + std::to_string(strip) + " error: " + error.text());
            // Other errors are logged and leave the strip's state alone.
            if (error.kind == audio::StreamErrorKind::device_not_available)
                shared->strips[strip]->offline.store(true);
        });
}

}  // namespace

audio::Result<audio::Stream> input_for(const audio::Device& device, const audio::StreamConfig& config,
                                       std::shared_ptr<Shared> shared, std::size_t strip,
                                       audio::BlockFrames block) {
    using F = audio::SampleFormat;
    // Maps the format known at run time to a sample type fixed at compile time. A value outside
    // the list ends in the failure below.
    switch (config.format) {
        case F::i8:
            return input_stream<std::int8_t>(device, config, std::move(shared), strip, block);
        case F::i16:
            return input_stream<std::int16_t>(device, config, std::move(shared), strip, block);
        case F::i32:
            return input_stream<std::int32_t>(device, config, std::move(shared), strip, block);
        case F::i64:
            return input_stream<std::int64_t>(device, config, std::move(shared), strip, block);
        case F::u8:
            return input_stream<std::uint8_t>(device, config, std::move(shared), strip, block);
        case F::u16:
            return input_stream<std::uint16_t>(device, config, std::move(shared), strip, block);
        case F::u32:
            return input_stream<std::uint32_t>(device, config, std::move(shared), strip, block);
        case F::u64:
            return input_stream<std::uint64_t>(device, config, std::move(shared), strip, block);
        case F::f32:
            return input_stream<float>(device, config, std::move(shared), strip, block);
        case F::f64:
            return input_stream<double>(device, config, std::move(shared), strip, block);
    }
    return audio::Result<audio::Stream>::failure("unknown sample format");
}

}  // namespace desktop
