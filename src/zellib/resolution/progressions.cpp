// progressions.cpp: the indices that a subscript's progressions select along one dimension.
// Evaluates bounds (coordinate-value bounds are left to coordinate_subscripts.cpp), trims a
// progression to its last member, rewrites wrap-around progressions into ones that stay
// inside the dimension, joins ascending neighbours that continue each other, and counts and lists the
// indices.
#include "access/group_navigation.h"
#include "resolution/resolution.h"

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

static const char* const kModule = "nasParse";

// (To - from) x stride < 0, without forming the product.
static bool runsAgainst(long from, long To, long stride)
{
    return To != from && (To > from) != (stride > 0);
}

// A progression from:To:stride over plain indices, carrying the source position of origin
// so that reports about it point where the user wrote the progression it came from.
static PN* plainAp(long from, long To, long stride, const PN* origin)
{
    PN* first = newPNindex(nullptr, 0, from);
    PN* last = from == To ? first : newPNindex(nullptr, 0, To);
    PN* ap = newPNap(first, last, stride);
    for (PN* node : {first, last, ap}) {
        node->word = origin->word;
        node->column = origin->column;
    }
    return ap;
}

// A fixed dimension holds at most length indices, so a progression of more members runs
// outside it; no read or write could use them, and counting or splitting them could take
// unbounded time and memory (v10[0:1000000000000]). The record dimension grows with writes,
// so beyond its end only the section limits apply.
static bool exceedsFixedDimension(int ncid, int dimid, long length, long members)
{
    if (members <= length) return false;
    int recordDimension = -1;
    ncinquire(ncid, nullptr, nullptr, nullptr, &recordDimension);
    return dimid != recordDimension;
}

static void insertAfter(PN* node, PN* item)
{
    item->next = node->next;
    node->next = item;
}

// An index names one position of its dimension: -length to length - 1 as written, a
// negative one counting from the end; beyond them it would wrap around the dimension a
// second time and name a position nobody wrote. The record dimension grows with writes, so
// past its end only the section limits apply; an empty dimension is left to them too.
static void checkIndex(const PN* node, int ncid, int dimid, long length, long index)
{
    if (length <= 0 || (index >= 0 && index < length)) return;
    int recordDimension = -1;
    {
        QuietCalls quiet;
        ncinquire(ncid, nullptr, nullptr, nullptr, &recordDimension);
    }
    if (index >= length && dimid == recordDimension) return;
    char name[NC_MAX_NAME + 1] = "";
    {
        QuietCalls quiet;
        ncdiminq(ncid, dimid, name, nullptr);
    }
    const long written = node->oper == 0 && node->ival < 0 ? node->ival : index;
    const std::string message = "indexValue: Index " + std::to_string(written) +
                                " outside dimension " + name + " of length " +
                                std::to_string(length) + " (" + std::to_string(-length) +
                                " to " + std::to_string(length - 1) + ")";
    abortAt(message.c_str(), node);
}

// A PNindex or PNcoord node -> index along dimid; negative indices count from the end.
// The result is not checked against the dimension: the library rejects such a read.
long indexValue(PN* node, int ncid, int dimid)
{
    if (!node) parseFailure(__LINE__, "Assertion failed: node");
    if (node->class_ == PNcoord) return coordIndexValue(node, ncid, dimid);
    if (node->class_ != PNindex) return fail(__LINE__, kModule, "indexValue: Bad node->class", -1L);
    long length = dimension_length(ncid, dimid);
    long index = 0;
    bool overflow = false;
    if (node->oper == 0) {
        index = node->ival < 0 ? node->ival + length : node->ival;
    } else if (node->oper == '+') {
        // The offset is added after the inner term is evaluated: ~30+1 is the index after
        // the nearest one.
        long inner = indexValue(node->sub, ncid, dimid);
        overflow = __builtin_add_overflow(inner, node->ival, &index) ||
                   (inner < 0 && __builtin_add_overflow(index, length, &index));
    } else {
        return fail(__LINE__, kModule, "indexValue: Bad node->oper", -1L);
    }
    if (overflow || index > kIndexLimit || index < -kIndexLimit)
        abortAt("indexValue: Index out of range", node);
    checkIndex(node, ncid, dimid, length, index);
    return index;
}

// A bound given by a coordinate term (~v, @<v, ... with or without an offset), as the grammar
// makes it: an index that adds its offset to the term.
static bool isCoordinateBound(const PN* bound)
{
    return bound && bound->class_ == PNindex && bound->oper == '+' && bound->sub &&
           bound->sub->class_ == PNcoord;
}

// Evaluates one PNap; To is trimmed to the last member of the progression.
void apBounds(int ncid, int dimid, PN* ap, long* from, long* To, long* stride)
{
    if (!ap || ap->class_ != PNap) parseFailure(__LINE__, "Assertion failed: ap->class == PNap");
    *from = indexValue(ap->from, ncid, dimid);
    *To = indexValue(ap->To, ncid, dimid);
    // A range between two coordinate values selects the values between them, from the first
    // to the second, whichever way the axis runs: on a descending axis that is a downward
    // run, not a wrap around the globe. Only a cyclic axis wraps (350 to 10 degrees east).
    if (isCoordinateBound(ap->from) && isCoordinateBound(ap->To) &&
        runsAgainst(*from, *To, ap->ival) && !cyclicAxis(ncid, dimid))
        ap->ival = -ap->ival;
    *stride = ap->ival;
    if (*stride == 0) parseFailure(__LINE__, "Assertion failed: *stride != 0");
    if (*stride > kStrideLimit || *stride < -kStrideLimit) abortAt("apBounds: Stride out of range", ap);
    if (*stride > 0 && *To > *from)
        *To = *from + *stride * ((*To - *from) / *stride);
    else if (*stride < 0 && *To < *from)
        *To = *from - *stride * ((*from - *To) / *stride);
}

