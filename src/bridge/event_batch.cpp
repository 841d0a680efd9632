#include "bridge/event_batch.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <nlohmann/json.hpp>

namespace bridge {
namespace {

void append_json_text(std::string& out, const std::string& text) {
    out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void EventBatch::set_frame(EventClock::duration frame) {
    const std::lock_guard guard(lock_);
    frame_ = frame;
}

std::optional<EventClock::duration> EventBatch::add(std::string_view name, std::string payload) {
    const std::lock_guard guard(lock_);
    events_.push_back({std::string(name), std::move(payload)});
    ++added_;
    if (armed_)
        return std::nullopt;
    armed_ = true;
    return delivery_delay(EventClock::now(), last_hand_over_, frame_);
}

std::vector<PageEvent> EventBatch::take() {
    std::vector<PageEvent> taken;
    const std::lock_guard guard(lock_);
    taken.swap(events_);
    taken_ = added_;
    armed_ = false;
    last_hand_over_ = EventClock::now();
    return taken;
}

std::uint64_t EventBatch::mark() {
    const std::lock_guard guard(lock_);
    return added_;
}

std::vector<PageEvent> EventBatch::take_until(std::uint64_t mark) {
    const std::lock_guard guard(lock_);
    if (mark <= taken_)
        return {};
    const auto count = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(mark - taken_, events_.size()));
    std::vector<PageEvent> taken(std::make_move_iterator(events_.begin()),
                                 std::make_move_iterator(events_.begin() + count));
    events_.erase(events_.begin(), events_.begin() + count);
    taken_ += static_cast<std::uint64_t>(count);
    return taken;
}

EventClock::duration delivery_delay(EventClock::time_point now, EventClock::time_point last_hand_over,
                                    EventClock::duration frame) {
    const EventClock::time_point due = last_hand_over + frame;
    return due > now ? due - now : EventClock::duration::zero();
}

EventClock::duration frame_of_refresh_rate(int millihertz) {
    // From 10 Hz to 1000 Hz; anything else is a display that could not say.
    if (millihertz < 10'000 || millihertz > 1'000'000)
        return DEFAULT_FRAME;
    return std::chrono::microseconds(1'000'000'000LL / millihertz);
}

std::string batch_json(const std::vector<PageEvent>& events) {
    std::string out = "[";
    for (const PageEvent& event : events) {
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
