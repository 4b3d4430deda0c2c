// element_conversion.h: the per-type element rules behind nc2d and d2nc, inline, and the reader's
// unpacking of a whole buffer with the type switch outside the loop. nc2d (element_conversion.cpp)
// is built from the same helpers; the reader tests plain stored numbers against the rule of
// its section instead (read_rule, section_conventions.h), which also holds the type's
// default fill when the file gives none.
#pragma once

#include "access/type_dispatch.h"
#include "zellib_reading.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

// The stored element as a double; a stored default fill value gives MISSING. A character
// is its byte's code, 0 to 255; an int64 or uint64 beyond 2^53 is rounded to the nearest
// double. A type that holds no numbers (is_number_type) fails by the library rule ("Illegal
// data type") and gives MISSING.
double nc2d(nc_type type, const void* element);

namespace zelconv {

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

// An int64 or uint64 compared as the reader compares it, as a double: the values that round
// onto the fill value's double are missing with it.
template <typename T>
inline double wide_integer_value(T v, T fill)
{
    const double x = static_cast<double>(v);
    return x == static_cast<double>(fill) ? MISSING : x;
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

// The element of number type N at p as nc2d reads it: its number, or MISSING for the type's
// default fill (netCDF's own, the fill of the type's tag, which d2nc writes for a missing
// value). The int64 and uint64 fills lie beyond 2^53: as doubles they are -2^63 and 2^64,
// onto which the stored values nearest them round as well, and those then read as missing too.
template <class N>
inline double fill_mapped_value(N number, const unsigned char* p)
{
    using T = typename N::type;
    const T v = load<T>(p);
    if constexpr (std::is_same_v<T, float>) return float_value(v);
    else if constexpr (std::is_same_v<T, double>) return double_value(v);
    else if constexpr (sizeof(T) == 8) return wide_integer_value(v, number.fill);
    else return integer_value(v, number.fill);
}


// The element rules behind d2nc, inline, so that a writer's loop can take the type switch
// outside it (with_store_rule); d2nc (element_conversion.cpp) is built from the same table.

// Rounds half-way cases upwards (2.5 -> 3, -2.5 -> -2) and stores the result when it lies in
// [lo, hi]; a NaN lies nowhere and is refused like any other unrepresentable value.
template <typename T>
inline int store_integer(double value, double lo, double hi, void* element)
{
    const double r = std::floor(value + 0.5);
    if (!(r >= lo && r <= hi)) return 2;
    const T v = static_cast<T>(r);
    std::memcpy(element, &v, sizeof v);
    return 0;
}

template <typename T>
inline int store(T v, void* element)
{
    std::memcpy(element, &v, sizeof v);
    return 0;
}

constexpr double kFloatLargest = 3.4028234663852886e+38;

// The largest doubles below 2^63 and 2^64 (2^63 - 2^10, 2^64 - 2^11): the highest values that
// int64 and uint64 hold exactly, so that a stored value never wraps around.
constexpr double kInt64Highest = 0x1.fffffffffffffp62;
constexpr double kUint64Highest = 0x1.fffffffffffffp63;

// The lowest and highest values that integer type T holds, as doubles.
template <typename T>
constexpr double kLowestStored = static_cast<double>(std::numeric_limits<T>::lowest());
template <typename T>
constexpr double kHighestStored =
    sizeof(T) < 8 ? static_cast<double>(std::numeric_limits<T>::max())
                  : (std::is_signed_v<T> ? kInt64Highest : kUint64Highest);

inline int store_float(double value, void* element)
{
    if (std::fabs(value) > kFloatLargest) return 2;
    return store(static_cast<float>(value), element);
}

// Calls with(store) with the rule of type, store(value, element) storing value as d2nc does
// (MISSING as the default fill; 0, or 2 when the type cannot hold value), and returns its
// result; otherwise() for a type that holds no numbers.
template <class With, class Otherwise>
inline int with_store_rule(nc_type type, With with, Otherwise otherwise)
{
    // Each type gets its own store lambda, so that a loop inside `with` is compiled for one type.
    return zeltypes::with_number_type(
        type,
        [&](auto number) {
            using T = typename decltype(number)::type;
            const T fill = number.fill;
            if constexpr (std::is_same_v<T, float>)
                return with([fill](double value, void* element) {
                    return value == MISSING ? store(fill, element) : store_float(value, element);
                });
            else if constexpr (std::is_same_v<T, double>)
                return with([fill](double value, void* element) {
                    return store(value == MISSING ? fill : value, element);
                });
            else
                return with([fill](double value, void* element) {
                    return value == MISSING
                               ? store(fill, element)
                               : store_integer<T>(value, kLowestStored<T>, kHighestStored<T>,
                                                  element);
                });
        },
        otherwise);
}
}  // namespace zelconv

// The stored element as the number it holds, with no fill value mapped to MISSING: how
// attributes (bounds, fill and missing values) are read. A type that holds no numbers
// (is_number_type) fails as in nc2d.
double stored_number(nc_type type, const void* element);

namespace zelconv {

// Tests the first Slots elements of missing, spare ones included; a loop over a number of
// slots fixed at compile time vectorises, and each comparison costs about a tenth of the
// loop's time, so the caller picks the fewest slots that hold the used ones. Always inlined:
// where the loops are reached through the type dispatch in a large caller (get_var), GCC's
// inliner otherwise leaves this one out and the loop makes a call per value.
template <int Slots>
[[gnu::always_inline]] inline double unpack_value(double x, const ReadRule& r)
{
    bool missing = !(x >= r.lo) || x > r.hi;
    for (int k = 0; k < Slots; ++k) missing |= x == r.missing[k];
    return missing ? MISSING : (x * r.scale + r.offset) * r.slope + r.intercept;
}

// One stored element of C type T at p (any alignment), its bytes reversed when Swapped: the
// file's order of a value read straight from a classic file on a machine of the other order.
template <typename T, bool Swapped>
inline T load_stored(const unsigned char* p)
{
    if constexpr (!Swapped || sizeof(T) == 1) {
        return load<T>(p);
    } else {
        using U = std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                     std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>;
        U u = load<U>(p);
        if constexpr (sizeof(T) == 2) u = __builtin_bswap16(u);
        else if constexpr (sizeof(T) == 4) u = __builtin_bswap32(u);
        else u = __builtin_bswap64(u);
        T v;
        std::memcpy(&v, &u, sizeof v);
        return v;
    }
}

// The rule is taken by value so that its numbers live in registers for the whole loop.
template <typename T, int Slots, bool Swapped>
inline void unpack_loop(const unsigned char* __restrict raw, long n, double* __restrict out,
                        const ReadRule rule)
{
    for (long i = 0; i < n; ++i)
        out[i] = unpack_value<Slots>(
            static_cast<double>(load_stored<T, Swapped>(raw + i * static_cast<long>(sizeof(T)))),
            rule);
}

// The same for elements `stride` elements apart (negative: downwards), as a reader in
// storage order takes a run of one section dimension.
template <typename T, int Slots, bool Swapped>
inline void unpack_strided_loop(const unsigned char* __restrict raw, long stride, long n,
                                double* __restrict out, const ReadRule rule)
{
    const long distance = stride * static_cast<long>(sizeof(T));
    for (long i = 0; i < n; ++i)
        out[i] = unpack_value<Slots>(
            static_cast<double>(load_stored<T, Swapped>(raw + i * distance)), rule);
}

template <typename T, int Slots, bool Swapped>
inline void unpack_run(const unsigned char* raw, long stride, long n, double* out,
                       const ReadRule& rule)
{
    if (stride == 1) unpack_loop<T, Slots, Swapped>(raw, n, out, rule);
    else unpack_strided_loop<T, Slots, Swapped>(raw, stride, n, out, rule);
}

template <typename T, bool Swapped>
inline void unpack_typed(const unsigned char* raw, long stride, long n, double* out,
                         const ReadRule& rule)
{
    static_assert(kMaxMissingValues == 8, "the slot counts below end at kMaxMissingValues");
    if (rule.used <= 1)
        unpack_run<T, 1, Swapped>(raw, stride, n, out, rule);
    else if (rule.used == 2)
        unpack_run<T, 2, Swapped>(raw, stride, n, out, rule);
    else if (rule.used <= 4)
        unpack_run<T, 4, Swapped>(raw, stride, n, out, rule);
    else
        unpack_run<T, 8, Swapped>(raw, stride, n, out, rule);
}

}  // namespace zelconv

// Converts n stored elements of `type`, stride elements apart from raw on (1: contiguous),
// into out[0..n-1] by rule; swapped: each element's bytes are in the other order than the
// machine's. raw and out must not overlap. Returns 0; for a type that holds no numbers it
// reports "Illegal data type" once (module nc2d) under the library rule and, when that
// returns, fills out with MISSING and returns 1.
inline int unpack_values_strided(nc_type type, const void* raw, long stride, long n, double* out,
                                 const ReadRule& rule, bool swapped = false)
{
    using namespace zelconv;
    const auto* bytes = static_cast<const unsigned char*>(raw);
    return zeltypes::with_number_type(
        type,
        [&](auto number) {
            using T = typename decltype(number)::type;
            if (swapped && sizeof(T) > 1) unpack_typed<T, true>(bytes, stride, n, out, rule);
            else unpack_typed<T, false>(bytes, stride, n, out, rule);
            return 0;
        },
        [&] {
            nc2d(type, raw);  // the report and the library rule
            for (long i = 0; i < n; ++i) out[i] = MISSING;
            return 1;
        });
}

// unpack_values_strided of n contiguous elements.
inline int unpack_values(nc_type type, const void* raw, long n, double* out, const ReadRule& rule)
{
    return unpack_values_strided(type, raw, 1, n, out, rule);
}
