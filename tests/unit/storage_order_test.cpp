// storage_order_test.cpp: reading sections in the file's order (a SectionReader in storage
// order, nextPiece, unpack_raw_strided). Every value of every piece, placed by the piece's
// index arithmetic, must land on its own place of the section, each place once, with the
// value that get_var reads there, also when processes share the pieces (keepPieces);
// sections that cannot be read so give a reader that is not ok.
#include "access/get_var.h"
#include "fixture_file.h"
#include "zellib.h"
#include "zellib_reading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

nca* resolve(const char* fixture, const std::string& spec)
{
    std::string fileWord = zeltest::fixture_file(fixture), specWord = spec;
    char* words[] = {fileWord.data(), specWord.data()};
    return nasParse(2, words);
}

std::vector<long> sectionCounts(const nca* section)
{
    std::vector<long> counts;
    for (const ncaDim* d = section->dims; d; d = d->next) counts.push_back(d->count);
    return counts;
}

// The section as the pieces lay it out: each value at its section-order place; places that
// no piece fills stay NaN, and *twice counts places filled more than once.
std::vector<double> placedValues(nca* section, SectionReader& reader, long* pieces, long* twice)
{
    const std::vector<long> counts = sectionCounts(section);
    const int rank = static_cast<int>(counts.size());
    std::vector<double> placed(static_cast<size_t>(section->size), NAN);
    RawBatch batch;
    const StoragePiece& p = batch.piece;
    const SlabUnpacking unpacking = reader.unpacking();
    *pieces = *twice = 0;
    while (reader.nextPiece(batch)) {
        ++*pieces;
        EXPECT_EQ(batch.take * unpacking.typeLength, static_cast<long>(batch.bytes.size()));
        std::vector<long> index(p.first);
        for (;;) {
            long position = p.base, place = 0;
            for (int d = 0; d < rank; ++d) {
                position += index[d] * p.step[d];
                place = place * counts[d] + index[d];
            }
            double value;
            unpack_raw_strided(batch.unpacking,
                               batch.bytes.data() + position * unpacking.typeLength, 1, 1,
                               &value);
            if (!std::isnan(placed[place])) ++*twice;
            placed[place] = value;
            int d = rank - 1;
            for (; d >= 0 && ++index[d] == p.first[d] + p.count[d]; --d) index[d] = p.first[d];
            if (d < 0) break;
        }
    }
    return placed;
}

struct PieceCase {
    const char* id;
    const char* fixture;
    const char* spec;
    int reduced;
    long budget;  // slab buffer bytes
    long pieces;
};

// fold.cdl's g(t = 10, n = 20) is float, 80 bytes per t; storage_order.cdl's p(time = 2,
// lat = 4, lon = 3) is a packed short with fill values; ranks_storage.cdl's v(time = 5,
// lev = 3, lat = 6, lon = 8) is double, 1152 bytes per time step, 384 per lev.
const PieceCase kPieces[] = {
    {"so-1.1 g[n]: the whole variable in one piece", "fold", "g[n]", 1, 524288, 1},
    {"so-1.2 g[n]: one t per piece", "fold", "g[n]", 1, 80, 10},
    {"so-1.3 g[n]: three t per piece, the last one shorter", "fold", "g[n]", 1, 240, 4},
    {"so-1.4 a piece larger than the buffer when one t does not fit", "fold", "g[n]", 1, 8, 10},
    {"so-1.5 descending n", "fold", "g[n=19:0:-1]", 1, 160, 5},
    {"so-1.6 strided n, descending strided t", "fold", "g[n=1:19:3,t=8:0:-2]", 1, 28, 5},
    {"so-1.7 packed shorts over lat", "storage_order", "p[lat]", 1, 24, 2},
    {"so-1.8 two reduced dimensions, time kept", "storage_order", "p[lon,lat]", 2, 1, 2},
    {"so-1.9 kept lon descending before time", "storage_order", "t[lat,lon=2:0:-1]", 1, 1024, 1},
    {"so-1.10 two lev per piece, the split inside the time steps", "ranks_storage", "v[lat]", 1,
     1024, 10},
    {"so-1.11 the same, time and lon descending", "ranks_storage",
     "v[lat,time=4:0:-1,lev,lon=::-1]", 1, 1024, 10},
};

