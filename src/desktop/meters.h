#pragma once
// Meter ballistics: peaks become levels in dB that rise at once and fall by 13.333333 dB per
// second, with -160 for silence; levels are reported rounded to one decimal place.  Pure
// functions, used by the engine thread.
#include <cstddef>
#include <limits>

namespace desktop {

inline constexpr float SILENCE_DB = -160.0F;

// Halves away from zero, in double precision.
[[nodiscard]] double round1(double value);

// 20 log10(peak), at least -160; -160 for peaks of 1e-8 and below.
[[nodiscard]] float peak_db(float peak);

struct MeterSide {
    float shown = SILENCE_DB;
    double emitted = std::numeric_limits<double>::quiet_NaN();

    // One engine cycle of dt seconds with the peak taken since the last; true when the rounded
    // level differs from the one last emitted (which it then becomes).
    bool step(float peak, float dt);
};

}  // namespace desktop
