/*
 * Turns linear peaks into decibel levels and lets each meter side fall gradually, reporting only
 * changes visible after rounding.
 */
#include "desktop/meters.h"

#include <algorithm>
#include <cmath>

namespace desktop {

double round1(double value) {
    return std::round(value * 10.0) / 10.0;
}

float peak_db(float peak) {
    if (!(peak > 1e-8F))
        return SILENCE_DB;
    return std::max(20.0F * std::log10(peak), SILENCE_DB);
}

bool MeterSide::step(float peak, float dt) {
    const float level = peak_db(peak);
    // A 0.04 s cycle lowers the level by about 0.53 dB.
    const float fallen = shown - 13.333333F * dt;
    shown = fallen > level ? fallen : level;
    if (shown < -100.0F)
        shown = SILENCE_DB;
    const double rounded = round1(shown);
    // The initial NaN equals nothing, so the first step reports.
    if (rounded == emitted)
        return false;
    emitted = rounded;
    return true;
}

}  // namespace desktop
