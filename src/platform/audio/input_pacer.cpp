#include "platform/audio/input_pacer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace platform::audio {

double release_tick(double due, double tick) {
    return std::floor(due / tick) * tick;
}

double InputPacer::due(double now, std::size_t waiting) {
    if (!anchored_) {
        anchored_ = true;
        first_ = now;
        anchor_ = now;
        released_ = 0;
        caught_up_ = now;
    }
    double at = anchor_ + static_cast<double>(released_) * block_;
    // Only the first chunk can take the reserve: later, moving the clock would be a gap.
    if (!ahead_ && now - first_ <= FIRST_CHUNK_USEC &&
        at + static_cast<double>(waiting - 1) * block_ - now >= AHEAD_USEC) {
        ahead_ = true;
        anchor_ += RESERVE_USEC;
        at += RESERVE_USEC;
    }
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
    least_waiting_ = std::min(least_waiting_, waiting);
    if (waiting == 0) {
        caught_up_ = now;
        least_waiting_ = SIZE_MAX;
    } else if (now - caught_up_ > BACKLOG_LIMIT_USEC) {
        // Only what never went down goes at once: a generator's chunks, each come before the last
        // is through, leave a lasting backlog too, and releasing all of it would leave nothing to
        // play until the next chunk; a generator keeps its reserve besides.  The next look comes
        // after half the time, so that what a fast clock adds meanwhile does not wait long.
        const auto reserve = static_cast<std::size_t>(ahead_ ? std::ceil(RESERVE_USEC / block_) : 0.0);
        anchor_ -= static_cast<double>(least_waiting_ - std::min(least_waiting_, reserve)) * block_;
        caught_up_ = now - BACKLOG_LIMIT_USEC / 2;
        least_waiting_ = SIZE_MAX;
    }
}

}  // namespace platform::audio
