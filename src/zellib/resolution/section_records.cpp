// section_records.cpp: the makers of the resolved-section records `nca` and `ncaDim`.
// Both are zero-filled and live until the program exits; names are copied so that the
// records never point into argument words or library buffers.
#include "resolution/resolution.h"

#include <cstring>

static const char* const kModule = "nasParse";

// filename, varname and attname are copied (null stays null); every other pointer is kept.
nca* newNca(const char* filename, const char* varname, int varid, const char* attname,
            int rank, long size, nc_type type, char* units, char* long_name,
            double valid_min, double valid_max, double scale_factor, double add_offset,
            double missing_value, slab* slabs, ncaDim* dims, PN* nas)
{
    nca* section = static_cast<nca*>(calloc_or_exit(1, sizeof(nca), __LINE__, kModule));
    section->filename = copy_text(filename);
    section->varname = copy_text(varname);
    section->varid = varid;
    section->attname = copy_text(attname);
    section->rank = rank;
    section->size = size;
    section->type = type;
    section->units = units;
    section->long_name = long_name;
    section->valid_min = valid_min;
    section->valid_max = valid_max;
    section->scale_factor = scale_factor;
    section->add_offset = add_offset;
    section->missing_value = missing_value;
    section->nas = nas;
    section->slabs = slabs;
    section->dims = dims;
    return section;
}

// name is copied; coord_nca is kept only for coord 2 (another variable is the coordinate).
ncaDim* newNcaDim(const char* name, int dimid, long count, int vardim, PN* dim, int coord,
                  nca* coord_nca)
{
    ncaDim* record = static_cast<ncaDim*>(calloc_or_exit(1, sizeof(ncaDim), __LINE__, kModule));
    record->name = copy_text(name);
    record->dimid = dimid;
    record->count = count;
    record->vardim = vardim;
    record->dim = dim;
    record->coord = coord;
    if (coord == 2) record->coord_nca = coord_nca;
    return record;
}
