// slab_plan.cpp: the read plan of a variable section, a list of hyperslabs in section order.
// Each slab is one library read whose raw and converted values fit in maxBufferBytes where
// possible; its index map puts the values in section order, which may transpose the variable.
#include "access/netcdf_types.h"
#include "resolution/resolution.h"
#include "zel_config.h"

#include <climits>

static const char* const kModule = "nasParse";

long maxBufferBytes = 524288;

// The bytes of one element of the variable, of any type (nctypelen knows no user-defined
// one); its rank goes to *rank.
static long elementLength(int ncid, int varid, int* rank)
{
    nc_type type = NC_NAT;
    ncvarinq(ncid, varid, nullptr, &type, rank, nullptr, nullptr);
    return type_length(type, ncid);
}

static int sign(long x) { return (x > 0) - (x < 0); }

static long progressionLength(long from, long To, long step) { return (To - from) / step + 1; }

static void checkDim(const PN* dim, int rank)
{
    if (!dim || dim->class_ != PNdim) parseFailure(__LINE__, "Assertion failed: dim->class == PNdim");
    if (dim->ival < 0) parseFailure(__LINE__, "Assertion failed: d >= 0");
    if (dim->ival >= rank) parseFailure(__LINE__, "Assertion failed: d < rank");
}

// Bytes one index step along dim needs: raw plus converted element, times the extent of every
// later section dimension. A later dimension of several progressions cannot be part of one
// contiguous run, so it makes the step 0 (outer dimensions then go one index per slab).
long slabStepBytes(PN* dim, int ncid, int varid, const int* dimids)
{
    if (!dim || dim->class_ != PNdim) parseFailure(__LINE__, "Assertion failed: dim->class == PNdim");
    int rank = 0;
    long e = elementLength(ncid, varid, &rank) + 8;
    for (PN* later = dim->next; later; later = later->next) {
        checkDim(later, rank);
        PN* ap = later->sub;
        if (!ap || ap->class_ != PNap) parseFailure(__LINE__, "Assertion failed: ap->class == PNap");
        if (ap->next) {
            e = 0;
            continue;
        }
        long from, To, step;
        apBounds(ncid, dimids[later->ival], ap, &from, &To, &step);
        // A step beyond any buffer is as good as an infinite one.
        if (__builtin_mul_overflow(e, progressionLength(from, To, step), &e)) e = LONG_MAX;
    }
    return e;
}

// Links a new slab after last (none: it starts a list), copying the vectors and laying its
// values out in section order: imap[d] is the distance between neighbours of dimension d.
// A negative stride[d] reads downwards from start[d]: the slab reads the same indices
// upwards and its negative imap[d] puts them back in descending order.
static slab* appendSlab(slab* last, int rank, long elementBytes, const int* newdn,
                        const long* start, const long* count, const long* stride)
{
    if (rank > MAX_NC_DIMS) parseFailure(__LINE__, "Assertion failed: rank <= MAX_NC_DIMS");
    slab* s = static_cast<slab*>(calloc_or_exit(1, sizeof(slab), __LINE__, kModule));
    if (last && __builtin_add_overflow(last->offset, last->nbytes, &s->offset))
        parseFailure(__LINE__, "newSlab: Section too large");
    int inv[MAX_NC_DIMS];
    for (int k = 0; k < rank; ++k) inv[k] = -1;
    for (int i = 0; i < rank; ++i) {
        if (newdn[i] < 0) parseFailure(__LINE__, "Assertion failed: newdn[d] >= 0");
        if (newdn[i] >= rank) parseFailure(__LINE__, "Assertion failed: newdn[d] < rank");
        inv[newdn[i]] = i;
    }
    if (rank > 0) {
        long* vectors = static_cast<long*>(calloc_or_exit(4 * rank, sizeof(long), __LINE__, kModule));
        s->start = vectors;
        s->count = vectors + rank;
        s->stride = vectors + 2 * rank;
        s->imap = vectors + 3 * rank;
        for (int d = 0; d < rank; ++d) {
            s->start[d] = start[d];
            s->count[d] = count[d];
            s->stride[d] = stride[d];
            if (stride[d] < 0) {
                s->start[d] += (count[d] - 1) * stride[d];
                s->stride[d] = -stride[d];
            }
        }
    }
    long m = elementBytes;
    for (int k = rank - 1; k >= 0; --k) {
        int d = inv[k];
        if (d < 0) parseFailure(__LINE__, "Assertion failed: newdn is a permutation");
        s->imap[d] = stride[d] < 0 && count[d] > 1 ? -m : m;
        if (__builtin_mul_overflow(m, s->count[d], &m)) parseFailure(__LINE__, "newSlab: Section too large");
    }
    s->nbytes = m;
    if (last) last->next = s;
    return s;
}

