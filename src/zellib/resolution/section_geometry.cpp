// section_geometry.cpp: a section dimension's selection as one arithmetic progression, for
// readers that place values by index arithmetic instead of following the slab plan.
#include "resolution/section_geometry.h"

#include "resolution/resolution.h"

namespace {

// The progression built so far: n indices from first, step apart; last is the final one.
struct Progression {
    long first = 0, step = 0, last = 0, n = 0;

    // Appends the indices from, from + stride, ... (count of them); false when they do not
    // continue the progression.
    bool extend(long from, long stride, long count)
    {
        if (count < 1) return true;
        if (n == 0) {
            first = last = from;
            n = 1;
            from += stride;
            --count;
            if (count == 0) return true;
        }
        const long gap = from - last;
        if (step == 0) step = gap;
        if (gap != step || step == 0 || (count > 1 && stride != step)) return false;
        last = from + (count - 1) * stride;
        n += count;
        return true;
    }
};

}  // namespace

bool dimensionProgression(int ncid, const ncaDim* dim, long* first, long* step)
{
    if (!dim->dim || dim->dim->class_ != PNdim || dim->vardim < 0) return false;
    Progression p;
    for (PN* ap = dim->dim->sub; ap; ap = ap->next) {
        if (ap->class_ != PNap) return false;
        long from, To, stride;
        apBounds(ncid, dim->dimid, ap, &from, &To, &stride);
        if (!p.extend(from, stride, (To - from) / stride + 1)) return false;
    }
    if (p.n != dim->count || p.n < 1) return false;
    *first = p.first;
    *step = p.step == 0 ? 1 : p.step;
    return true;
}
