#pragma once
// Time and randomness as the session sees them. The session never reads the
// system clock itself: it is handed a Clock, so tests can drive it with a fake.
// SteadyClock may be shared between threads; random_between is per thread.

#include <cstdint>

namespace rtpmidi {

class Clock {
  public:
    virtual ~Clock() = default;
    // Milliseconds of a monotonic clock; only differences matter.
    [[nodiscard]] virtual std::uint64_t millis() = 0;
};

// Milliseconds of the monotonic system clock since the first call in the process.
class SteadyClock final : public Clock {
  public:
    [[nodiscard]] std::uint64_t millis() override;
};

// low when high <= low, else uniform in [low, high - 1], from a Mersenne Twister
// private to the calling thread and seeded once from the system's random device.
[[nodiscard]] std::uint32_t random_between(std::uint32_t low, std::uint32_t high);

// Nanoseconds of the monotonic system clock (rate limiting of warnings).
[[nodiscard]] std::uint64_t monotonic_nanos();

}  // namespace rtpmidi
