/*
 * Implements the ring that holds queued frames, the fill rules of a queue and the lock-free
 * counters that the threads share. Frames enter a ring through push(), or through room() followed
 * by added(), and leave through pop_into() or drop_oldest(); the index arithmetic relies on head_
 * staying inside the store and size_ within its capacity. The ring takes no lock itself, so its
 * callers must hold the queue's. The atomics use relaxed order: they carry single values and
 * publish no other data.
 */
#include "desktop/channels.h"

#include <algorithm>
#include <cstring>

namespace desktop {

std::string_view slot_name(std::size_t slot) {
    return slot == PGM ? "PGM" : "PFL";
}

void FrameRing::reserve(std::size_t frames) {
    if (frames > store_.size())
        grow(frames);
}

// Popping into the new store unrolls a wrapped ring, so the oldest frame lands at index 0. It also
// empties the ring, which is why the size is saved first and put back afterwards.
void FrameRing::grow(std::size_t needed) {
    std::vector<Frame> bigger(std::max(needed, store_.size() * 2));
    const std::size_t kept = size_;
    pop_into(std::span<Frame>(bigger.data(), kept));
    store_ = std::move(bigger);
    head_ = 0;
    size_ = kept;
}

void FrameRing::push(std::span<const Frame> frames) {
    if (frames.empty())
        return;
    if (size_ + frames.size() > store_.size())
        grow(size_ + frames.size());
    const std::size_t capacity = store_.size();
    // With capacity 8, head_ 6 and size_ 1, three frames start at index 7: one fits there and two
    // wrap to index 0.
    const std::size_t tail = (head_ + size_) % capacity;
    const std::size_t first = std::min(frames.size(), capacity - tail);
    std::copy_n(frames.begin(), first, store_.begin() + static_cast<std::ptrdiff_t>(tail));
    std::copy(frames.begin() + static_cast<std::ptrdiff_t>(first), frames.end(), store_.begin());
    size_ += frames.size();
}

std::span<Frame> FrameRing::room() {
    const std::size_t capacity = store_.size();
    // Also catches a ring with no store, where the modulo below would divide by zero.
    if (size_ == capacity)
        return {};
    const std::size_t tail = (head_ + size_) % capacity;
    const std::size_t end = tail < head_ ? head_ : capacity;
    return std::span<Frame>(store_).subspan(tail, end - tail);
}

// Unchecked: a count beyond room().size() would break the ring's bounds.
void FrameRing::added(std::size_t count) {
    size_ += count;
}

void FrameRing::pop_into(std::span<Frame> out) {
    const std::size_t count = std::min(out.size(), size_);
    if (count == 0)
        return;
    const std::size_t capacity = store_.size();
    const std::size_t first = std::min(count, capacity - head_);
    std::copy_n(store_.begin() + static_cast<std::ptrdiff_t>(head_), first, out.begin());
    std::copy_n(store_.begin(), count - first, out.begin() + static_cast<std::ptrdiff_t>(first));
    drop_oldest(count);
}

void FrameRing::drop_oldest(std::size_t count) {
    count = std::min(count, size_);
    if (count == 0)
        return;
    head_ = (head_ + count) % store_.size();
    size_ -= count;
}

std::size_t Queue::target_fill() const {
    return std::max({floor, 2 * producer_block, 2 * consumer_block});
}

Queue Queue::for_rate(std::uint32_t rate) {
    Queue queue;
    // Widened to 64 bits so that the product cannot overflow; a rate of 48000 gives 1920 frames.
    queue.floor = static_cast<std::size_t>(std::uint64_t{rate} * 40 / 1000);
    queue.frames.reserve(8 * queue.floor);
    return queue;
}

std::size_t request_fill(std::size_t target, std::size_t frames, std::size_t asked) {
    // The comparison keeps the unsigned subtraction from wrapping. Target 1920, pull 512 and
    // request 2048 give 3456.
    return target + (asked > frames ? asked - frames : 0);
}

std::size_t trim_standing(Queue& queue, std::size_t frames, std::size_t margin) {
    queue.least_fill = std::min(queue.least_fill, queue.frames.size());
    queue.pulled += frames;
    if (queue.pulled < TRIM_WINDOW_FLOORS * queue.floor)
        return 0;
    const std::size_t target = queue.target_fill();
    // The margin only decides whether to cut; the cut itself goes down to the target. With target
    // 1920 and margin 960, a least fill of 3000 cuts 1080 frames, while 2880 cuts none.
    const std::size_t excess = queue.least_fill > target + margin ? queue.least_fill - target : 0;
    queue.frames.drop_oldest(excess);
    restart_trim(queue);
    return excess;
}

void restart_trim(Queue& queue) {
    queue.least_fill = SIZE_MAX;
    queue.pulled = 0;
}

void AtomicFloat::raise(float value) {
    std::uint32_t seen = bits_.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so the loop ends once another thread has stored a value at
    // least as large.
    while (
        value > std::bit_cast<float>(seen) &&
        !bits_.compare_exchange_weak(seen, std::bit_cast<std::uint32_t>(value), std::memory_order_relaxed)) {
    }
}

float AtomicFloat::take() {
    // One exchange reads and clears, so a peak raised in between is not lost.
    return std::bit_cast<float>(
        bits_.exchange(std::bit_cast<std::uint32_t>(0.0F), std::memory_order_relaxed));
}

void AtomicMost::raise(std::uint32_t value) {
    std::uint32_t seen = value_.load(std::memory_order_relaxed);
    while (value > seen && !value_.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

void AtomicLeast::lower(std::uint32_t value) {
    std::uint32_t seen = value_.load(std::memory_order_relaxed);
    while (value < seen && !value_.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

Strip::Strip(std::string strip_name, std::uint32_t strip_rate, std::uint16_t strip_channels, bool strip_on)
    : name(std::move(strip_name)), rate(strip_rate), channels(strip_channels), on(strip_on) {}

void SlotState::raise_block(std::uint32_t frames) {
    std::uint32_t seen = block.load(std::memory_order_relaxed);
    while (frames > seen && !block.compare_exchange_weak(seen, frames, std::memory_order_relaxed)) {
    }
}

Shared::Shared(std::vector<std::unique_ptr<Strip>> inputs)
    : strips(std::move(inputs)), master("Master", 0, 0, true) {}

void reset_queues(Shared& shared, std::size_t slot, std::uint32_t rate) {
    for (const auto& strip : shared.strips) {
        // Built before the lock is taken and destroyed after its release, so allocating the new
        // store and freeing the old one do not prolong the hold.
        Queue fresh = Queue::for_rate(rate);
        if (auto queue = strip->queues[slot].lock())
            std::swap(**queue, fresh);
    }
}

}  // namespace desktop
