// type_dispatch_test.cpp: with_number_type hands each of the eleven number types over with
// its own id, a C type of the right size, signedness and kind, and netCDF's default fill;
// every other type goes to the second callable.
#include "access/type_dispatch.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

// What the dispatch says of one type; type is NC_NAT when it went to the second callable.
struct Seen {
    nc_type type;
    int size;
    bool isSigned, isReal;
    double fill;
};

Seen seen(nc_type type)
{
    return zeltypes::with_number_type(
        type,
        [](auto number) {
            using N = decltype(number);
            using T = typename N::type;
            return Seen{N::id, static_cast<int>(sizeof(T)), std::is_signed_v<T>,
                        std::is_floating_point_v<T>, static_cast<double>(number.fill)};
        },
        [] { return Seen{NC_NAT, 0, false, false, 0.0}; });
}

struct TypeCase {
    const char* id;
    nc_type type;
    int size;
    bool isSigned, isReal;
    double fill;
};

const TypeCase kTypeCases[] = {
    {"td-1.1", NC_BYTE, 1, true, false, -127.0},
    {"td-1.2", NC_CHAR, 1, false, false, 0.0},  // a character is its byte's code, 0 to 255
    {"td-1.3", NC_SHORT, 2, true, false, -32767.0},
    {"td-1.4", NC_INT, 4, true, false, -2147483647.0},
    {"td-1.5", NC_FLOAT, 4, true, true, 9.9692099683868690e+36},
    {"td-1.6", NC_DOUBLE, 8, true, true, 9.9692099683868690e+36},
    {"td-1.7", NC_UBYTE, 1, false, false, 255.0},
    {"td-1.8", NC_USHORT, 2, false, false, 65535.0},
    {"td-1.9", NC_UINT, 4, false, false, 4294967295.0},
    {"td-1.10", NC_INT64, 8, true, false, static_cast<double>(-9223372036854775806LL)},
    {"td-1.11", NC_UINT64, 8, false, false, static_cast<double>(18446744073709551614ULL)},
};

TEST(TypeDispatch, EveryNumberTypeGetsItsCType)
{
    for (const TypeCase& c : kTypeCases) {
        const Seen s = seen(c.type);
        EXPECT_EQ(s.type, c.type) << c.id;
        EXPECT_EQ(s.size, c.size) << c.id;
        EXPECT_EQ(s.isSigned, c.isSigned) << c.id;
        EXPECT_EQ(s.isReal, c.isReal) << c.id;
        EXPECT_EQ(s.fill, c.fill) << c.id;
    }
}

// td-2: strings, user-defined types and no type at all hold no numbers.
TEST(TypeDispatch, OtherTypesGoToTheSecondCallable)
{
    for (const nc_type type : {NC_NAT, NC_STRING, NC_VLEN, NC_OPAQUE, NC_ENUM, NC_COMPOUND,
                               NC_MAX_ATOMIC_TYPE + 1, -1})
        EXPECT_EQ(seen(type).type, NC_NAT) << type;
}

}  // namespace
