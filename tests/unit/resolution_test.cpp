// resolution_test.cpp: the fields of resolved sections that the tools do not print: the
// coordinate kinds and coordinate sections of variable sections, the attribute conventions,
// attribute and standard-output sections, the list total, and lists dropped after a failure
// in non-fatal mode (fixture resolve.cdl).
#include "fixture_file.h"
#include "zellib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Resolves the words after the fixture file's name with the given error options.
nca* resolve(std::vector<std::string> words, int options = NC_VERBOSE)
{
    // nasParse takes its error options from this global, so it is set before each parse. The
    // default leaves out NC_FATAL, so a failure comes back as a null section that the caller's
    // ASSERT_NE can report.
    ncopts = options;
    static const std::string file = zeltest::fixture_file("resolve");
    words.insert(words.begin(), file);
    // The pointers are taken only after the file name is inserted, since the insertion may move
    // the strings. The closing null is not counted in the argument count.
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return nasParse(static_cast<int>(words.size()), pointers.data());
}

// Copies the linked dimension list, in list order, into a vector, so that tests can check its
// length before indexing. A section without dimensions gives an empty vector.
std::vector<const ncaDim*> dimsOf(const nca* section)
{
    std::vector<const ncaDim*> dims;
    for (const ncaDim* dim = section->dims; dim; dim = dim->next) dims.push_back(dim);
    return dims;
}

TEST(VariableSection, WholeVariableInItsOwnOrderWithCoordinateSections)
{
    nca* temp = resolve({"temp"});
    ASSERT_NE(temp, nullptr);
    EXPECT_STREQ(temp->varname, "temp");
    EXPECT_EQ(temp->rank, 3);
    // The size is the product of the dimension counts: 2 * 5 * 4 = 40.
    EXPECT_EQ(temp->size, 40);
    EXPECT_EQ(temp->type, NC_FLOAT);
    EXPECT_STREQ(temp->conventions.long_name, "surface temperature");
    EXPECT_STREQ(temp->conventions.units, "degC");
    EXPECT_EQ(temp->conventions.missing_value, -999.0);
    EXPECT_EQ(temp->conventions.scale_factor, 1.0);
    EXPECT_EQ(temp->conventions.add_offset, 0.0);
    std::vector<const ncaDim*> dims = dimsOf(temp);
    ASSERT_EQ(dims.size(), 3u);
    const char* names[] = {"time", "lat", "lon"};
    const long counts[] = {2, 5, 4};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(names[k]);
        EXPECT_STREQ(dims[k]->name, names[k]);
        EXPECT_EQ(dims[k]->count, counts[k]);
        // vardim is the dimension's position in the variable, not in the section. The two agree
        // here because no subscript reorders the dimensions.
        EXPECT_EQ(dims[k]->vardim, k);
        EXPECT_EQ(dims[k]->coord, 2);
        ASSERT_NE(dims[k]->coord_nca, nullptr);
        EXPECT_STREQ(dims[k]->coord_nca->varname, names[k]);
        EXPECT_EQ(dims[k]->coord_nca->size, counts[k]);
        // A coordinate variable is its own coordinate (kind 1) and carries no further section, so
        // the chain ends after one level.
        EXPECT_EQ(dims[k]->coord_nca->dims->coord, 1);
        EXPECT_EQ(dims[k]->coord_nca->dims->coord_nca, nullptr);
    }
}

// The coordinate section is taken over the subscript's own (shared) progressions.
TEST(VariableSection, CoordinateSectionSharesTheSubscript)
{
    // Naming lat moves it to the front, while its vardim stays 1. The range 4:1 runs past the last
    // of the 5 latitudes and goes on from 0, which gives 3 elements.
    nca* temp = resolve({"temp[lat=4:1]"});
    ASSERT_NE(temp, nullptr);
    std::vector<const ncaDim*> dims = dimsOf(temp);
    ASSERT_EQ(dims.size(), 3u);
    EXPECT_STREQ(dims[0]->name, "lat");
    EXPECT_EQ(dims[0]->vardim, 1);
    EXPECT_EQ(dims[0]->count, 3);  // 4, 0, 1
    const nca* lat = dims[0]->coord_nca;
    ASSERT_NE(lat, nullptr);
    EXPECT_EQ(lat->size, 3);
    EXPECT_EQ(lat->dims->dim->sub, dims[0]->dim->sub);
    // The dimensions without a subscript follow in the variable's own order.
    EXPECT_STREQ(dims[1]->name, "time");
    EXPECT_STREQ(dims[2]->name, "lon");
}

