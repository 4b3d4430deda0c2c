// in_place_writes.cpp: whether a run's writes into an existing file may be made in the file
// itself. They may when nothing in the file moves: values into existing elements of a
// classic, 64-bit-offset or CDF-5 file (no new record), whose header changes (the history
// line, "units", attributes) fit in the room its header leaves before the first variable's
// data, so that netCDF rewrites the header where it is. Anything else (a new record, a header
// that outgrows its room, any write into a netCDF-4 file, whose HDF5 metadata and chunks move
// on every write) is made on a copy (stage_copy).
#include "access/classic_header.h"
#include "access/group_navigation.h"
#include "access/netcdf_types.h"
#include "access/put_history.h"
#include "zel_config.h"
#include "zellib.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

long padded(long bytes)
{
    return (bytes + 3) / 4 * 4;
}

// The bytes an attribute of nelems values of type takes in the header: its name, type,
// count and padded values, the counts 8 bytes wide in CDF-5.
long encodedAttribute(const char* name, nc_type type, long nelems, bool cdf5)
{
    if (nelems < 0) return 0;
    const long count = cdf5 ? 8 : 4;
    return count + padded(static_cast<long>(std::strlen(name))) + 4 + count +
           padded(nelems * type_length(type));
}

// How many bytes the header grows by when attribute name of variable varid (in file ncid)
// comes to hold nelems values of type (a negative nelems: it is deleted).
long attributeGrowth(int ncid, int varid, const char* name, nc_type type, long nelems, bool cdf5)
{
    nc_type oldType = NC_CHAR;
    size_t oldLength = 0;
    const bool exists = nc_inq_att(ncid, varid, name, &oldType, &oldLength) == NC_NOERR;
    const long before =
        exists ? encodedAttribute(name, oldType, static_cast<long>(oldLength), cdf5) : 0;
    return encodedAttribute(name, type, nelems, cdf5) - before;
}

// Whether a slab of variable section s reaches beyond the records the file holds.
bool addsRecords(int ncid, const nca* s)
{
    int unlimited = -1, rank = 0, dimids[MAX_NC_DIMS];
    if (nc_inq_unlimdim(ncid, &unlimited) != NC_NOERR || unlimited < 0) return false;
    if (nc_inq_varndims(ncid, s->varid, &rank) != NC_NOERR || rank < 1 || rank > MAX_NC_DIMS ||
        nc_inq_vardimid(ncid, s->varid, dimids) != NC_NOERR || dimids[0] != unlimited)
        return false;
    const long records = dimension_length(ncid, unlimited);
    for (const slab* p = s->slabs; p; p = p->next)
        if (p->count[0] > 0 && p->start[0] + (p->count[0] - 1) * p->stride[0] >= records)
            return true;
    return false;
}

// How many bytes the header grows by (or shrinks, below 0) with the sections' writes.
long headerGrowth(int ncid, const std::vector<const nca*>& sections, const WriteChanges& changes,
                  bool cdf5)
{
    long growth = 0;
    std::set<int> unitsAdded;
    for (const nca* s : sections) {
        if (s->attname) {
            const bool empty = s->size == 0;  // an attribute written empty is deleted
            growth += attributeGrowth(ncid, s->varid, s->attname, s->type, empty ? -1 : s->size,
                                      cdf5);
            continue;
        }
        if (changes.unit && !s->conventions.units && unitsAdded.insert(s->varid).second)
            growth += attributeGrowth(ncid, s->varid, "units", NC_CHAR,
                                      static_cast<long>(std::strlen(changes.unit)) + 1, cdf5);
    }
    if (changes.history != 0)
        growth += attributeGrowth(ncid, NC_GLOBAL, "history", NC_CHAR,
                                  history_length_after(changes.history, changes.argv, ncid), cdf5);
    return growth;
}

}  // namespace

bool writes_fit_in_place(const char* path, const std::vector<const nca*>& sections,
                         const WriteChanges& changes)
{
    zelclassic::ClassicHeader header;
    if (!zelclassic::read_classic_header(path, header)) return false;
    QuietCalls quiet;
    int ncid = -1;
    if (nc_open(path, NC_NOWRITE, &ncid) != NC_NOERR) return false;
    bool fits = true;
    for (const nca* s : sections)
        if (!s->attname && addsRecords(ncid, s)) fits = false;
    const long growth = fits ? headerGrowth(ncid, sections, changes, header.version == 5) : 0;
    nc_close(ncid);
    return fits && (header.freeBytes() < 0 || growth <= header.freeBytes());
}
