// tile_reading.cpp: reads a tile of output elements from every input section. A
// section whose trailing dimensions are the output's reads the tile as a box:
// every reduced index and the tile's kept ones, one strided read per run of
// file indices that form a progression (one run per dimension for plain
// subscripts), in pieces of at most kRawBytes, each value placed on its element
// by index arithmetic. Other sections (attributes, shapes that differ) are
// streamed in section order and the tile's values picked out.
#include "tile_reading.h"

#include "reductions.h"

#include <algorithm>
#include <string>

namespace fold {
namespace {

// Stored bytes one read brings at most, beside the tile itself.
constexpr long kRawBytes = 4L << 20;

// Indices of one section dimension that a read covers: section positions pos0
// on, file indices file0 + k * step.
struct IndexRun {
    long pos0;
    long file0;
    long step;
    long length;
};

// The runs of file indices of positions [from, from + n) of indices, cut into
// pieces of at most most indices.
std::vector<IndexRun> indexRuns(const std::vector<long>& indices, long from, long n, long most)
{
    std::vector<IndexRun> runs;
    for (long k = from; k < from + n;) {
        IndexRun run{k - from, indices[k], 1, 1};
        if (k + 1 < from + n && indices[k + 1] != indices[k])
            run.step = indices[k + 1] - indices[k];
        while (k + run.length < from + n && run.length < most &&
               indices[k + run.length] - indices[k + run.length - 1] == run.step)
            ++run.length;
        runs.push_back(run);
        k += run.length;
    }
    return runs;
}

long product(const std::vector<long>& counts, size_t from)
{
    long p = 1;
    for (size_t k = from; k < counts.size(); ++k) p *= counts[k];
    return p;
}

}  // namespace

Tile TilePlan::tile(long t) const
{
    if (kept.empty()) return {t * perTile, std::min(perTile, N - t * perTile)};
    const long inner = product(kept, split + 1);
    const long along = kept[split];
    const long perOuter = (along + perTile - 1) / perTile;
    const long outer = t / perOuter, j = t % perOuter;
    return {outer * along * inner + j * perTile * inner,
            std::min(perTile, along - j * perTile) * inner};
}

TilePlan planTiles(const nca* input, long N, long tileBytes)
{
    TilePlan plan;
    plan.N = N;
    plan.listSize = input->list_size;
    plan.slots = std::max(1L, plan.listSize / N + (plan.listSize % N != 0));
    const long target = std::max(1L, tileBytes / static_cast<long>(sizeof(double)) / plan.slots);
    std::vector<long> counts;
    for (const ncaDim* d = input->dims; d; d = d->next) counts.push_back(d->count);
    for (size_t q = counts.size(); q-- > 0;) {
        if (product(counts, q) != N) continue;
        plan.kept.assign(counts.begin() + static_cast<long>(q), counts.end());
        break;
    }
    if (N == 1) plan.kept.clear();
    if (plan.kept.empty()) {
        plan.perTile = std::min(target, N);
        plan.count = (N + plan.perTile - 1) / plan.perTile;
        return plan;
    }
    size_t split = 0;
    while (split + 1 < plan.kept.size() && product(plan.kept, split + 1) > target) ++split;
    plan.split = static_cast<int>(split);
    const long inner = product(plan.kept, split + 1);
    plan.perTile = std::clamp(target / inner, 1L, plan.kept[split]);
    const long perOuter = (plan.kept[split] + plan.perTile - 1) / plan.perTile;
    plan.count = N / (plan.kept[split] * inner) * perOuter;
    return plan;
}

// One input section: where it begins in the stream, its unpacking, and, when it
// reads as boxes, its file dimension and file indices per section dimension.
struct TileReader::Section {
    nca* section;
    const char* unit;
    long start;  // stream index of its first value
    bool boxes = false;
    int reduced = 0;                         // leading section dimensions that are reduced
    std::vector<int> vardim;                 // per section dimension
    std::vector<std::vector<long>> indices;  // per section dimension
    SlabUnpacking unpacking{};
};

namespace {

using Section = TileReader::Section;

// Whether the section reads as boxes of the plan's tiles: a variable whose
// values begin and end on whole slices and whose trailing dimensions are the
// plan's kept ones.
bool readsAsBoxes(const nca* section, const TilePlan& plan, long start, int* reduced)
{
    if (plan.kept.empty() || section->attname || start % plan.N != 0 || section->size % plan.N != 0)
        return false;
    std::vector<long> counts;
    for (const ncaDim* d = section->dims; d; d = d->next) {
        if (d->vardim < 0) return false;
        counts.push_back(d->count);
    }
    if (counts.size() < plan.kept.size()) return false;
    *reduced = static_cast<int>(counts.size() - plan.kept.size());
    return std::equal(plan.kept.begin(), plan.kept.end(), counts.begin() + *reduced);
}

[[noreturn]] void readFailure(const nca* section, const char* what)
{
    const std::string message = "nca_get_slab: " + std::string(what) + ": " + section->filename +
                                " " + (section->varname ? section->varname : "");
    fatal_error(__LINE__, "nca_io", message.c_str());
}

// The section's file opened and its group in *group; the caller closes the
// returned ncid.
int openGroup(const nca* section, int* group)
{
    int ncid = -1;
    if (nc_open(section->filename, NC_NOWRITE, &ncid) != NC_NOERR)
        readFailure(section, "unable to open file");
    *group = group_id(ncid, section);
    if (*group < 0) readFailure(section, "unable to open group");
    return ncid;
}

// The box of a tile in one section: per section dimension the positions it
// takes and the weight of a position in the tile's values (reduced: its stream
// slice stride; kept: its element stride times the slots); base is where
// position 0 of every dimension lands.
struct TileBox {
    std::vector<long> from, count, weight;
    long base;
};

TileBox tileBox(const Section& s, const TilePlan& plan, const Tile& tile)
{
    const int rank = static_cast<int>(s.indices.size());
    TileBox box{std::vector<long>(rank), std::vector<long>(rank), std::vector<long>(rank),
                s.start / plan.N - tile.first * plan.slots};
    long stride = 1;
    for (int d = s.reduced - 1; d >= 0; --d) {
        box.count[d] = static_cast<long>(s.indices[d].size());
        box.weight[d] = stride;
        stride *= box.count[d];
    }
    const long last = tile.first + tile.elements - 1;
    long elementStride = 1;
    for (int q = static_cast<int>(plan.kept.size()) - 1; q >= 0; --q) {
        const int d = s.reduced + q;
        box.from[d] = tile.first / elementStride % plan.kept[q];
        box.count[d] = last / elementStride % plan.kept[q] - box.from[d] + 1;
        box.weight[d] = elementStride * plan.slots;
        elementStride *= plan.kept[q];
    }
    return box;
}

// Where a read's values go: per file dimension, the tile offset of its lowest
// file index and the offset's step per index.
struct Placement {
    std::vector<long> first, step;
};

// One strided read of a run per section dimension into raw, its values placed
// into the tile.
// The values that one read brought into raw (count per file dimension, in file order), unpacked
// row by row of the innermost file dimension and placed into the tile.
void placeValues(const Section& s, const TileBox& box, const Placement& at,
                 const std::vector<size_t>& count, const unsigned char* raw, TileValues& out)
{
    const int rank = static_cast<int>(count.size());
    const long length = s.unpacking.typeLength, row = static_cast<long>(count[rank - 1]);
    const long inner = at.step[rank - 1];
    long values = 1;
    for (size_t c : count) values *= static_cast<long>(c);
    std::vector<long> index(rank, 0);
    double strip[kStripValues];
    for (long done = 0; done < values; done += row) {
        long offset = box.base;
        for (int v = 0; v < rank; ++v) offset += at.first[v] + index[v] * at.step[v];
        for (long k = 0; k < row; k += kStripValues) {
            const long n = std::min(kStripValues, row - k);
            unpack_raw(s.unpacking, raw + (done + k) * length, n, strip);
            double* to = out.values.data() + offset + k * inner;
            for (long t = 0; t < n; ++t) to[t * inner] = strip[t];
        }
        for (int v = rank - 2; v >= 0; --v) {
            if (++index[v] < static_cast<long>(count[v])) break;
            index[v] = 0;
        }
    }
}

// One strided read of a run per section dimension into raw, its values placed into the tile.
void readRuns(const Section& s, int group, const TileBox& box, const std::vector<IndexRun>& runs,
              TileValues& out, std::vector<unsigned char>& raw)
{
    const int rank = static_cast<int>(runs.size());
    std::vector<size_t> start(rank), count(rank);
    std::vector<ptrdiff_t> stride(rank);
    Placement at{std::vector<long>(rank), std::vector<long>(rank)};
    long values = 1;
    for (int d = 0; d < rank; ++d) {
        const IndexRun& r = runs[d];
        const int v = s.vardim[d];
        const bool up = r.step > 0;
        start[v] = static_cast<size_t>(up ? r.file0 : r.file0 + (r.length - 1) * r.step);
        count[v] = static_cast<size_t>(r.length);
        stride[v] = up ? r.step : -r.step;
        at.first[v] = (box.from[d] + r.pos0 + (up ? 0 : r.length - 1)) * box.weight[d];
        at.step[v] = up ? box.weight[d] : -box.weight[d];
        values *= r.length;
    }
    raw.resize(static_cast<size_t>(values * s.unpacking.typeLength));
    if (nc_get_vars(group, s.section->varid, start.data(), count.data(), stride.data(),
                    raw.data()) != NC_NOERR)
        readFailure(s.section, "read failed");
    placeValues(s, box, at, count, raw.data(), out);
}

// The tile's box of section s: the runs of every dimension, read combination by
// combination; the file's outermost dimension is cut so that no read brings
// more than kRawBytes.
void readBox(const Section& s, const TilePlan& plan, const Tile& tile, TileValues& out,
             std::vector<unsigned char>& raw)
{
    const TileBox box = tileBox(s, plan, tile);
    const int rank = static_cast<int>(s.indices.size());
    int outer = 0;
    for (int d = 1; d < rank; ++d)
        if (s.vardim[d] < s.vardim[outer]) outer = d;
    long others = s.unpacking.typeLength;
    for (int d = 0; d < rank; ++d)
        if (d != outer) others *= box.count[d];
    std::vector<std::vector<IndexRun>> runs(rank);
    for (int d = 0; d < rank; ++d)
        runs[d] = indexRuns(s.indices[d], box.from[d], box.count[d],
                            d == outer ? std::max(1L, kRawBytes / others) : box.count[d]);
    int g = -1;
    const int ncid = openGroup(s.section, &g);
    std::vector<size_t> pick(rank, 0);
    std::vector<IndexRun> chosen(rank);
    for (;;) {
        for (int d = 0; d < rank; ++d) chosen[d] = runs[d][pick[d]];
        readRuns(s, g, box, chosen, out, raw);
        int d = rank - 1;
        for (; d >= 0; --d) {
            if (++pick[d] < runs[d].size()) break;
            pick[d] = 0;
        }
        if (d < 0) break;
    }
    nc_close(ncid);
}

// The tile's values of a section that does not read as boxes: all of it in
// section order, the values on the tile's elements kept.
void readStreamed(const Section& s, const Tile& tile, TileValues& out)
{
    SectionReader reader(s.section, s.unit, kStreamFailures);
    long n = 0, j = s.start;
    const long N = out.N;
    while (const double* x = reader.nextValues(&n)) {
        for (long t = 0; t < n; ++t, ++j) {
            const long e = j % N - tile.first;
            if (e >= 0 && e < tile.elements) out.values[e * out.slots + j / N] = x[t];
        }
    }
}

}  // namespace

TileReader::TileReader(nca* input, const TilePlan& plan) : plan_(plan)
{
    long start = 0;
    for (nca* section = input; section; section = section->next) {
        auto s = std::make_unique<Section>();
        s->section = section;
        s->unit = input->conventions.units;
        s->start = start;
        start += section->size;
        s->boxes = readsAsBoxes(section, plan, s->start, &s->reduced);
        if (s->boxes) {
            SectionReader reader(section, s->unit, kStreamFailures);
            s->unpacking = reader.unpacking();
            int group = -1;
            const int ncid = openGroup(section, &group);
            for (const ncaDim* d = section->dims; d; d = d->next) {
                s->vardim.push_back(d->vardim);
                s->indices.push_back(selected_indices(group, d));
            }
            nc_close(ncid);
        }
        sections_.push_back(std::move(s));
    }
}

TileReader::~TileReader() = default;

void TileReader::read(const Tile& tile, TileValues& out)
{
    out.first = tile.first;
    out.elements = tile.elements;
    out.slots = plan_.slots;
    out.N = plan_.N;
    out.listSize = plan_.listSize;
    out.values.assign(static_cast<size_t>(tile.elements * plan_.slots), MISSING);
    std::vector<unsigned char> raw;
    for (const auto& s : sections_) {
        if (s->section->size <= 0) continue;
        if (s->boxes)
            readBox(*s, plan_, tile, out, raw);
        else
            readStreamed(*s, tile, out);
    }
}

}  // namespace fold