static slab* lastSlab(slab* list)
{
    while (list && list->next) list = list->next;
    return list;
}

// Appends one slab read with these vectors (indexed by variable dimension d); newdn[d] is
// the section position of d. Returns the list (the new slab when list was empty).
slab* newSlab(slab* list, int ncid, int varid, int rank, const int* newdn, const long* start,
              const long* count, const long* stride)
{
    int variableRank = 0;
    long elementBytes = elementLength(ncid, varid, &variableRank);
    slab* added = appendSlab(lastSlab(list), rank, elementBytes, newdn, start, count, stride);
    return list ? list : added;
}

// One planning run; the tail is kept so that appending stays cheap for plans of one slab
// per index (a descending subscript gives one progression per index).
struct SlabPlan {
    int ncid, varid, rank;
    const int* dimids;
    const int* newdn;
    long elementBytes;
    long *start, *count, *stride;
    slab* head;
    slab* tail;
};

// Chunk length along dims: the whole progression of n indices when everything inside it
// fits the buffer that many times, else as many indices as fit, at least one.
static long chunkLength(long n, long perBuffer)
{
    long g = n < perBuffer ? n : perBuffer;
    return g < 1 ? 1 : g;
}

static long bufferQuotient(PN* dims, const SlabPlan& plan)
{
    long e = slabStepBytes(dims, plan.ncid, plan.varid, plan.dimids);
    return e > 0 ? maxBufferBytes / e : 1;
}

// How many slabs the dimensions from dims on will make, saturated at kMaxPieces.
static long slabCount(PN* dims, const SlabPlan& plan)
{
    if (!dims) return 1;
    checkDim(dims, plan.rank);
    long perBuffer = bufferQuotient(dims, plan);
    long chunks = 0;
    for (PN* ap = dims->sub; ap; ap = ap->next) {
        long from, To, step;
        apBounds(plan.ncid, plan.dimids[dims->ival], ap, &from, &To, &step);
        if (step == 0) parseFailure(__LINE__, "Assertion failed: step != 0");
        long n = progressionLength(from, To, step);
        chunks += n >= 1 ? (n - 1) / chunkLength(n, perBuffer) + 1 : 1;
        if (chunks >= kMaxPieces) return kMaxPieces;
    }
    if (chunks == 0) return 0;
    long inner = slabCount(dims->next, plan);
    return inner > (kMaxPieces - 1) / chunks ? kMaxPieces : chunks * inner;
}

static void planFrom(PN* dims, SlabPlan& plan)
{
    if (!dims) {
        plan.tail = appendSlab(plan.tail, plan.rank, plan.elementBytes, plan.newdn, plan.start,
                               plan.count, plan.stride);
        if (!plan.head) plan.head = plan.tail;
        return;
    }
    checkDim(dims, plan.rank);
    long d = dims->ival;
    long perBuffer = bufferQuotient(dims, plan);
    for (PN* ap = dims->sub; ap; ap = ap->next) {
        long from, To, step;
        apBounds(plan.ncid, plan.dimids[d], ap, &from, &To, &step);
        if (step == 0) parseFailure(__LINE__, "Assertion failed: step != 0");
        long g = chunkLength(progressionLength(from, To, step), perBuffer);
        plan.stride[d] = g == 1 ? 1 : step;  // a descending chunk is reversed by its slab
        long& at = plan.start[d];
        for (at = from; sign(at - from) * sign(To - at) >= 0; at += g * step) {
            long remaining = progressionLength(at, To, step);
            plan.count[d] = g < remaining ? g : remaining;
            planFrom(dims->next, plan);
        }
    }
}

// Appends the slabs of the section dimensions from dims on (outermost first) to list.
// start, count and stride are indexed by variable dimension and serve as working storage.
slab* planSlabs(slab* list, PN* dims, int ncid, int varid, int rank, const int* dimids,
                const int* newdn, long* start, long* count, long* stride)
{
    int variableRank = 0;
    long elementBytes = elementLength(ncid, varid, &variableRank);
    SlabPlan plan{ncid, varid, rank, dimids, newdn, elementBytes, start, count, stride,
                  list, lastSlab(list)};
    if (slabCount(dims, plan) >= kMaxPieces) parseFailure(__LINE__, "planSlabs: Too many slabs");
    planFrom(dims, plan);
    return plan.head;
}
