/*
 * Runs the same pushes, silences and drops through the byte ring and through a simple deque model,
 * then compares what both hold. Each case also states whether the held bytes end up split across
 * the end of the store, which shows in whether the ring had to join them in a spare buffer. The
 * model is the reference, so its overflow rule has to match the ring's exactly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/audio/byte_ring.h"

namespace {

using platform::audio::ByteRing;

struct Step {
    enum class Kind { push, silence, drop };
    Kind kind;
    std::size_t bytes;
};

Step push(std::size_t bytes) {
    return {Step::Kind::push, bytes};
}
Step silence(std::size_t bytes) {
    return {Step::Kind::silence, bytes};
}
Step drop(std::size_t bytes) {
    return {Step::Kind::drop, bytes};
}

constexpr std::byte SILENCE{0x80};

// The ring's promise kept the plain way: the newest `capacity` bytes of everything pushed and
// not dropped, oldest first, where an overflow takes the oldest whole frames away.
struct Model {
    std::size_t capacity;
    std::size_t frame;
    std::deque<std::byte> bytes;

    // Data larger than the capacity counts only by its newest part. With 16384 bytes of capacity
    // and 12000 held, a push of 20000 keeps 16384, so all 12000 old bytes go.
    void push(const std::vector<std::byte>& data) {
        const std::size_t keep = std::min(data.size(), capacity);
        const std::size_t over = bytes.size() + keep > capacity ? bytes.size() + keep - capacity : 0;
        // Rounds up to whole frames, so the oldest byte left always starts a frame: 5 bytes over
        // with 6-byte frames removes 6. Holding 15000 of 16380 bytes, a push of 3000 is 1620 over,
        // exactly 270 frames.
        const std::size_t frames = (over + frame - 1) / frame * frame;
        bytes.erase(bytes.begin(),
                    bytes.begin() + static_cast<std::ptrdiff_t>(std::min(frames, bytes.size())));
        bytes.insert(bytes.end(), data.end() - static_cast<std::ptrdiff_t>(keep), data.end());
    }
};

// After a push of 12000, dropping 8000 leaves 4000, within the 4096 limit; moved to the front,
// they end at 10000 after the next 6000. Dropping 7000 leaves 5000, which stay at offset 7000 and
// run to 18000, past the store's 16384.
TEST(ByteRing, KeepsTheNewestBytesInOrderThroughWrapsOverflowsAndCompaction) {
    struct Case {
        std::string name;
        std::size_t frames;
        std::size_t frame_bytes;
        std::vector<Step> steps;
        bool wraps;  // the bytes held at the end lie across the end of the store
    };
    // 16384 bytes of store; a remnant of up to 4096 bytes moves to its front.
    const std::vector<Case> cases{
        {"fits", 4096, 4, {push(400)}, false},
        {"wraps around the end", 4096, 4, {push(12000), drop(1000), push(6000)}, true},
        {"a remnant above the limit stays where it is", 4096, 4, {push(12000), drop(7000), push(6000)}, true},
        {"a small remnant starts over at the front", 4096, 4, {push(12000), drop(8000), push(6000)}, false},
        {"a remnant that wraps stays where it is",
         4096,
         4,
         {push(12000), drop(1000), push(6000), drop(14000)},
         true},
        {"an overflow drops the oldest whole frames", 2730, 6, {push(15000), push(3000)}, true},
        {"a push larger than the store keeps its newest part", 4096, 4, {push(12000), push(20000)}, false},
        {"silence without data", 4096, 4, {push(100), silence(40), push(100)}, false},
        {"everything dropped", 4096, 4, {push(12000), drop(12000), push(40)}, false},
    };
    for (const Case& c : cases) {
        ByteRing ring(c.frames, c.frame_bytes);
        Model model{c.frames * c.frame_bytes, c.frame_bytes, {}};
        std::uint8_t next = 0;
        for (const Step& step : c.steps) {
            if (step.kind == Step::Kind::drop) {
                ring.drop(step.bytes);
                // The model does not check the count, so a step may not drop more than is held.
                model.bytes.erase(model.bytes.begin(),
                                  model.bytes.begin() + static_cast<std::ptrdiff_t>(step.bytes));
                continue;
            }
            std::vector<std::byte> data(step.bytes, SILENCE);
            if (step.kind == Step::Kind::push) {
                // The counter runs on from push to push, so lost or reordered bytes break the
                // sequence.
                for (std::byte& b : data)
                    b = std::byte{next++};
            }
            // A null pointer makes the ring write the given fill byte; the model receives the same
            // bytes spelled out.
            ring.push(step.kind == Step::Kind::push ? data.data() : nullptr, data.size(), SILENCE);
            model.push(data);
        }
        // Stops on a mismatch, because the comparison below reads as many bytes from front as the
        // model holds.
        ASSERT_EQ(ring.size(), model.bytes.size()) << c.name;
        std::vector<std::byte> spare(ring.size());
        const std::byte* front = ring.front(ring.size(), spare.data());
        // The ring hands out its own memory when the bytes are contiguous and fills the spare
        // buffer only when they wrap.
        EXPECT_EQ(front == spare.data(), c.wraps) << c.name;
        EXPECT_TRUE(std::equal(model.bytes.begin(), model.bytes.end(), front)) << c.name;
    }
}

}  // namespace
