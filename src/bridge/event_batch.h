#pragma once
// Events bound for the page, gathered from any thread and handed over together at most once a
// display frame, in the order they were emitted, none dropped while the page keeps up: a page
// shows no more than a frame of them at a time, and each hand-over costs the page a script run or
// a socket message of its own.  The window shell and the test bridge each deliver through one.  A
// delivery that learns when the page has taken its batch (take_in_flight, landed) keeps one batch
// in flight at most: what comes meanwhile gathers, a meter's level folded into the newer level of
// the same meter, every other event kept in order, so a page that takes none costs no more than
// its meters.  Every member is safe from any thread; the lock is held only to add or to take.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
    // As take(), for a delivery that calls landed() once the page has taken the batch: until then
    // no delivery is armed and levels fold.
    [[nodiscard]] std::vector<PageEvent> take_in_flight();
    // The batch in flight has reached the page.  When events gathered meanwhile: how long from now
    // they are to be handed over, and the caller arms one delivery.
    [[nodiscard]] std::optional<EventClock::duration> landed();

    // How many events have been added so far: a command's answer notes it, and the events added
    // before the answer reach the page before it (take_until), as they would one by one.
    [[nodiscard]] std::uint64_t mark();
    // The events added before `mark` that are still waiting, in order; the rest wait for the armed
    // delivery.
    [[nodiscard]] std::vector<PageEvent> take_until(std::uint64_t mark);

  private:
    struct Waiting {
        PageEvent event;
        // Its place among all events ever added.
        std::uint64_t number = 0;
        // Folded into a newer level: it stays only until the next take or clean-up.
        bool folded = false;
    };

    [[nodiscard]] std::vector<PageEvent> take_locked();
    void fold_older_level(const std::string& meter, std::uint64_t number);

    std::mutex lock_;
    // In the order of add, by number.
    std::vector<Waiting> events_;
    std::size_t folded_ = 0;
    // While a batch is in flight: each meter's latest waiting level, by number.
    std::unordered_map<std::string, std::uint64_t> levels_;
    // Events ever added; those before taken_ have all been taken.
    std::uint64_t added_ = 0;
    std::uint64_t taken_ = 0;
    bool armed_ = false;
    std::atomic<bool> in_flight_{false};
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
