// section_records.cpp: the makers of the resolved-section records `nca` and `ncaDim`.
// A section record is filled by name from its fields, a dimension record is zero-filled;
// both live until the program exits, and names are copied so that the records never point
// into argument words or library buffers.
#include "resolution/resolution.h"

#include <cstring>
#include <new>

static const char* const kModule = "nasParse";

// filename, varname and attname are copied (null stays null); every other pointer is kept.
nca* newNca(const nca& fields)
{
    void* storage = calloc_or_exit(1, sizeof(nca), __LINE__, kModule);
    nca* section = new (storage) nca(fields);
    section->filename = copy_text(fields.filename);
    section->varname = copy_text(fields.varname);
    section->attname = copy_text(fields.attname);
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
