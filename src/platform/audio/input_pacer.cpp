#include "platform/audio/input_pacer.h"

#include <algorithm>
#include <cmath>

namespace platform::audio {

double release_tick(double due, double tick) {
    return std::floor(due / tick) * tick;
}

double InputPacer::due(double now, std::size_t waiting) {
    if (!anchored_) {
        anchored_ = true;
        anchor_ = now;
        released_ = 0;
        caught_up_ = now;
    }
    const double at = anchor_ + static_cast<double>(released_) * block_;
    if (drained_ && waiting == 1 && at > now) {
        anchor_ = now - static_cast<double>(released_) * block_;
        return now;
    }
    // Only data that came late moves the clock; a backlog being released does not.
    if (now > at + std::max(block_, LATE_LIMIT_USEC) && waiting < 2) {
        anchor_ = now - static_cast<double>(released_) * block_;
        return now;
    }
    return at;
}

void InputPacer::released(double now, std::size_t waiting) {
    ++released_;
    drained_ = waiting == 0;
    if (waiting == 0) {
        caught_up_ = now;
    } else if (now - caught_up_ > BACKLOG_LIMIT_USEC) {
        anchor_ -= static_cast<double>(waiting) * block_;
        caught_up_ = now;
    }
}

}  // namespace platform::audio
