// get_var.cpp: reads one resolved section whole, as doubles in section order.
// The raw values come from one ncattget (attribute section) or one read_slab per slab of the
// plan; unpacking, the valid-range test and the unit conversion are element_conversion.h's.
// Failures follow the library rule; the file and buffers are released on every path.
#include "element_conversion.h"
#include "zellib.h"

#include <cstdlib>

static const char* const kModule = "get_var";

namespace {

// Reads the section's stored values into raw; false after a report.
bool readRaw(int ncid, const nca* section, void* raw)
{
    if (section->attname) {
        if (ncattget(ncid, section->varid, section->attname, raw) == -1) {
            report_error(__LINE__, kModule, "get_var: error calling ncattget");
            return false;
        }
        return true;
    }
    char* bytes = static_cast<char*>(raw);
    const long typeLength = nctypelen(section->type);
    for (const slab* s = section->slabs; s; s = s->next) {
        if (read_slab(ncid, section->varid, section->rank, s, typeLength, bytes + s->offset) != 0) {
            report_error(__LINE__, kModule, "get_var: error calling ncvargetg");
            return false;
        }
    }
    return true;
}

}  // namespace

// Returns section->size doubles (caller frees), or null after a report when NC_FATAL is clear.
double* get_var(nca* section, const char* unit)
{
    double slope, intercept;
    if (unitCoeffs(section->units, unit, &slope, &intercept) != 0) {
        report_error(__LINE__, kModule, "get_var: error in unit conversion using unitCoeffs");
        library_rule();
        return nullptr;
    }
    int ncid = ncopen(section->filename, NC_NOWRITE);
    if (ncid < 0) return nullptr;  // netCDF's own policy has reported it
    // A missing attribute has no type (0); its read below fails with netCDF's own diagnostic.
    long length = section->type ? nctypelen(section->type) : 1;
    if (length < 1) {
        ncclose(ncid);
        return nullptr;
    }
    const long count = section->size > 0 ? section->size : 1;
    void* raw = malloc(count * length);
    if (!raw) {
        report_error(__LINE__, kModule, "get_var: error calling malloc");
        ncclose(ncid);
        library_rule();
        return nullptr;
    }
    double* values = static_cast<double*>(malloc(count * sizeof(double)));
    if (!values) {
        report_error(__LINE__, kModule, "get_var: error calling malloc");
        free(raw);
        ncclose(ncid);
        library_rule();
        return nullptr;
    }
    if (!readRaw(ncid, section, raw)) {
        free(values);
        free(raw);
        ncclose(ncid);
        library_rule();
        return nullptr;
    }
    unpack_values(section->type, raw, section->size, values, section->valid_min,
                  section->valid_max, section->scale_factor, section->add_offset, slope,
                  intercept);
    ncclose(ncid);
    free(raw);
    return values;
}
