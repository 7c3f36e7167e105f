#pragma once
// Sample conversions between the engine's 32-bit floats and the ten device sample types. All
// arithmetic is in 32-bit floats; the conversion back to an integer type clamps to the type's
// range, truncates toward zero and turns NaN into 0.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <variant>

#include "audio/output_backend.h"

namespace vesnel::audio {

namespace detail {

template <class S>
inline constexpr float kIntScale = 0.0f;
template <>
inline constexpr float kIntScale<std::int8_t> = 128.0f;
template <>
inline constexpr float kIntScale<std::int16_t> = 32768.0f;
template <>
inline constexpr float kIntScale<std::int32_t> = 2147483648.0f;           // 2^31
template <>
inline constexpr float kIntScale<std::int64_t> = 9223372036854775808.0f;  // 2^63

// v × scale, clamped to S's range, truncated toward zero, NaN to 0.
template <class S>
inline S signed_from_float(float v) {
    const float x = v * kIntScale<S>;
    if constexpr (sizeof(S) <= 2) {
        // Both limits are exact floats here: clamp without branches.
        constexpr float lo = -kIntScale<S>, hi = kIntScale<S> - 1.0f;
        const float c = x < lo ? lo : (x > hi ? hi : x);
        return x == x ? static_cast<S>(c) : S{0};
    }
    if (!(x == x)) return 0;
    // -scale is the exact minimum; +scale is one past the maximum and not representable in S.
    if (x >= kIntScale<S>) return std::numeric_limits<S>::max();
    if (x <= -kIntScale<S>) return std::numeric_limits<S>::min();
    return static_cast<S>(x);
}

template <class S>
inline float signed_to_float(S s) {
    return static_cast<float>(s) * (1.0f / kIntScale<S>);
}

}  // namespace detail

// The silence value of a sample type: 0, or only the top bit set for the unsigned types.
template <class T>
constexpr T equilibrium() {
    if constexpr (std::is_unsigned_v<T>) {
        return static_cast<T>(T{1} << (sizeof(T) * 8 - 1));
    } else {
        return T{0};
    }
}

// A device sample as a float, nominally -1 to 1.
template <class T>
inline float sample_to_float(T s) {
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<float>(s);
    } else if constexpr (std::is_unsigned_v<T>) {
        using S = std::make_signed_t<T>;
        return detail::signed_to_float<S>(static_cast<S>(s ^ equilibrium<T>()));
    } else {
        return detail::signed_to_float<T>(s);
    }
}

// A float as a device sample; integer types saturate. Floats pass through unclamped.
template <class T>
inline T sample_from_float(float v) {
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(v);
    } else if constexpr (std::is_unsigned_v<T>) {
        using S = std::make_signed_t<T>;
        return static_cast<T>(static_cast<T>(detail::signed_from_float<S>(v)) ^ equilibrium<T>());
    } else {
        return detail::signed_from_float<T>(v);
    }
}

// The push step's sanitising: NaN and infinities to 0, anything else clamped to -1 .. 1.
inline float sanitize_sample(float v) {
    if (!std::isfinite(v)) return 0.0f;
    return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
}

// One engine sample as the device type of the push step: sanitised, then converted.
template <class T>
inline T push_sample(float v) {
    return sample_from_float<T>(sanitize_sample(v));
}

namespace detail {
template <class P>
struct ProducerSample;
template <class T>
struct ProducerSample<RingProducer<T>> {
    using type = T;
};
}  // namespace detail

// The sample type of each OutputFormat: AnyProducer's alternatives follow the declared order.
template <OutputFormat F>
using SampleOf = typename detail::ProducerSample<
    std::variant_alternative_t<static_cast<std::size_t>(F), AnyProducer>>::type;

// The sample type held by a producer.
template <class P>
using ProducerSampleOf = typename detail::ProducerSample<std::remove_cvref_t<P>>::type;

// Calls fn(std::type_identity<T>{}) with T the sample type of `format`.
template <class Fn>
decltype(auto) visit_format(OutputFormat format, Fn&& fn) {
    switch (format) {
        case OutputFormat::I8: return fn(std::type_identity<std::int8_t>{});
        case OutputFormat::I64: return fn(std::type_identity<std::int64_t>{});
        case OutputFormat::U8: return fn(std::type_identity<std::uint8_t>{});
        case OutputFormat::U64: return fn(std::type_identity<std::uint64_t>{});
        case OutputFormat::F32: return fn(std::type_identity<float>{});
        case OutputFormat::F64: return fn(std::type_identity<double>{});
        case OutputFormat::I16: return fn(std::type_identity<std::int16_t>{});
        case OutputFormat::I32: return fn(std::type_identity<std::int32_t>{});
        case OutputFormat::U16: return fn(std::type_identity<std::uint16_t>{});
        case OutputFormat::U32: return fn(std::type_identity<std::uint32_t>{});
    }
    return fn(std::type_identity<float>{});
}

}  // namespace vesnel::audio
