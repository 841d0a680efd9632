/*
 * Queues events under one lock and tells callers when to schedule a delivery. The add that finds
 * no delivery armed and no batch in flight gets a delay back; later ones only queue until a take
 * clears the armed flag. With take_in_flight the flag for a batch in flight takes over, and landed
 * must follow before another delivery is armed. Each event carries a running number, which lets
 * folding find an older level and take_until cut the queue at a mark.
 */
#include "bridge/event_batch.h"

#include "bridge/event_levels.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <nlohmann/json.hpp>
#include <utility>

namespace bridge {
namespace {

void append_json_text(std::string& out, const std::string& text) {
    // The replace handler matters: by default dump throws on text that is not valid UTF-8.
    out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void EventBatch::set_frame(EventClock::duration frame) {
    const std::lock_guard guard(lock_);
    frame_ = frame;
}

std::optional<EventClock::duration> EventBatch::add(std::string_view name, std::string payload) {
    // Read outside the lock, since only levels gathered behind a batch in flight are folded; a batch
    // that lands meanwhile leaves one level more, one that leaves meanwhile one folded less.
    const std::optional<std::string> meter =
        in_flight_.load(std::memory_order_relaxed) ? level_meter(name, payload) : std::nullopt;
    const std::lock_guard guard(lock_);
    const std::uint64_t number = added_++;
    // Runs before the new event is queued, so the queue still ends with older numbers.
    if (meter && in_flight_.load(std::memory_order_relaxed))
        fold_older_level(*meter, number);
    events_.push_back({{std::string(name), std::move(payload)}, number});
    if (armed_ || in_flight_.load(std::memory_order_relaxed))
        return std::nullopt;
    armed_ = true;
    return delivery_delay(EventClock::now(), last_hand_over_, frame_);
}

// Records `number` as the meter's latest level and blanks the one before it. If levels 4 and 9
// belong to one meter, adding 9 empties place 4, and 9 keeps its own later position.
void EventBatch::fold_older_level(const std::string& meter, std::uint64_t number) {
    const auto [latest, first] = levels_.try_emplace(meter, number);
    if (first)
        return;
    const std::uint64_t older = std::exchange(latest->second, number);
    // Searched by number, not by index, because takes and clean-ups leave gaps; the numbers still
    // rise, as the binary search needs.
    const auto found = std::lower_bound(events_.begin(), events_.end(), older,
                                        [](const Waiting& w, std::uint64_t n) { return w.number < n; });
    // Gone already when an answer took it.
    if (found == events_.end() || found->number != older || found->folded)
        return;
    found->folded = true;
    found->event = PageEvent{};
    ++folded_;
    // Folded places go once they are the most, so that a long wait costs no more than its meters.
    if (folded_ > 64 && 2 * folded_ > events_.size()) {
        std::erase_if(events_, [](const Waiting& w) { return w.folded; });
        folded_ = 0;
    }
}

// The caller must hold lock_, which is not recursive. Everything about the waiting events is reset
// together, so no meter points at an event already gone.
std::vector<PageEvent> EventBatch::take_locked() {
    std::vector<PageEvent> taken;
    taken.reserve(events_.size() - folded_);
    for (Waiting& waiting : events_) {
        if (!waiting.folded)
            taken.push_back(std::move(waiting.event));
    }
    events_.clear();
    folded_ = 0;
    levels_.clear();
    taken_ = added_;
    armed_ = false;
    last_hand_over_ = EventClock::now();
    return taken;
}

std::vector<PageEvent> EventBatch::take() {
    const std::lock_guard guard(lock_);
    return take_locked();
}

std::vector<PageEvent> EventBatch::take_in_flight() {
    const std::lock_guard guard(lock_);
    std::vector<PageEvent> taken = take_locked();
    // An armed delivery can find nothing left after take_until. Marking that empty batch as in
    // flight would stop add from arming a delivery until landed was called.
    in_flight_.store(!taken.empty(), std::memory_order_relaxed);
    return taken;
}

std::optional<EventClock::duration> EventBatch::landed() {
    const std::lock_guard guard(lock_);
    in_flight_.store(false, std::memory_order_relaxed);
    levels_.clear();
    // Folded places carry no event, so a queue of nothing else needs no delivery.
    if (armed_ || events_.size() == folded_)
        return std::nullopt;
    armed_ = true;
    return delivery_delay(EventClock::now(), last_hand_over_, frame_);
}

std::uint64_t EventBatch::mark() {
    const std::lock_guard guard(lock_);
    return added_;
}

std::vector<PageEvent> EventBatch::take_until(std::uint64_t mark) {
    const std::lock_guard guard(lock_);
    // A delivery has already taken everything before this mark; returning here also keeps taken_
    // from moving backwards.
    if (mark <= taken_)
        return {};
    const auto end = std::lower_bound(events_.begin(), events_.end(), mark,
                                      [](const Waiting& w, std::uint64_t n) { return w.number < n; });
    std::vector<PageEvent> taken;
    for (auto waiting = events_.begin(); waiting != end; ++waiting) {
        if (waiting->folded)
            --folded_;
        else
            taken.push_back(std::move(waiting->event));
    }
    // With 5, 6 and 7 waiting, mark 7 removes 5 and 6. The armed flag and the hand-over time stay
    // as they are, so the scheduled delivery still comes for the rest.
    events_.erase(events_.begin(), end);
    taken_ = mark;
    return taken;
}

EventClock::duration delivery_delay(EventClock::time_point now, EventClock::time_point last_hand_over,
                                    EventClock::duration frame) {
    // With a 16 ms frame and the last hand-over at 0 ms, a batch opened at 10 ms waits 6 ms and
    // one opened at 20 ms waits none.
    const EventClock::time_point due = last_hand_over + frame;
    return due > now ? due - now : EventClock::duration::zero();
}

EventClock::duration frame_of_refresh_rate(int millihertz) {
    // From 10 Hz to 1000 Hz; anything else is a display that could not say.
    if (millihertz < 10'000 || millihertz > 1'000'000)
        return DEFAULT_FRAME;
    // Whole-number division rounds down: 60'000 gives 16666 microseconds. The range check above
    // also rules out division by zero.
    return std::chrono::microseconds(1'000'000'000LL / millihertz);
}

std::string batch_json(const std::vector<PageEvent>& events) {
    std::string out = "[";
    for (const PageEvent& event : events) {
        // More than the opening bracket means that a pair precedes this one; an empty list gives
        // "[]".
        if (out.size() > 1)
            out += ',';
        out += '[';
        append_json_text(out, event.name);
        out += ',';
        append_json_text(out, event.payload);
        out += ']';
    }
    out += ']';
    return out;
}

}  // namespace bridge
