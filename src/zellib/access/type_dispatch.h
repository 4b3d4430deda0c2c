// type_dispatch.h: the one switch over netCDF's eleven number types. with_number_type calls a
// generic callable with the tag of the type (its id, the C type of one stored element, and
// netCDF's default fill), so that code written once for every type is compiled once for each;
// any other type (strings, user-defined types, NC_NAT) goes to a second callable, which says
// what its caller does with a type that holds no numbers.
#pragma once

#include <netcdf.h>

#include <cstdint>

namespace zeltypes {

// The tag of a number type: its id and C type as constants, netCDF's default fill as a value
// (a constant once the callable is inlined).
template <nc_type Id, class T>
struct NumberType {
    static constexpr nc_type id = Id;
    using type = T;
    T fill;
};

// Returns with(tag) for a number type, otherwise() for any other; both give the same type.
// Call it once per strip or slab with the per-value loop inside `with`, never once per
// value: the loop is then compiled, and vectorised, for one C type.
template <class With, class Otherwise>
inline auto with_number_type(nc_type type, With&& with, Otherwise&& otherwise)
    -> decltype(otherwise())
{
    // A character is its byte's code, 0 to 255, so that text keeps every byte (UTF-8
    // included) through a read and a write.
    switch (type) {
    case NC_BYTE: return with(NumberType<NC_BYTE, std::int8_t>{NC_FILL_BYTE});
    case NC_CHAR: return with(NumberType<NC_CHAR, std::uint8_t>{NC_FILL_CHAR});
    case NC_SHORT: return with(NumberType<NC_SHORT, std::int16_t>{NC_FILL_SHORT});
    case NC_INT: return with(NumberType<NC_INT, std::int32_t>{NC_FILL_INT});
    case NC_FLOAT: return with(NumberType<NC_FLOAT, float>{NC_FILL_FLOAT});
    case NC_DOUBLE: return with(NumberType<NC_DOUBLE, double>{NC_FILL_DOUBLE});
    case NC_UBYTE: return with(NumberType<NC_UBYTE, std::uint8_t>{NC_FILL_UBYTE});
    case NC_USHORT: return with(NumberType<NC_USHORT, std::uint16_t>{NC_FILL_USHORT});
    case NC_UINT: return with(NumberType<NC_UINT, std::uint32_t>{NC_FILL_UINT});
    case NC_INT64: return with(NumberType<NC_INT64, std::int64_t>{NC_FILL_INT64});
    case NC_UINT64: return with(NumberType<NC_UINT64, std::uint64_t>{NC_FILL_UINT64});
    default: return otherwise();
    }
}

}  // namespace zeltypes
