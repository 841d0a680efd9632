#pragma once
// Lets one report of a kind through per interval, on the session's millisecond
// clock, so that a peer sending bad input cannot flood the exception handler.
// Not thread-safe: owned by one session, used under its lock.

#include <cstdint>

namespace rtpmidi {

class ReportGate {
  public:
    explicit constexpr ReportGate(std::uint64_t interval_ms) : interval_(interval_ms) {}

    // True when a report may go out at `now`; then the interval starts again.
    [[nodiscard]] bool admit(std::uint64_t now) {
        if (reported_ && now - last_ < interval_) {
            return false;
        }
        reported_ = true;
        last_ = now;
        return true;
    }

  private:
    std::uint64_t interval_;
    bool reported_ = false;
    std::uint64_t last_ = 0;
};

}  // namespace rtpmidi