// The reader of case c, its pieces cut down to share `part` of `parts` (as equal as whole
// pieces allow).
SectionReader sharedReader(nca* section, const PieceCase& c, int part, int parts)
{
    const long saved = maxBufferBytes;
    maxBufferBytes = c.budget;
    SectionReader reader(section, nullptr, SectionReader::StorageOrder{c.reduced});
    maxBufferBytes = saved;
    EXPECT_TRUE(reader.ok());
    const long count = reader.pieceCount();
    auto first = [&](int k) { return count / parts * k + std::min<long>(count % parts, k); };
    reader.keepPieces(first(part), first(part + 1) - first(part));
    return reader;
}

TEST(StorageOrder, PiecesPlaceEveryValueOnceAsGetVarReadsIt)
{
    for (const PieceCase& c : kPieces) {
        SCOPED_TRACE(c.id);
        nca* section = resolve(c.fixture, c.spec);
        ASSERT_NE(section, nullptr);
        double* expected = get_var(section, nullptr);
        ASSERT_NE(expected, nullptr);
        const long saved = maxBufferBytes;
        maxBufferBytes = c.budget;
        SectionReader reader(section, nullptr, SectionReader::StorageOrder{c.reduced});
        maxBufferBytes = saved;
        ASSERT_TRUE(reader.ok());
        long pieces = 0, twice = 0;
        const std::vector<double> placed = placedValues(section, reader, &pieces, &twice);
        EXPECT_EQ(pieces, c.pieces);
        EXPECT_EQ(twice, 0);
        for (long k = 0; k < section->size; ++k) EXPECT_EQ(placed[k], expected[k]) << "at " << k;
        free(expected);
    }
}

TEST(StorageOrder, SharedPiecesTogetherPlaceEveryValueOnce)
{
    for (const PieceCase& c : kPieces) {
        nca* section = resolve(c.fixture, c.spec);
        ASSERT_NE(section, nullptr);
        double* expected = get_var(section, nullptr);
        ASSERT_NE(expected, nullptr);
        for (const int parts : {1, 2, 3, static_cast<int>(c.pieces) + 2}) {
            SCOPED_TRACE(std::string(c.id) + ", " + std::to_string(parts) + " parts");
            std::vector<double> placed(static_cast<size_t>(section->size), NAN);
            long pieces = 0;
            for (int part = 0; part < parts; ++part) {
                SectionReader reader = sharedReader(section, c, part, parts);
                EXPECT_EQ(reader.pieceCount(), c.pieces);
                long mine = 0, twice = 0;
                const std::vector<double> share = placedValues(section, reader, &mine, &twice);
                EXPECT_EQ(twice, 0);
                pieces += mine;
                for (size_t k = 0; k < placed.size(); ++k) {
                    if (std::isnan(share[k])) continue;
                    EXPECT_TRUE(std::isnan(placed[k])) << "placed by two parts at " << k;
                    placed[k] = share[k];
                }
            }
            EXPECT_EQ(pieces, c.pieces);
            for (long k = 0; k < section->size; ++k) EXPECT_EQ(placed[k], expected[k]) << "at " << k;
        }
        free(expected);
    }
}

struct RefusalCase {
    const char* id;
    const char* fixture;
    const char* spec;
    int reduced;
};

// The section's own order reads as well in the first four.
const RefusalCase kRefusals[] = {
    {"so-2.1 the file's outermost dimension reduced", "fold", "g", 1},
    {"so-2.2 nothing reduced", "fold", "g[n]", 0},
    {"so-2.3 nothing kept", "fold", "g[n]", 2},
    {"so-2.4 the only kept dimension outside lat of one index", "storage_order",
     "t[lat,time=1]", 1},
    {"so-2.5 a wrapped subscript is no single progression", "fold", "g[n=15:4]", 1},
    {"so-2.6 an attribute", "storage_order", "t:units", 1},
};

TEST(StorageOrder, SectionsThatCannotBeReadSoAreRefused)
{
    for (const RefusalCase& c : kRefusals) {
        SCOPED_TRACE(c.id);
        nca* section = resolve(c.fixture, c.spec);
        ASSERT_NE(section, nullptr);
        SectionReader reader(section, nullptr, SectionReader::StorageOrder{c.reduced});
        EXPECT_FALSE(reader.ok());
        RawBatch batch;
        EXPECT_FALSE(reader.nextPiece(batch));
    }
}

}  // namespace
