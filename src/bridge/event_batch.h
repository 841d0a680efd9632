#pragma once
// Events bound for the page, gathered from any thread and handed over together at most once a
// display frame, in the order they were emitted, none dropped: a page shows no more than a frame
// of them at a time, and each hand-over costs the page a script run or a socket message of its
// own.  The window shell and the test bridge each deliver through one.  Every member is safe from
// any thread; the lock is held only to add or to take.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {

struct PageEvent {
    std::string name;
    std::string payload;
};

using EventClock = std::chrono::steady_clock;

// One frame of a 60 Hz display: the pace when the display's own is not known.
inline constexpr EventClock::duration DEFAULT_FRAME = std::chrono::microseconds(16667);

class EventBatch {
  public:
    // Time between two hand-overs.
    void set_frame(EventClock::duration frame);

    // Adds an event.  When it opens a batch: how long from now the batch is to be handed over, and
    // the caller arms one delivery that then calls take().  Nothing while a delivery is armed.
    [[nodiscard]] std::optional<EventClock::duration> add(std::string_view name, std::string payload);

    // The batch in the order of add; the next add opens a new one.  The armed delivery calls it.
    [[nodiscard]] std::vector<PageEvent> take();

    // How many events have been added so far: a command's answer notes it, and the events added
    // before the answer reach the page before it (take_until), as they would one by one.
    [[nodiscard]] std::uint64_t mark();
    // The events added before `mark` that are still waiting, in order; the rest wait for the armed
    // delivery.
    [[nodiscard]] std::vector<PageEvent> take_until(std::uint64_t mark);

  private:
    std::mutex lock_;
    std::vector<PageEvent> events_;
    // Events ever added, and ever taken: events_ holds those in between.
    std::uint64_t added_ = 0;
    std::uint64_t taken_ = 0;
    bool armed_ = false;
    EventClock::time_point last_hand_over_{};
    EventClock::duration frame_ = DEFAULT_FRAME;
};

// How long a batch opened at `now` waits: not at all when the last hand-over lies a frame back or
// more (a lone event goes at once), else until a frame after it.
[[nodiscard]] EventClock::duration delivery_delay(EventClock::time_point now,
                                                  EventClock::time_point last_hand_over,
                                                  EventClock::duration frame);

// The frame length for a display refreshing `millihertz` times in a thousand seconds; the default
// frame for a rate that is unknown (0) or out of all reason.
[[nodiscard]] EventClock::duration frame_of_refresh_rate(int millihertz);

// The events as JSON text: an array of [name, payload] pairs in order, each a JSON string (bytes
// that are no UTF-8 become U+FFFD).
[[nodiscard]] std::string batch_json(const std::vector<PageEvent>& events);

}  // namespace bridge
