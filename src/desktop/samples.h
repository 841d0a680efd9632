#pragma once
// Sample conversions between the ten sample types of the audio layer and the mixer's floats
// (full scale ±1.0).  Integers map onto [-1, 1); a float that is not finite becomes silence, so
// no NaN or infinity from a device ever reaches a sum or a meter.  Pure functions, any thread.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace desktop {

inline float to_float(std::int8_t x) {
    return static_cast<float>(x) / 128.0F;
}
inline float to_float(std::uint8_t x) {
    return static_cast<float>(static_cast<std::int8_t>(x ^ 0x80U)) / 128.0F;
}
inline float to_float(std::int16_t x) {
    return static_cast<float>(x) / 32768.0F;
}
inline float to_float(std::uint16_t x) {
    return static_cast<float>(static_cast<std::int16_t>(x ^ 0x8000U)) / 32768.0F;
}
inline float to_float(std::int32_t x) {
    return static_cast<float>(x) * 0x1p-31F;
}
inline float to_float(std::uint32_t x) {
    return static_cast<float>(static_cast<std::int32_t>(x ^ 0x80000000U)) * 0x1p-31F;
}
inline float to_float(std::int64_t x) {
    return static_cast<float>(x) * 0x1p-63F;
}
inline float to_float(std::uint64_t x) {
    return static_cast<float>(static_cast<std::int64_t>(x ^ 0x8000000000000000ULL)) * 0x1p-63F;
}
inline float to_float(float x) {
    return std::isfinite(x) ? x : 0.0F;
}
inline float to_float(double x) {
    return std::fabs(x) <= static_cast<double>(FLT_MAX) ? static_cast<float>(x) : 0.0F;
}

// The value an unused or silent channel carries.
template <class T>
constexpr T silence() {
    if constexpr (std::is_unsigned_v<T>)
        return static_cast<T>(T{1} << (8 * sizeof(T) - 1));
    else
        return T{0};
}

namespace detail {

// x × 2^(bits-1), truncated towards zero into the signed type, the limits beyond its range.
template <class S>
S scale_signed(float x) {
    if (std::isnan(x))
        return 0;
    constexpr float full = static_cast<float>(std::numeric_limits<S>::max()) + 1.0F;
    const float v = x * full;
    if constexpr (sizeof(S) <= 2) {
        return static_cast<S>(std::clamp(v, -full, full - 1.0F));
    } else {
        if (v >= full)
            return std::numeric_limits<S>::max();
        if (v < -full)
            return std::numeric_limits<S>::min();
        return static_cast<S>(v);
    }
}

}  // namespace detail

template <class T>
T from_float(float x) {
    if constexpr (std::is_same_v<T, float>) {
        return x;
    } else if constexpr (std::is_same_v<T, double>) {
        return static_cast<double>(x);
    } else if constexpr (std::is_signed_v<T>) {
        return detail::scale_signed<T>(x);
    } else {
        using S = std::make_signed_t<T>;
        return static_cast<T>(static_cast<T>(detail::scale_signed<S>(x)) ^ silence<T>());
    }
}

}  // namespace desktop
