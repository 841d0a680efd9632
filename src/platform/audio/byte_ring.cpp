/*
 * Keeps a byte queue as a start offset and a length over one fixed allocation, with the write
 * position derived from the two. push makes room through drop before it copies, which keeps the
 * length within the capacity. front changes nothing, so consuming takes a front followed by a
 * drop.
 */
#include "platform/audio/byte_ring.h"

#include <algorithm>
#include <cstring>

namespace platform::audio {

ByteRing::ByteRing(std::size_t frames, std::size_t frame_bytes)
    : store_(new std::byte[frames * frame_bytes]), capacity_(frames * frame_bytes), frame_(frame_bytes) {}

void ByteRing::push(const std::byte* data, std::size_t bytes, std::byte silence) {
    if (capacity_ == 0)
        return;
    if (bytes > capacity_) {
        const std::size_t skipped = bytes - capacity_;
        data = data != nullptr ? data + skipped : nullptr;
        bytes = capacity_;
    }
    if (size_ + bytes > capacity_)
        drop(std::min(size_, whole_frames(size_ + bytes - capacity_)));
    // Taken after the drop above, which can move head_ and even the stored bytes.
    std::size_t tail = (head_ + size_) % capacity_;
    while (bytes > 0) {
        const std::size_t chunk = std::min(bytes, capacity_ - tail);
        if (data != nullptr) {
            std::memcpy(store_.get() + tail, data, chunk);
            data += chunk;
        } else {
            std::memset(store_.get() + tail, static_cast<int>(silence), chunk);
        }
        size_ += chunk;
        bytes -= chunk;
        tail = (tail + chunk) % capacity_;
    }
}

const std::byte* ByteRing::front(std::size_t bytes, std::byte* spare) const {
    const std::size_t first = std::min(bytes, capacity_ - head_);
    if (first == bytes)
        return store_.get() + head_;
    std::memcpy(spare, store_.get() + head_, first);
    std::memcpy(spare + first, store_.get(), bytes - first);
    return spare;
}

void ByteRing::drop(std::size_t bytes) {
    head_ = (head_ + bytes) % capacity_;
    size_ -= bytes;
    // memcpy needs separate ranges, hence head_ >= size_; the last test rules out a remnant that
    // wraps.
    if (size_ <= REMNANT_BYTES && head_ >= size_ && head_ + size_ <= capacity_) {
        std::memcpy(store_.get(), store_.get() + head_, size_);
        head_ = 0;
    }
}

// Rounds up: with 4-byte frames, an overflow of 5 bytes gives 8.
std::size_t ByteRing::whole_frames(std::size_t bytes) const {
    return (bytes + frame_ - 1) / frame_ * frame_;
}

}  // namespace platform::audio