// A progression that runs against its stride (and steps less than the dimension) wraps
// around the end: it is cut at the end and its continuation from the first index after the
// wrap is inserted behind it.
static void unwrapProgressions(int ncid, int dimid, long length, PN* list)
{
    for (PN* ap = list; ap; ap = ap->next) {
        if (ap->class_ != PNap) parseFailure(__LINE__, "Assertion failed: ap1->class == PNap");
        long from, To, stride;
        apBounds(ncid, dimid, ap, &from, &To, &stride);
        if (labs(stride) >= length || !runsAgainst(from, To, stride)) continue;
        ap->To = newPNindex(nullptr, 0, stride > 0 ? length - 1 : 0);
        long from2 = stride > 0 ? (from - length % stride + stride) % stride
                                : from % stride + stride + length;
        if (from2 < 0 || from2 >= length)
            parseFailure(__LINE__, "Assertion failed: from2 >= 0 && from2 < size");
        // The continuation exists only when its first index does not pass To already:
        // 8:0:3 on a length of 10 is the index 8 alone, its continuation would start at 1.
        if (!runsAgainst(from2, To, stride)) {
            PN* rest = plainAp(from2, To, stride, ap);
            insertAfter(ap, rest);
            ap = rest;
        }
    }
}

// A descending progression stays one progression (the slab planner reads it upwards and
// reverses it in memory), but like any other it must lie inside a fixed dimension.
static void checkDescending(int ncid, int dimid, long length, PN* list)
{
    for (PN* ap = list; ap; ap = ap->next) {
        if (ap->class_ != PNap) parseFailure(__LINE__, "Assertion failed: ap1->class == PNap");
        long from, To, stride;
        apBounds(ncid, dimid, ap, &from, &To, &stride);
        if (stride > 0) continue;
        if (To <= from && exceedsFixedDimension(ncid, dimid, length, (from - To) / -stride + 1))
            abortAt("apNormalize: Index outside the dimension", ap);
    }
}

// Rewrites the list in place (its first node stays first): afterwards no progression wraps
// around.
void apNormalize(int ncid, int dimid, PN* list)
{
    long length = dimension_length(ncid, dimid);
    unwrapProgressions(ncid, dimid, length, list);
    checkDescending(ncid, dimid, length, list);
}

// Joins ascending neighbours in place: 0:4 5:9 -> 0:9, 0 2 4 -> 0:4:2. Iterative, since a
// list of single indices may be long.
void apMerge(int ncid, int dimid, PN* list)
{
    if (list && list->class_ != PNap) parseFailure(__LINE__, "Assertion failed: ap1->class == PNap");
    PN* first = list;
    while (first && first->next) {
        PN* second = first->next;
        if (second->class_ != PNap) parseFailure(__LINE__, "Assertion failed: ap2->class == PNap");
        long from1, To1, s1, from2, To2, s2;
        apBounds(ncid, dimid, first, &from1, &To1, &s1);
        apBounds(ncid, dimid, second, &from2, &To2, &s2);
        if (To1 != from2) {
            // a single index continues a run with whatever step reaches its neighbour
            if (from1 == To1) s1 = from2 - To1;
            if (from2 == To2) s2 = from2 - To1;
        }
        if (s1 == s2 && s1 > 0 && from2 == To1 + s1) {
            first->To = newPNindex(nullptr, 0, To2);
            first->ival = s1;
            first->next = second->next;
            free(second);
            continue;
        }
        first = second;
    }
}

// Number of indices a PNdim selects (after normalisation); without a PNdim, the length.
long apCount(int ncid, int dimid, PN* dim)
{
    long length = dimension_length(ncid, dimid);
    if (!dim) return length;
    long total = 0;
    for (PN* ap = dim->sub; ap; ap = ap->next) {
        long from, To, stride;
        apBounds(ncid, dimid, ap, &from, &To, &stride);
        long members = (To - from) / stride + 1;
        // After normalisation only a bound beyond the dimension's end leaves a progression
        // without members (59:1 on a length of 10 wraps to 59:9): counting it would give a
        // negative size. A dimension of length 0 has none to give.
        if (members < (length > 0 ? 1 : 0) || exceedsFixedDimension(ncid, dimid, length, members))
            abortAt("apCount: Index outside the dimension", ap);
        if (__builtin_add_overflow(total, members, &total)) abortAt("apCount: Too many indices", dim);
    }
    return total;
}

std::vector<long> selected_indices(int ncid, const ncaDim* dim)
{
    std::vector<long> indices;
    if (!dim || !dim->dim || dim->dim->class_ != PNdim) return indices;
    for (PN* ap = dim->dim->sub; ap; ap = ap->next) {
        long from, To, stride;
        apBounds(ncid, dim->dimid, ap, &from, &To, &stride);
        for (long k = 0; k <= (To - from) / stride; ++k) indices.push_back(from + k * stride);
    }
    return indices;
}
