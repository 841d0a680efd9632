#pragma once
// The tone stages' measure of a recorded sine: dropouts, silence, gaps, discontinuities and pitch.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <utility>
#include <vector>

#include "process_shared.h"

namespace desktop_bench {

// Watches a steady sine of the given frequency on the left side: a dropout is a stretch of near
// silence of at least half a millisecond, and its length is a gap; a discontinuity is a sample off
// the sine that its two predecessors give, counted once per 10 ms.  The pitch is taken in every
// whole second after the first from its rising zero crossings, in the seconds that hold no dropout
// or discontinuity.
class ToneCheck {
  public:
    explicit ToneCheck(double frequency)
        : frequency_(frequency), coefficient_(2.0 * std::cos(2.0 * std::numbers::pi * frequency / RATE)) {}

    void take(std::span<const float> samples) {
        for (std::size_t i = 0; i < samples.size(); i += 2) {
            const double x = samples[i];
            ++frame_;
            if (!started_) {
                started_ = std::fabs(x) > 0.25;
                previous_ = {x, x};
                known_ = 0;
                window_start_ = frame_;
                continue;
            }
            if (std::fabs(x) < 0.02) {
                ++quiet_;
            } else {
                if (quiet_ >= DROPOUT_FRAMES)
                    gap_ended(quiet_);
                quiet_ = 0;
            }
            if (quiet_ == DROPOUT_FRAMES) {
                ++dropouts;
                window_clean_ = false;
            }
            if (known_ >= 2 && std::fabs(x - coefficient_ * previous_[1] + previous_[0]) > 0.05 &&
                frame_ > last_jump_ + RATE / 100) {
                ++discontinuities;
                last_jump_ = frame_;
                window_clean_ = false;
            }
            if (previous_[1] < 0.0 && x >= 0.0 && x - previous_[1] > 0.01) {
                const double at = static_cast<double>(frame_ - 1) + previous_[1] / (previous_[1] - x);
                if (crossings_ == 0)
                    first_crossing_ = at;
                last_crossing_ = at;
                ++crossings_;
            }
            previous_ = {previous_[1], x};
            known_ = std::min(known_ + 1, 2);
            if (frame_ - window_start_ == RATE)
                window_ended();
        }
    }
    [[nodiscard]] bool started() const { return started_; }
    [[nodiscard]] double silence_seconds() const { return static_cast<double>(silent_frames_) / RATE; }
    [[nodiscard]] double longest_gap_seconds() const { return static_cast<double>(longest_gap_) / RATE; }

    std::uint64_t dropouts = 0;
    std::uint64_t discontinuities = 0;
    // Pitch of the clean whole seconds after the first, in Hz; and the seconds left out.
    double lowest_pitch = INFINITY;
    double highest_pitch = -INFINITY;
    std::uint64_t pitch_windows = 0;
    std::uint64_t unclean_windows = 0;
    std::uint64_t off_pitch_windows = 0;  // clean seconds more than 0.005 % off the tone's frequency
    // The median shows a lasting offset: the path's own rate control, or a difference between
    // the source's and the sink's clocks, which no path without gaps can hide (it plays every
    // cycle of the source in the sink's time).
    std::vector<double> pitches;
    // The longest gaps, in seconds from the start of the tone and their length in seconds.
    std::vector<std::pair<double, double>> long_gaps;

  private:
    static constexpr std::uint64_t DROPOUT_FRAMES = 24;  // 0.5 ms of near silence
    static constexpr std::size_t LONG_GAPS_KEPT = 8;

    void gap_ended(std::uint64_t frames) {
        silent_frames_ += frames;
        longest_gap_ = std::max(longest_gap_, frames);
        long_gaps.emplace_back(static_cast<double>(frame_ - frames) / RATE,
                               static_cast<double>(frames) / RATE);
        std::sort(long_gaps.begin(), long_gaps.end(),
                  [](const auto& a, const auto& b) { return a.second > b.second; });
        if (long_gaps.size() > LONG_GAPS_KEPT)
            long_gaps.pop_back();
    }

    void window_ended() {
        if (windows_++ > 0) {
            // A second that ends inside a dropout is unclean; one that ends on a sample near a
            // zero crossing is not, or a tone copied at a steady phase could lose every second.
            if (window_clean_ && quiet_ < DROPOUT_FRAMES && crossings_ > 2) {
                const double pitch =
                    static_cast<double>(crossings_ - 1) * RATE / (last_crossing_ - first_crossing_);
                lowest_pitch = std::min(lowest_pitch, pitch);
                highest_pitch = std::max(highest_pitch, pitch);
                pitches.push_back(pitch);
                ++pitch_windows;
                if (std::fabs(pitch / frequency_ - 1.0) > 0.00005)
                    ++off_pitch_windows;
            } else {
                ++unclean_windows;
            }
        }
        window_start_ = frame_;
        window_clean_ = true;
        crossings_ = 0;
    }

    double frequency_;
    double coefficient_;  // 2 cos(2 pi f / rate): each sample of the sine from its two predecessors
    bool started_ = false;
    std::array<double, 2> previous_{};
    int known_ = 0;
    std::uint64_t quiet_ = 0;
    std::uint64_t frame_ = 0;
    std::uint64_t last_jump_ = 0;
    std::uint64_t silent_frames_ = 0;
    std::uint64_t longest_gap_ = 0;
    std::uint64_t window_start_ = 0;
    std::uint64_t windows_ = 0;
    bool window_clean_ = true;
    std::uint64_t crossings_ = 0;
    double first_crossing_ = 0.0;
    double last_crossing_ = 0.0;
};

}  // namespace desktop_bench
