// element_conversion.h: the per-type element rules behind nc2d, inline, and the reader's
// unpacking of a whole buffer with the type switch outside the loop. nc2d (element_conversion.cpp)
// is built from the same helpers, so both give bit-identical results.
#pragma once

#include "zellib.h"

#include <cstdint>
#include <cstring>

namespace zelconv {

// Default fill values: what d2nc writes for a missing value. A character is its byte's code,
// 0 to 255, so that text keeps every byte (UTF-8 included) through a read and a write.
constexpr std::int8_t kFillByte = -127;
constexpr std::uint8_t kFillChar = 0;
constexpr std::int16_t kFillShort = -32767;
constexpr std::int32_t kFillLong = -2147483647;
constexpr double kFillFloat = 9.9692099683868690e+36;   // rounded to float when written
constexpr double kFillDouble = 9.9692099683868690e+36;

// Stored floating values at or above these read as missing: two units in the last place below
// the fill value, so that a fill value that went through a float/double round trip or a
// slightly different writer still counts as missing.
constexpr double kFloatMissingFrom = 9.969208700736269e+36;
constexpr double kDoubleMissingFrom = 9.969209968386867e+36;

// One stored element of C type T at byte address p (any alignment, machine byte order).
template <typename T>
inline T load(const unsigned char* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
inline double integer_value(T v, T fill)
{
    return v == fill ? MISSING : static_cast<double>(v);
}

inline double float_value(float v)
{
    const double x = v;
    return x >= kFloatMissingFrom ? MISSING : x;
}

inline double double_value(double x)
{
    return x >= kDoubleMissingFrom ? MISSING : x;
}

// The reader's rule for one converted element x: missing, or below / above the valid range
// (a NaN counts as below), gives MISSING; otherwise unpack, then convert the unit, in that order.
inline double unpack_value(double x, double valid_min, double valid_max, double scale,
                           double offset, double slope, double intercept)
{
    if (x == MISSING || !(x >= valid_min) || x > valid_max) return MISSING;
    return (x * scale + offset) * slope + intercept;
}

template <typename T, typename Convert>
inline void unpack_loop(const unsigned char* __restrict raw, long n, double* __restrict out,
                        double valid_min, double valid_max, double scale, double offset,
                        double slope, double intercept, Convert convert)
{
    for (long i = 0; i < n; ++i)
        out[i] = unpack_value(convert(load<T>(raw + i * static_cast<long>(sizeof(T)))), valid_min,
                              valid_max, scale, offset, slope, intercept);
}

}  // namespace zelconv

// Converts n stored elements of `type` at raw into out[0..n-1], each exactly as nc2d followed
// by the unpacking rule: MISSING for a stored fill value or a value outside
// [valid_min, valid_max], else (x * scale + offset) * slope + intercept. raw and out must not
// overlap. Returns 0; for a type outside 1..6 it reports "Illegal data type" once (module
// nc2d) under the library rule and, when that returns, fills out with MISSING and returns 1.
inline int unpack_values(nc_type type, const void* raw, long n, double* out, double valid_min,
                         double valid_max, double scale, double offset, double slope,
                         double intercept)
{
    using namespace zelconv;
    const auto* bytes = static_cast<const unsigned char*>(raw);
    switch (type) {
    case NC_BYTE:
        unpack_loop<std::int8_t>(bytes, n, out, valid_min, valid_max, scale, offset, slope,
                                 intercept, [](std::int8_t v) { return integer_value(v, kFillByte); });
        return 0;
    case NC_CHAR:
        unpack_loop<std::uint8_t>(bytes, n, out, valid_min, valid_max, scale, offset, slope,
                                  intercept, [](std::uint8_t v) { return integer_value(v, kFillChar); });
        return 0;
    case NC_SHORT:
        unpack_loop<std::int16_t>(bytes, n, out, valid_min, valid_max, scale, offset, slope,
                                  intercept, [](std::int16_t v) { return integer_value(v, kFillShort); });
        return 0;
    case NC_LONG:
        unpack_loop<std::int32_t>(bytes, n, out, valid_min, valid_max, scale, offset, slope,
                                  intercept, [](std::int32_t v) { return integer_value(v, kFillLong); });
        return 0;
    case NC_FLOAT:
        unpack_loop<float>(bytes, n, out, valid_min, valid_max, scale, offset, slope, intercept,
                           [](float v) { return float_value(v); });
        return 0;
    case NC_DOUBLE:
        unpack_loop<double>(bytes, n, out, valid_min, valid_max, scale, offset, slope, intercept,
                            [](double v) { return double_value(v); });
        return 0;
    default:
        nc2d(type, raw);  // the report and the library rule
        for (long i = 0; i < n; ++i) out[i] = MISSING;
        return 1;
    }
}
