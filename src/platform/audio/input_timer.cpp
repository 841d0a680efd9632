#include "platform/audio/input_timer.h"

#include <pulse/rtclock.h>

#include <algorithm>
#include <mutex>

#include "platform/audio/input_pacer.h"

namespace platform::audio {

namespace {

// While an output is open, the timer only stands in for its requests: it rings this long after a
// tick, later than the output's next request, yet well before data counts as late (input_pacer.h).
constexpr pa_usec_t STAND_IN_USEC = 25 * PA_USEC_PER_MSEC;
static_assert(STAND_IN_USEC < InputPacer::LATE_LIMIT_USEC);

}  // namespace

InputTimer::~InputTimer() {
    if (event_ != nullptr)
        pa_threaded_mainloop_get_api(connection_->loop())->time_free(event_);
}

void InputTimer::wake(TimedInput* input, pa_usec_t at) {
    for (Waiting& w : waiting_) {
        if (w.input == input)
            w.at = at;
    }
    const pa_usec_t ring_at = ring_time(at);
    if (armed_ == 0 || ring_at < armed_)
        arm(ring_at);
}

pa_usec_t InputTimer::ring_time(pa_usec_t at) const {
    return outputs_ > 0 ? at + STAND_IN_USEC : at;
}

void InputTimer::arm(pa_usec_t at) {
    armed_ = at;
    if (event_ != nullptr)
        pa_context_rttime_restart(connection_->context(), event_, at);
    else
        event_ = pa_context_rttime_new(connection_->context(), at, &InputTimer::rang, this);
}

void InputTimer::release_due() {
    const pa_usec_t now = pa_rtclock_now();
    // By index: a release re-arms through wake(), which changes entries but never their number.
    for (std::size_t i = 0; i < waiting_.size(); ++i) {
        Waiting& w = waiting_[i];
        if (w.at != 0 && w.at <= now) {
            w.at = 0;
            w.input->release();
        }
    }
}

void InputTimer::rearm() {
    pa_usec_t next = 0;
    for (const Waiting& w : waiting_) {
        if (w.at != 0 && (next == 0 || w.at < next))
            next = w.at;
    }
    if (next != 0 && ring_time(next) != armed_)
        arm(ring_time(next));
}

void InputTimer::rang(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* timer = static_cast<InputTimer*>(self);
    timer->armed_ = 0;
    timer->release_due();
    timer->rearm();
}

std::shared_ptr<InputTimer> input_timer(const std::shared_ptr<pulse::Connection>& connection) {
    static std::mutex lock;
    static const pulse::Connection* current_connection = nullptr;
    static std::weak_ptr<InputTimer> current;
    const std::lock_guard guard(lock);
    if (current_connection == connection.get()) {
        if (auto held = current.lock())
            return held;
    }
    auto made = std::make_shared<InputTimer>(connection);
    current_connection = connection.get();
    current = made;
    return made;
}

}  // namespace platform::audio
