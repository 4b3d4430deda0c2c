// group_navigation.cpp: finding one's way through the groups of a netCDF-4 file: a group's
// full path and back from it to the group's id, a coordinate variable looked up through a
// group's ancestors, and a dimension's full length, which the version-2 interface cannot
// give. A classic file is its own root group throughout.
#include "access/group_navigation.h"

char* group_path(int ncid)
{
    size_t length = 0;
    if (nc_inq_grpname_full(ncid, &length, nullptr) != NC_NOERR || length <= 1) return nullptr;
    char* path = static_cast<char*>(calloc_or_exit(length + 1, 1, __LINE__, "nasParse"));
    nc_inq_grpname_full(ncid, &length, path);
    return path;
}

int group_id(int ncid, const nca* section)
{
    if (!section->group) return ncid;
    int group;
    return nc_inq_grp_full_ncid(ncid, section->group, &group) == NC_NOERR ? group : -1;
}

int coordinateVariableOf(int ncid, const char* dimname, int* group)
{
    for (int g = ncid;;) {
        int varid;
        if (nc_inq_varid(g, dimname, &varid) == NC_NOERR) {
            *group = g;
            return varid;
        }
        if (nc_inq_grp_parent(g, &g) != NC_NOERR) return -1;
    }
}

long dimension_length(int ncid, int dimid)
{
    size_t length = 0;
    return nc_inq_dimlen(ncid, dimid, &length) == NC_NOERR ? static_cast<long>(length) : -1;
}
