// slab_plan_test.cpp: the read plans of variable sections: start, count, stride, index map,
// byte offset and size of each slab, for the variable's own order, transposed sections,
// strided and split subscripts, a bounded buffer, a scalar, and descending subscripts read
// upwards and mapped downwards (fixture resolve_slabs.cdl).
#include "fixture_file.h"
#include "zellib.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Slab {
    std::vector<long> start, count, stride, imap;
    long offset, nbytes;
    bool operator==(const Slab&) const = default;
};

void PrintTo(const Slab& s, std::ostream* out)
{
    auto vec = [out](const std::vector<long>& v) {
        *out << "(";
        for (size_t i = 0; i < v.size(); ++i) *out << (i ? "," : "") << v[i];
        *out << ")";
    };
    *out << "start";
    vec(s.start);
    *out << " count";
    vec(s.count);
    *out << " stride";
    vec(s.stride);
    *out << " imap";
    vec(s.imap);
    *out << " offset " << s.offset << " nbytes " << s.nbytes;
}

nca* resolve(const std::string& section)
{
    ncopts = NC_VERBOSE;
    static const std::string file = zeltest::fixture_file("resolve_slabs");
    std::string fileWord = file, sectionWord = section;
    char* words[] = {fileWord.data(), sectionWord.data(), nullptr};
    return nasParse(2, words);
}

std::vector<Slab> slabsOf(const nca* section)
{
    std::vector<Slab> slabs;
    for (const slab* s = section->slabs; s; s = s->next) {
        const int r = section->rank;
        slabs.push_back({{s->start, s->start + r}, {s->count, s->count + r},
                         {s->stride, s->stride + r}, {s->imap, s->imap + r}, s->offset, s->nbytes});
    }
    return slabs;
}

struct PlanCase {
    const char* id;
    const char* section;
    std::vector<Slab> slabs;
};

// Vectors are indexed by the variable's dimensions (time, lat, lon); imap is in bytes.
const PlanCase kPlans[] = {
    {"plan-1.1", "v", {{{0, 0, 0}, {2, 3, 4}, {1, 1, 1}, {48, 16, 4}, 0, 96}}},
    {"plan-1.2", "v[0:1,0:2,0:3]", {{{0, 0, 0}, {2, 3, 4}, {1, 1, 1}, {48, 16, 4}, 0, 96}}},
    // lon-major, time fastest
    {"plan-1.3", "v[lon=0:3,lat=0:2]", {{{0, 0, 0}, {2, 3, 4}, {1, 1, 1}, {4, 8, 24}, 0, 96}}},
    // round brackets list the fastest dimension first: the variable's own order again
    {"plan-1.4", "v(1:4,1:3,1:2)", {{{0, 0, 0}, {2, 3, 4}, {1, 1, 1}, {48, 16, 4}, 0, 96}}},
    {"plan-1.5", "v[lat=1]", {{{0, 1, 0}, {2, 1, 4}, {1, 1, 1}, {16, 32, 4}, 0, 32}}},
    {"plan-2.1", "v[0,0:2:2,0:3]", {{{0, 0, 0}, {1, 2, 4}, {1, 2, 1}, {32, 16, 4}, 0, 32}}},
    {"plan-2.2", "v[0,0 2,0:3]", {{{0, 0, 0}, {1, 2, 4}, {1, 2, 1}, {32, 16, 4}, 0, 32}}},
    {"plan-2.3", "v[0,2 0,0:3]",
     {{{0, 2, 0}, {1, 1, 4}, {1, 1, 1}, {16, 16, 4}, 0, 16},
      {{0, 0, 0}, {1, 1, 4}, {1, 1, 1}, {16, 16, 4}, 16, 16}}},
    // an inner subscript of two progressions makes every outer one go index by index
    {"plan-2.4", "v[:,:,3 0]",
     {{{0, 0, 3}, {1, 1, 1}, {1, 1, 1}, {4, 4, 4}, 0, 4},
      {{0, 0, 0}, {1, 1, 1}, {1, 1, 1}, {4, 4, 4}, 4, 4},
      {{0, 1, 3}, {1, 1, 1}, {1, 1, 1}, {4, 4, 4}, 8, 4},
      {{0, 1, 0}, {1, 1, 1}, {1, 1, 1}, {4, 4, 4}, 12, 4},
      {{0, 2, 3}, {1, 1, 1}, {1, 1, 1}, {4, 4, 4}, 16, 4},
      {{0, 2, 0}, {1, 1, 1}, {1, 1, 1}, {4, 4, 4}, 20, 4},
      {{1, 0, 3}, {1, 1, 1}, {1, 1, 1}, {4, 4, 4}, 24, 4},
      {{1, 0, 0}, {1, 1, 1}, {1, 1, 1}, {4, 4, 4}, 28, 4},
      {{1, 1, 3}, {1, 1, 1}, {1, 1, 1}, {4, 4, 4}, 32, 4},
      {{1, 1, 0}, {1, 1, 1}, {1, 1, 1}, {4, 4, 4}, 36, 4},
      {{1, 2, 3}, {1, 1, 1}, {1, 1, 1}, {4, 4, 4}, 40, 4},
      {{1, 2, 0}, {1, 1, 1}, {1, 1, 1}, {4, 4, 4}, 44, 4}}},
    // wrap-around on lat: two runs, each read whole
    {"plan-2.5", "v[1,2:0,1:2]",
     {{{1, 2, 1}, {1, 1, 2}, {1, 1, 1}, {8, 8, 4}, 0, 8},
      {{1, 0, 1}, {1, 1, 2}, {1, 1, 1}, {8, 8, 4}, 8, 8}}},
    // descending: read upwards, the negative map entry puts the values back in descending order
    {"plan-2.6", "v[:,:,::-1]", {{{0, 0, 0}, {2, 3, 4}, {1, 1, 1}, {48, 16, -4}, 0, 96}}},
    {"plan-2.7", "v[1:0:-1,2:0:-2,3]", {{{0, 0, 3}, {2, 2, 1}, {1, 2, 1}, {-8, -4, 4}, 0, 16}}},
    // a scalar: one slab without vectors, its type's length
    {"plan-3.1", "s", {{{}, {}, {}, {}, 0, 2}}},
};

