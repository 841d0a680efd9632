#pragma once
// Bytes an input holds until their release, oldest first, in a store of fixed size.  When a push
// overflows it the oldest whole frames give way, so that the samples stay aligned; a push larger
// than the store keeps its newest part.  Down to a small remnant, the ring starts over at the
// front of its store, so that input that keeps up with its release touches only the store's
// first pages.  Plain state of one stream's thread.
#include <cstddef>
#include <memory>

namespace platform::audio {

class ByteRing {
  public:
    ByteRing() = default;
    // The store is left uninitialised: a page of it becomes resident only once input reaches it.
    ByteRing(std::size_t frames, std::size_t frame_bytes);

    [[nodiscard]] std::size_t size() const { return size_; }

    // `bytes` is a whole number of frames; without data, silence is stored.
    void push(const std::byte* data, std::size_t bytes, std::byte silence);
    // The oldest `bytes` (at most size()) in one piece: where they are stored, or copied into
    // `spare` where they wrap.  They stay stored until dropped.
    [[nodiscard]] const std::byte* front(std::size_t bytes, std::byte* spare) const;
    // `bytes` must not exceed size().
    void drop(std::size_t bytes);

  private:
    // The most bytes that are moved to the front of the store.
    static constexpr std::size_t REMNANT_BYTES = 4096;

    [[nodiscard]] std::size_t whole_frames(std::size_t bytes) const;

    std::unique_ptr<std::byte[]> store_;
    std::size_t capacity_ = 0;
    std::size_t frame_ = 1;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

}  // namespace platform::audio