TEST(VariableSection, CoordinateKinds)
{
    struct Row {
        const char* section;
        int coord;
    } rows[] = {{"lat", 1}, {"v10", 2}, {"vbare", 0}, {"vdup", 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.section);
        nca* section = resolve({row.section});
        ASSERT_NE(section, nullptr);
        // The first dimension is read without a check, so a row added to the table must name a
        // variable with at least one dimension.
        EXPECT_EQ(section->dims->coord, row.coord);
        EXPECT_EQ(section->dims->coord_nca != nullptr, row.coord == 2);
    }
}

TEST(VariableSection, ConventionsDefaultToTheVariable)
{
    nca* lat = resolve({"lat"});
    ASSERT_NE(lat, nullptr);
    // The long name falls back to the variable's name, but units have no such fallback and stay
    // null, as v10 shows below.
    EXPECT_STREQ(lat->conventions.long_name, "lat");
    EXPECT_STREQ(lat->conventions.units, "degrees_north");
    nca* v10 = resolve({"v10"});
    ASSERT_NE(v10, nullptr);
    EXPECT_EQ(v10->conventions.units, nullptr);
    EXPECT_EQ(v10->conventions.missing_value, -32767.0);
}

TEST(VariableSection, ScalarHasOneSlabAndNoDimensions)
{
    nca* scalar = resolve({"scalar"});
    ASSERT_NE(scalar, nullptr);
    EXPECT_EQ(scalar->rank, 0);
    // With no dimensions the product of counts is empty, hence 1: a scalar still has one value and
    // one slab to read.
    EXPECT_EQ(scalar->size, 1);
    EXPECT_EQ(scalar->dims, nullptr);
    ASSERT_NE(scalar->slabs, nullptr);
    EXPECT_EQ(scalar->slabs->next, nullptr);
    EXPECT_EQ(scalar->slabs->nbytes, 8);
}

TEST(VariableSection, NumberedVariables)
{
    // A plain number selects a variable by position: 0 is the first in the file, and negative
    // numbers count back from the end.
    nca* last = resolve({"-1"});
    ASSERT_NE(last, nullptr);
    EXPECT_STREQ(last->varname, "scalar");
    nca* first = resolve({"0"});
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->varname, "time");
}

TEST(SectionList, FirstRecordCarriesTheTotal)
{
    nca* list = resolve({"temp", "lat", ":title"});
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->next, nullptr);
    ASSERT_NE(list->next->next, nullptr);
    // The total adds the sizes of all three sections, 61 in this case. The later records hold 0.
    EXPECT_EQ(list->list_size, 40 + 5 + 16);
    EXPECT_EQ(list->next->list_size, 0);
    EXPECT_EQ(list->next->next->list_size, 0);
    EXPECT_EQ(list->next->next->next, nullptr);
}

// Without NC_FATAL a failure in a later section drops the whole list, and a second parse
// starts afresh.
TEST(SectionList, FailureInNonFatalModeGivesNothing)
{
    // temp resolves on its own, so a null result shows that the good section before the failing
    // one is dropped too.
    EXPECT_EQ(resolve({"temp", "v10[0,0]"}, 0), nullptr);
    EXPECT_EQ(resolve({"temp", "nosuch"}, 0), nullptr);
    nca* again = resolve({"lat"});
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->size, 5);
}