class Plans : public ::testing::TestWithParam<PlanCase> {};

TEST_P(Plans, SlabsInSectionOrder)
{
    nca* section = resolve(GetParam().section);
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(slabsOf(section), GetParam().slabs);
}

std::string caseName(const ::testing::TestParamInfo<PlanCase>& info)
{
    std::string id = info.param.id;
    for (char& c : id)
        if (c == '-' || c == '.') c = '_';
    return id;
}

INSTANTIATE_TEST_SUITE_P(Table, Plans, ::testing::ValuesIn(kPlans), caseName);

// w(100, 10, 20) floats, 1 KiB buffer: lon whole (12 bytes a step, 20 < 85), lat in chunks of
// 4 (240 bytes a step, 1024 / 240 = 4), time one index per slab (2400 bytes a step).
TEST(BoundedBuffer, ChunksOfFourLatitudesPerTime)
{
    const long saved = maxBufferBytes;
    maxBufferBytes = 1024;
    nca* section = resolve("w");
    maxBufferBytes = saved;
    ASSERT_NE(section, nullptr);
    std::vector<Slab> slabs = slabsOf(section);
    ASSERT_EQ(slabs.size(), 300u);
    long offset = 0;
    for (long t = 0; t < 100; ++t) {
        const long latStarts[] = {0, 4, 8}, latCounts[] = {4, 4, 2};
        for (int chunk = 0; chunk < 3; ++chunk) {
            const Slab& s = slabs[t * 3 + chunk];
            const long bytes = latCounts[chunk] * 20 * 4;
            Slab expected{{t, latStarts[chunk], 0}, {1, latCounts[chunk], 20}, {1, 1, 1},
                          {bytes, 80, 4}, offset, bytes};
            ASSERT_EQ(s, expected) << "slab " << t * 3 + chunk;
            offset += bytes;
        }
    }
    EXPECT_EQ(offset, section->size * 4);
}

// With the default buffer the same section is one read.
TEST(BoundedBuffer, DefaultBufferReadsWholeSection)
{
    nca* section = resolve("w");
    ASSERT_NE(section, nullptr);
    ASSERT_EQ(slabsOf(section),
              (std::vector<Slab>{{{0, 0, 0}, {100, 10, 20}, {1, 1, 1}, {800, 80, 4}, 0, 80000}}));
}

// A descending subscript over 3000 indices is one slab; with a bounded buffer, whole chunks
// of it, from the top down, each read upwards.
TEST(DescendingSubscript, ChunksReadUpwards)
{
    nca* whole = resolve("long_vector[::-1]");
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(slabsOf(whole), (std::vector<Slab>{{{0}, {3000}, {1}, {-4}, 0, 12000}}));
    const long saved = maxBufferBytes;
    maxBufferBytes = 12000;  // 12 bytes a step (raw and converted): 1000 indices a slab
    nca* section = resolve("long_vector[::-1]");
    maxBufferBytes = saved;
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(slabsOf(section), (std::vector<Slab>{{{2000}, {1000}, {1}, {-4}, 0, 4000},
                                                   {{1000}, {1000}, {1}, {-4}, 4000, 4000},
                                                   {{0}, {1000}, {1}, {-4}, 8000, 4000}}));
}

}  // namespace
