// section_conventions_test.cpp: the conventions record read from a variable's attributes
// (C_format's warning kept for the printer), and what a variable created for results keeps
// of its input's conventions after the operator and -t.
#include "access/section_conventions.h"
#include "fixture_file.h"
#include "zellib.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace {

// Persevering mode, with the conventions fixture open for the test's length.
class SectionConventionsTest : public testing::Test {
protected:
    SectionConventionsTest()
        : saved_(std::exchange(ncopts, NC_VERBOSE)),
          ncid_(ncopen(zeltest::fixture_file("conventions").c_str(), NC_NOWRITE))
    {
    }
    ~SectionConventionsTest() override
    {
        ncclose(ncid_);
        ncopts = saved_;
    }
    void SetUp() override { ASSERT_NE(ncid_, -1); }
    // The conventions of variable name, with what their reading wrote on stderr.
    SectionConventions conventions(const char* name, std::string* said)
    {
        const int varid = ncvarid(ncid_, name);
        EXPECT_NE(varid, -1) << name;
        nc_type type = NC_NAT;
        ncvarinq(ncid_, varid, nullptr, &type, nullptr, nullptr, nullptr);
        testing::internal::CaptureStderr();
        SectionConventions c = variable_conventions(ncid_, varid, name, type);
        *said = testing::internal::GetCapturedStderr();
        return c;
    }

    int saved_;
    int ncid_;
};

// sc-1.1: every convention of a packed variable lands in its field.
TEST_F(SectionConventionsTest, PackedVariable)
{
    std::string said;
    const SectionConventions c = conventions("packed", &said);
    EXPECT_EQ(said, "");
    EXPECT_EQ(c.scale_factor, 0.5);
    EXPECT_EQ(c.add_offset, 10.0);
    EXPECT_TRUE(is_packed(c));
    EXPECT_STREQ(c.units, "m s-1");
    EXPECT_STREQ(c.long_name, "wind speed");
    EXPECT_STREQ(c.C_format, "%.2f");
    EXPECT_EQ(c.C_format_warning, nullptr);
    EXPECT_EQ(c.calendar, nullptr);
    EXPECT_EQ(packing_text(c), " with scale_factor 0.5 and add_offset 10");
}

// sc-1.2: a C_format that is no text is read without a word; the printer's use says it, once.
TEST_F(SectionConventionsTest, CFormatWarningWaitsForThePrinter)
{
    std::string said;
    nca section{.conventions = conventions("numeric_format", &said)};
    EXPECT_EQ(said, "");
    EXPECT_EQ(section.conventions.C_format, nullptr);
    EXPECT_STREQ(section.conventions.calendar, "noleap");
    EXPECT_STREQ(section.conventions.long_name, "numeric_format");
    EXPECT_FALSE(is_packed(section.conventions));
    const std::string warning = std::string(program_invocation_short_name) +
                                ": attribute C_format of variable numeric_format is no text: "
                                "ignored\n";
    testing::internal::CaptureStderr();
    const bool none = !section_C_format(&section) && !section_C_format(&section);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), warning);
    EXPECT_TRUE(none);
}

struct CreatedCase {
    const char* id;
    const char* variable;
    nc_type requested;  // -t, 0 when not given
    bool withinInput;
    nc_type type;
    bool keepsPacking;
    bool keepsRange;
};

const CreatedCase kCreatedCases[] = {
    {"sc-2.1 a sum of shorts is double", "plain_s", 0, false, NC_DOUBLE, false, false},
    {"sc-2.2 a sum of floats stays float", "plain_f", 0, false, NC_FLOAT, false, false},
    {"sc-2.3 a sum of packed values takes the packing's type", "packed", 0, false, NC_FLOAT,
     false, false},
    {"sc-2.4 a maximum keeps the input's type and conventions", "packed", 0, true, NC_SHORT,
     true, true},
    {"sc-2.5 -t int keeps the packing", "packed", NC_INT, true, NC_INT, true, true},
    {"sc-2.6 -t double unpacks, and a packed range goes too", "packed", NC_DOUBLE, true,
     NC_DOUBLE, false, false},
    {"sc-2.7 -t float of an unpacked input keeps its range", "plain_s", NC_FLOAT, true, NC_FLOAT,
     false, true},
    {"sc-2.8 -t ubyte, an integer type, keeps the packing", "packed", NC_UBYTE, true, NC_UBYTE,
     true, true},
    {"sc-2.9 -t wins over a sum's type", "plain_s", NC_SHORT, false, NC_SHORT, false, false},
};

TEST_F(SectionConventionsTest, CreatedOutputKeeps)
{
    for (const CreatedCase& c : kCreatedCases) {
        const int varid = ncvarid(ncid_, c.variable);
        nc_type input = NC_NAT;
        ncvarinq(ncid_, varid, nullptr, &input, nullptr, nullptr, nullptr);
        const CreatedConventions created =
            created_conventions(ncid_, varid, input, c.requested, c.withinInput);
        EXPECT_EQ(created.type, c.type) << c.id;
        EXPECT_EQ(created.keepsPacking, c.keepsPacking) << c.id;
        EXPECT_EQ(created.keepsRange, c.keepsRange) << c.id;
    }
}

// sc-2.10: "units" always goes; the packing and the range go as the rule says, in that order.
TEST(CreatedConventions, DroppedAttributes)
{
    using Names = std::vector<std::string>;
    auto dropped = [](bool packing, bool range) {
        const std::vector<const char*> names = dropped_conventions({NC_SHORT, packing, range});
        return Names(names.begin(), names.end());
    };
    EXPECT_EQ(dropped(true, true), Names({"units"}));
    EXPECT_EQ(dropped(false, true), Names({"units", "scale_factor", "add_offset"}));
    EXPECT_EQ(dropped(false, false), Names({"units", "scale_factor", "add_offset", "valid_min",
                                            "valid_max", "valid_range"}));
}

}  // namespace
