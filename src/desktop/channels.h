#pragma once
// The state the mixer's threads share while an engine runs: mixer channels (Strip), the queues
// that carry audio from each input to each output (Queue), the output slots and the record that
// ties them together (Shared).
//
// Threads: a queue is touched only under its own lock, held for one push, one pull or one
// replacement, never together with another lock.  Everything else is a single atomic value.
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/guarded.h"

namespace desktop {

// Frames the real-time buffers reserve, so that steady operation never allocates.
inline constexpr std::size_t RESERVED_FRAMES = 8192;

inline constexpr std::size_t PGM = 0;
inline constexpr std::size_t PFL = 1;
[[nodiscard]] std::string_view slot_name(std::size_t slot);

// A stereo frame, full scale ±1.0.
struct Frame {
    float left = 0.0F;
    float right = 0.0F;
    bool operator==(const Frame&) const = default;
};

// First-in first-out frames in a ring store; allocates only when a push exceeds its room.
class FrameRing {
  public:
    void reserve(std::size_t frames);
    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] std::size_t capacity() const { return store_.size(); }
    void push(std::span<const Frame> frames);
    // The free store after the newest frame, in one piece: up to the end of the store or to the
    // oldest frame.  Frames written there join the ring through added().
    [[nodiscard]] std::span<Frame> room();
    // The first `count` frames of room() become the newest.
    void added(std::size_t count);
    // Moves the out.size() oldest frames into out; out.size() must not exceed size().
    void pop_into(std::span<Frame> out);
    void drop_oldest(std::size_t count);

  private:
    void grow(std::size_t needed);

    std::vector<Frame> store_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

struct Queue {
    FrameRing frames;
    std::size_t floor = 0;           // least target fill: 40 ms of the output
    std::size_t producer_block = 0;  // largest push, each counted as at most 5 × floor
    std::size_t consumer_block = 0;  // largest pull, each counted as at most 5 × floor
    bool primed = false;             // the consumer may take frames
    // The least fill after a pull, and the frames pulled, since the trim last looked.
    std::size_t least_fill = SIZE_MAX;
    std::size_t pulled = 0;

    [[nodiscard]] std::size_t target_fill() const;
    // An empty queue for an output of that rate, with room for 8 × floor frames.
    [[nodiscard]] static Queue for_rate(std::uint32_t rate);
};

// The fill a queue needs before a pull of `frames` to answer a request of `asked` frames (this
// pull's included) and still hold its target fill: the target and what the request takes beyond
// this pull.  A server that ran dry asks for its whole buffer at once, and a queue that starts
// or goes on from its bare target there runs short within the request.
[[nodiscard]] std::size_t request_fill(std::size_t target, std::size_t frames, std::size_t asked);

// How many floors of pulls the trim looks over: longer than the fill control waits before it
// steers, so that a clock that differs is steered and never cut.
inline constexpr std::size_t TRIM_WINDOW_FLOORS = 100;

// After a pull of `frames` that left the queue flowing: notes its fill, and once a window of pulls is over,
// cuts a standing excess.  Where the least fill over the window stayed more than `margin` above
// the target fill, the oldest frames go until that least fill would have been the target: audio
// that a burst queued would otherwise play late for minutes, as the fill control drains it at
// 2 ms a second.  Since the fill never went lower over the window, what is left is what the
// queue holds at its start.  Returns the frames cut.
std::size_t trim_standing(Queue& queue, std::size_t frames, std::size_t margin);
// Starts the trim's window again, as when the queue stops flowing.
void restart_trim(Queue& queue);

// A float held in an atomic word.
class AtomicFloat {
  public:
    explicit AtomicFloat(float value = 0.0F) : bits_(std::bit_cast<std::uint32_t>(value)) {}
    [[nodiscard]] float load() const { return std::bit_cast<float>(bits_.load(std::memory_order_relaxed)); }
    void store(float value) { bits_.store(std::bit_cast<std::uint32_t>(value), std::memory_order_relaxed); }
    // Stores value when it is greater than the stored one (never for NaN).
    void raise(float value);
    // The stored value, replaced by 0.0.
    [[nodiscard]] float take();

  private:
    std::atomic<std::uint32_t> bits_;
};

// The largest value stored since the last take; relaxed, for counters only.
class AtomicMost {
  public:
    void raise(std::uint32_t value);
    [[nodiscard]] std::uint32_t take() { return value_.exchange(0, std::memory_order_relaxed); }

  private:
    std::atomic<std::uint32_t> value_{0};
};

// The least value stored since the last take (UINT32_MAX when none); relaxed, for counters only.
class AtomicLeast {
  public:
    void lower(std::uint32_t value);
    [[nodiscard]] std::uint32_t take() { return value_.exchange(UINT32_MAX, std::memory_order_relaxed); }

  private:
    std::atomic<std::uint32_t> value_{UINT32_MAX};
};

// What one queue went through since its levels were last taken, in frames: for the counters of
// the mixer, never read by the audio path.
struct QueueLevels {
    AtomicMost most;    // fill after a push
    AtomicLeast least;  // fill after a pull
    std::atomic<std::uint32_t> target{0};
    std::atomic<std::uint32_t> producer_block{0};
    std::atomic<std::uint32_t> consumer_block{0};
    std::atomic<std::uint64_t> trims{0};  // standing excess cut away
};

struct Strip {
    Strip(std::string name, std::uint32_t rate, std::uint16_t channels, bool on);

    const std::string name;
    std::array<Guarded<Queue>, 2> queues;  // by output slot
    AtomicFloat fader{0.0F};               // dB
    std::array<AtomicFloat, 2> peaks;      // left, right: largest |sample| since the last meter cycle
    const std::uint32_t rate;
    const std::uint16_t channels;
    std::atomic<bool> on;
    std::atomic<bool> pfl{false};
    std::atomic<bool> offline{false};
    // By output slot: pulls that found a flowing queue short, and cuts of an overfull queue.
    std::array<std::atomic<std::uint64_t>, 2> underruns{};
    std::array<std::atomic<std::uint64_t>, 2> overruns{};
    // Times the server dropped captured audio because the stream did not read it in time.
    std::atomic<std::uint64_t> server_overruns{0};
    std::array<QueueLevels, 2> levels;
    // The input stream's largest server piece since last taken, and the frames it holds back.
    AtomicMost largest_piece;
    std::atomic<std::uint32_t> held{0};
};

struct SlotState {
    std::atomic<std::uint32_t> rate{0};   // 0 while the slot has no running output
    std::atomic<std::uint32_t> block{0};  // largest render block since the slot opened
    std::atomic<bool> lost{false};
    // Times the server ran out of the slot's audio.
    std::atomic<std::uint64_t> server_underruns{0};
    // The largest piece the server asked of the slot's output at once since last taken.
    AtomicMost largest_request;

    void raise_block(std::uint32_t frames);
};

struct Shared {
    explicit Shared(std::vector<std::unique_ptr<Strip>> inputs);

    const std::vector<std::unique_ptr<Strip>> strips;  // the inputs, fixed for the engine's life
    Strip master;
    std::array<SlotState, 2> slots;
    std::atomic<bool> pgm_on_pfl{false};
};

// Replaces every input strip's queue of the slot by a fresh one for that output rate; a broken
// queue is left as it is.
void reset_queues(Shared& shared, std::size_t slot, std::uint32_t rate);

}  // namespace desktop