TEST(AttributeSection, VariableAttribute)
{
    nca* units = resolve({"temp:units"});
    ASSERT_NE(units, nullptr);
    EXPECT_STREQ(units->varname, "temp");
    EXPECT_STREQ(units->attname, "units");
    // For an attribute section the long name is the attribute's name, not the variable's.
    EXPECT_STREQ(units->conventions.long_name, "units");
    EXPECT_EQ(units->type, NC_CHAR);
    EXPECT_EQ(units->rank, 1);
    // The size counts the characters of "degC", without a terminating null.
    EXPECT_EQ(units->size, 4);
    EXPECT_EQ(units->slabs, nullptr);
    EXPECT_EQ(units->conventions.valid_min, -DBL_MAX);
    EXPECT_EQ(units->conventions.valid_max, DBL_MAX);
    ASSERT_NE(units->dims, nullptr);
    EXPECT_STREQ(units->dims->name, "");
    EXPECT_EQ(units->dims->count, 4);
    // An attribute's only dimension belongs to no variable dimension, hence the empty name and the
    // -1.
    EXPECT_EQ(units->dims->vardim, -1);
    EXPECT_EQ(units->dims->dim, units->nas);
    EXPECT_EQ(units->dims->next, nullptr);
}

TEST(AttributeSection, GlobalNumberedAndMissingAttributes)
{
    // Numbers select attributes as they do variables, so ":0" and ":title" give the same section.
    // A missing attribute is not a failure: it resolves to a section of type NC_NAT and size 1.
    struct Row {
        const char* section;
        const char* varname;
        int varid;
        const char* attname;
        nc_type type;
        long size;
    } rows[] = {
        {":title", "", NC_GLOBAL, "title", NC_CHAR, 16},
        {":-1", "", NC_GLOBAL, "source", NC_CHAR, 5},
        {":0", "", NC_GLOBAL, "title", NC_CHAR, 16},
        {"temp:-1", "temp", 3, "_FillValue", NC_FLOAT, 1},
        {"temp:nosuch", "temp", 3, "nosuch", NC_NAT, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.section);
        nca* section = resolve({row.section});
        ASSERT_NE(section, nullptr);
        EXPECT_STREQ(section->varname, row.varname);
        EXPECT_EQ(section->varid, row.varid);
        EXPECT_STREQ(section->attname, row.attname);
        EXPECT_EQ(section->type, row.type);
        EXPECT_EQ(section->size, row.size);
    }
}

TEST(StdoutSection, EmptySpecificationOutsideZelfold)
{
    ncopts = NC_VERBOSE;
    // Called directly, because resolve() would put the fixture file's name in front.
    nca* out = nasParse(0, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->filename, nullptr);
    EXPECT_EQ(out->varname, nullptr);
    EXPECT_EQ(out->varid, -1);
    EXPECT_EQ(out->rank, 0);
    EXPECT_EQ(out->size, 1);
    EXPECT_EQ(out->list_size, 1);
    EXPECT_EQ(out->type, NC_DOUBLE);
    EXPECT_EQ(out->conventions.missing_value, DBL_MAX);
    // The upper limit lies exactly four representable doubles below DBL_MAX, so the missing value
    // DBL_MAX falls outside the valid range.
    double below = DBL_MAX;
    for (int ulp = 0; ulp < 4; ++ulp) below = std::nextafter(below, 0.0);
    EXPECT_EQ(out->conventions.valid_max, below);
    EXPECT_EQ(out->dims, nullptr);
}

TEST(StdoutSection, ShapedByStdoutDims)
{
    ncaDim* second = newNcaDim("b", 1, 4, 1, nullptr, 0, nullptr);
    ncaDim* first = newNcaDim("a", 0, 3, 0, nullptr, 0, nullptr);
    first->next = second;
    stdoutDims = first;
    // A writable array, because nasParse takes char* words and a string literal does not convert
    // to that.
    char empty[] = "";
    char* words[] = {empty, nullptr};
    ncopts = NC_VERBOSE;
    nca* out = nasParse(1, words);
    // Reset before the first assertion: a failing ASSERT_NE leaves the test at once and would
    // otherwise leave the global set for later tests.
    stdoutDims = nullptr;
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->rank, 2);
    EXPECT_EQ(out->size, 12);
    // The section uses the given list itself, not a copy.
    EXPECT_EQ(out->dims, first);
}

}  // namespace
