#include "rtpmidi/clock.h"

#include <chrono>
#include <memory>
#include <random>

namespace rtpmidi {

std::uint64_t SteadyClock::millis() {
    static const auto epoch = std::chrono::steady_clock::now();
    const auto elapsed = std::chrono::steady_clock::now() - epoch;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::uint32_t random_between(std::uint32_t low, std::uint32_t high) {
    if (high <= low) {
        return low;
    }
    // The generator's 5 kB of state lives on the heap of the threads that draw: held by value it
    // would take room in the static thread-local block of every thread of the process.
    thread_local std::unique_ptr<std::mt19937> rng;
    if (!rng) {
        rng = std::make_unique<std::mt19937>(std::random_device{}());
    }
    std::uniform_int_distribution<std::uint32_t> dist(low, high - 1);
    return dist(*rng);
}

std::uint64_t monotonic_nanos() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace rtpmidi
