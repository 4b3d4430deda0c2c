// put_var.cpp: writes doubles into one resolved section, the inverse of get_var. put_var
// pulls the values of a variable section, converts them into its external type and writes
// them one slab at a time; put_var_pack converts a whole section into a buffer before any
// file is opened, for writers that check every section first, and put_var_write writes it.
// A missing value that cannot be stored fails the write with the file untouched; values that
// do not fit are stored as missing and counted, and the write says how many. Afterwards the
// variable gets "units" when it had none, and the history line is appended. Strings are
// written from texts, with no conversion (put_strings_pack).
#include "access/element_conversion.h"
#include "access/group_navigation.h"
#include "access/nca_io.h"
#include "access/netcdf_types.h"
#include "access/open_files.h"
#include "access/put_history.h"
#include "access/section_conventions.h"
#include "core/progress_meter.h"
#include "zel_config.h"
#include "zellib.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static const char* const kModule = "put_var";

// Attribute values: the external type alone, with no unit, packing or range.
static int pack_attribute(const double* values, const nca* s, long length, unsigned char* out)
{
    for (long i = 0; i < s->size; i++, out += length)
        if (d2nc(s->type, values[i], out) != 0)
            return fail(__LINE__, kModule, "put_var: error calling d2nc", -1);
    return 0;
}

// Whether every slab of variable section s stays inside the fixed dimensions of its file
// (the record dimension grows with the write). The library would refuse such a slab only
// when its turn came, after the slabs before it had been written.
static bool slabs_inside(const nca* s)
{
    QuietCalls quiet;
    const int file = open_for_reading(s->filename);
    if (file == -1) return true;  // the write's own open reports it
    const int ncid = group_id(file, s);
    if (ncid == -1) return true;
    int rank = 0, recordDimension = -1, dimids[MAX_NC_DIMS];
    long lengths[MAX_NC_DIMS];
    bool inside = ncinquire(ncid, nullptr, nullptr, nullptr, &recordDimension) != -1 &&
                  ncvarinq(ncid, s->varid, nullptr, nullptr, &rank, nullptr, nullptr) != -1 &&
                  rank <= MAX_NC_DIMS &&
                  ncvarinq(ncid, s->varid, nullptr, nullptr, nullptr, dimids, nullptr) != -1;
    for (int d = 0; inside && d < rank; ++d)
        inside = (lengths[d] = dimension_length(ncid, dimids[d])) >= 0;
    for (const slab* p = s->slabs; inside && p; p = p->next) {
        for (int d = 0; d < rank; ++d) {
            if (p->count[d] <= 0) continue;
            const long last = p->start[d] + (p->count[d] - 1) * p->stride[d];
            if (p->start[d] < 0 || last < 0 || (dimids[d] != recordDimension && last >= lengths[d]))
                inside = false;
        }
    }
    return inside;
}

// Whether the number c, stored with rounding, reads back as missing under the section's own
// read rule: equal to its fill or a missing value, or outside what it reads as valid. Only
// where a double tells stored numbers apart (up to 2^53): the default fills of int64 and
// uint64 lie beyond, and a neighbour of theirs that a writer stores is no fill.
static bool readsMissing(double c, StoredRounding rounding, const ReadRule& reads)
{
    const double stored = rounding == StoredRounding::Integer ? std::floor(c + 0.5)
                          : rounding == StoredRounding::Float ? static_cast<float>(c)
                                                              : c;
    if (rounding == StoredRounding::Integer && std::fabs(stored) > 0x1p53) return false;
    return zelconv::unpack_value<kMaxMissingValues>(stored, reads) == MISSING;
}

// Variable values: unit conversion, packing, clamping into the valid range, external type;
// n values into n elements at out, each stored by store (d2nc's rule of the section's type).
// A value that cannot be stored becomes the missing element and is counted in packed. An
// infinite or NaN packed value (a scale_factor of 0, a value beyond the double range) stands
// for no stored number: clamping would turn it into the end of the valid range, a silent
// wrong number, so it is missing too.
template <class Store>
static int pack_values(const double* values, long n, const PackingRule& p, Store store,
                       unsigned char* out, PackedSection* packed)
{
    // Locals, since a store through out may alias any field of p.
    const long length = p.length;
    const double slope = p.slope, intercept = p.intercept, offset = p.offset, scale = p.scale;
    const double lo = p.lo, hi = p.hi;
    const StoredRounding rounding = p.rounding;
    const ReadRule reads = p.reads;
    for (long i = 0; i < n; i++, out += length) {
        const double v = values[i];
        if (v != MISSING) {
            const double e = ((slope * v + intercept) - offset) / scale;
            const bool finite = std::isfinite(e);
            const double c = e < lo ? lo : (e > hi ? hi : e);
            if (finite && store(c, out) == 0) {
                if (!readsMissing(c, rounding, reads)) continue;
                ++packed->marked;
            } else {
                ++(finite ? packed->outside : packed->unrepresentable);
            }
        }
        if (!p.missing.ok)
            return fail(__LINE__, kModule, "put_var: Missing value which cannot be represented", -1);
        memcpy(out, p.missing.bytes, length);
    }
    return 0;
}

// pack_values with the type switch outside the loop; a type that holds no numbers (refused
// before any packing) goes through d2nc, which reports it.
static int pack_variable(const double* values, long n, const PackingRule& p, unsigned char* out,
                         PackedSection* packed)
{
    return zelconv::with_store_rule(
        p.type, [&](auto store) { return pack_values(values, n, p, store, out, packed); },
        [&] {
            const nc_type type = p.type;
            auto store = [type](double value, void* element) { return d2nc(type, value, element); };
            return pack_values(values, n, p, store, out, packed);
        });
}

// Why the file of attribute section s cannot hold its type (a netCDF-4 type in a classic
// file), or "" when it can or cannot be opened, which the write then reports.
static std::string attribute_file_refusal(const nca* s)
{
    if (!is_netcdf4_type(s->type)) return "";
    QuietCalls quiet;
    const int file = ncopen(run_path(s->filename).c_str(), NC_NOWRITE);
    if (file == -1) return "";
    const std::string refusal = classic_file_refusal(file, s->filename, s->type);
    ncclose(file);
    return refusal;
}

// The checks of a section before anything is converted: a file to write to, values of the
// kind given (strings, else numbers), a type the file holds and slabs inside its fixed
// dimensions. Returns 0, or reports (module put_var) and returns -1 under the library rule.
static int check_section(const nca* section, bool strings)
{
    // The standard-output section has no file; netCDF would be handed a null path.
    if (!section->filename) return fail(__LINE__, kModule, "put_var: section names no file", -1);
    std::string refusal = strings ? string_refusal(section) : value_refusal(section);
    if (refusal.empty() && section->attname) refusal = attribute_file_refusal(section);
    if (!refusal.empty()) return fail(__LINE__, kModule, ("put_var: " + refusal).c_str(), -1);
    if (!section->attname && !slabs_inside(section))
        return fail(__LINE__, kModule, "put_var: Index outside the dimension", -1);
    return 0;
}

// A buffer of max(size, 1) elements of the section's type, or null after a report.
static unsigned char* new_buffer(const nca* section, long length)
{
    const long count = section->size > 0 ? section->size : 1;
    auto* bytes = static_cast<unsigned char*>(malloc(count * length));
    if (!bytes)
        return fail<unsigned char*>(__LINE__, kModule, "put_var: error calling malloc", nullptr);
    return bytes;
}

int put_var_pack(const double* values, nca* section, const char* unit, PackedSection* packed)
{
    if (check_section(section, false) != 0) return -1;
    double slope = 1.0, intercept = 0.0;
    if (to_section_units(section, unit, &slope, &intercept) != 0)
        return fail(__LINE__, kModule, "put_var: error in unit conversion using unitCoeffs", -1);

    const long length = type_length(section->type);
    unsigned char* bytes = new_buffer(section, length);
    if (!bytes) return -1;
    *packed = {section, bytes, 0, 0};
    const int status = section->attname
                           ? pack_attribute(values, section, length, bytes)
                           : pack_variable(values, section->size,
                                           packing_rule(section, slope, intercept), bytes, packed);
    if (status != 0) {
        free(bytes);
        packed->bytes = nullptr;
        return -1;
    }
    return 0;
}

int put_strings_pack(const char* const* texts, nca* section, PackedSection* packed)
{
    if (check_section(section, true) != 0) return -1;
    unsigned char* bytes = new_buffer(section, sizeof(const char*));
    if (!bytes) return -1;
    if (section->size > 0)
        std::memcpy(bytes, texts, static_cast<size_t>(section->size) * sizeof(const char*));
    *packed = {section, bytes, 0, 0};
    return 0;
}

void keep_store_attributes(int ncid)
{
    int format = 0, mode = 0;
    if (nc_inq_format_extended(ncid, &format, &mode) != NC_NOERR || format != NC_FORMATX_NCZARR)
        return;
    int count = 0, natts = 0;
    nc_inq_natts(ncid, &natts);
    nc_inq_varids(ncid, &count, nullptr);
    std::vector<int> ids(static_cast<size_t>(count));
    nc_inq_varids(ncid, &count, ids.data());
    for (const int varid : ids) nc_inq_varnatts(ncid, varid, &natts);
    nc_inq_grps(ncid, &count, nullptr);
    ids.resize(static_cast<size_t>(count));
    nc_inq_grps(ncid, &count, ids.data());
    for (const int group : ids) keep_store_attributes(group);
}

// The file of one write: closed on success; on a failure abandoned, so that an attribute
// left half-defined in define mode never reaches the header. group() is the section's group.
class WriteFile {
public:
    explicit WriteFile(const nca* s) : staged_(is_staged(s->filename))
    {
        release_file(s->filename);  // never open twice; a later reader opens it anew
        id_ = ncopen(run_path(s->filename).c_str(), NC_WRITE);
        group_ = id_ == -1 ? -1 : group_id(id_, s);
    }
    ~WriteFile()
    {
        if (id_ == -1) return;
        QuietCalls quiet;
        ncabort(id_);
    }
    WriteFile(const WriteFile&) = delete;
    WriteFile& operator=(const WriteFile&) = delete;
    int id() const { return id_; }
    int group() const { return group_; }
    void close()
    {
        keep_store_attributes(id_);
        if (staged_) {
            // The run's own copy: a header that grew keeps room after it (in place it fits).
            QuietCalls quiet;
            end_define_with_room(id_);
        }
        ncclose(id_);
        id_ = -1;
    }

private:
    bool staged_;
    int id_ = -1;
    int group_ = -1;
};

// Writes an attribute whole, or deletes it when it holds nothing (no values, or a text
// whose first byte is the terminating zero).
static int write_attribute(int ncid, const nca* s, const unsigned char* bytes)
{
    if (s->size == 0 || (s->type == NC_CHAR && bytes[0] == 0)) {
        {
            QuietCalls quiet;
            ncredef(ncid);
        }
        if (ncattdel(ncid, s->varid, s->attname) == -1)
            return fail(__LINE__, kModule, "put_var: error calling ncattdel", -1);
        return 0;
    }
    int written;
    {
        QuietCalls quiet;
        written = ncattput(ncid, s->varid, s->attname, s->type, (int)s->size, bytes);
    }
    if (written == -1) {
        ncredef(ncid);
        if (ncattput(ncid, s->varid, s->attname, s->type, (int)s->size, bytes) == -1)
            return fail(__LINE__, kModule, "put_var: error calling ncattput", -1);
    }
    return 0;
}

// Writes one slab of variable section s from bytes, the slab's own elements.
static int write_variable_slab(int ncid, const nca* s, const slab* p, const unsigned char* bytes)
{
    if (write_slab(ncid, s->varid, s->rank, p, type_length(s->type, ncid), bytes) != 0)
        return fail(__LINE__, kModule, "put_var: error calling ncvarputg", -1);
    return 0;
}

static void enter_data_mode(int ncid)
{
    QuietCalls quiet;  // normally in data mode already
    ncendef(ncid);
}

static int write_variable(int ncid, const nca* s, const unsigned char* bytes)
{
    enter_data_mode(ncid);
    const long length = type_length(s->type, ncid);
    for (const slab* p = s->slabs; p; p = p->next) {
        if (write_variable_slab(ncid, s, p, bytes + p->offset) != 0) return -1;
        if (length > 0) progress_advance(p->nbytes / length);
    }
    return 0;
}

// Whether the variable behind s already has "units". An attribute section's record never
// carries them, so the file is asked: taking the values' unit there would relabel the
// variable's data without converting it.
static bool has_units(int ncid, const nca* s)
{
    if (!s->attname) return s->conventions.units != nullptr;
    QuietCalls quiet;
    nc_type type;
    int length;
    return ncattinq(ncid, s->varid, "units", &type, &length) != -1;
}

// "1 value", "2 values", ...
static std::string value_count(long n)
{
    return std::to_string(n) + (n == 1 ? " value" : " values");
}

// Says once per section how many values did not fit and were stored as missing, and why.
static void warn_stored_missing(const PackedSection& packed)
{
    const nca* s = packed.section;
    const std::string of = " of " + std::string(s->varname);
    const std::string packing = packing_text(s->conventions);
    if (packed.outside > 0)
        report_warning(value_count(packed.outside) + of + " outside the range of " +
                       type_name(s->type) + (packing.empty() ? "" : " packed" + packing) +
                       " stored as missing");
    if (packed.unrepresentable > 0)
        report_warning(value_count(packed.unrepresentable) + of + " not finite" +
                       (packing.empty() ? "" : " when packed" + packing) + " stored as missing");
    if (packed.marked > 0)
        report_warning(value_count(packed.marked) + of + " equal to its missing value" +
                       (packing.empty() ? "" : " when packed" + packing) + " stored as missing");
}

// The end of a write whose values are in: "units" when the variable has none, the history
// line, the file closed, and the warning of the values stored as missing.
static int finish_write(WriteFile& file, const nca* s, int history, char** argv,
                        const char* unit, const PackedSection& packed)
{
    if (unit && !has_units(file.group(), s)) put_str_att(file.group(), s->varid, "units", unit);
    put_history(history, argv, file.id());
    file.close();
    warn_stored_missing(packed);
    return 0;
}

int put_var_write(PackedSection* packed, int history, char** argv, const char* unit)
{
    const nca* s = packed->section;
    unsigned char* bytes = packed->bytes;
    packed->bytes = nullptr;

    WriteFile file(s);
    int status = -1;
    if (file.group() != -1)
        status = s->attname ? write_attribute(file.group(), s, bytes)
                            : write_variable(file.group(), s, bytes);
    free(bytes);
    if (status != 0) return -1;
    return finish_write(file, s, history, argv, unit, *packed);
}

// One slab's values at a time: room for the largest slab of a section, as doubles and as
// stored elements.
struct SlabBuffers {
    std::vector<double> values;
    std::vector<unsigned char> bytes;
    SlabBuffers(const nca* s, long length)
    {
        long most = 1;
        for (const slab* p = s->slabs; p; p = p->next) most = std::max(most, p->nbytes / length);
        values.resize(static_cast<size_t>(most));
        bytes.resize(static_cast<size_t>(most * length));
    }
};

// Pulls the section's values slab by slab and packs each one into buffers; writes it into
// group ncid when that is given (>= 0), else only converts, to find a failure before the
// file is touched. Returns 0, or -1 after a report under the library rule.
static int pack_slabs(const nca* s, const SectionValues& values, const PackingRule& packing,
                      SlabBuffers& buffers, int ncid, PackedSection* packed)
{
    for (const slab* p = s->slabs; p; p = p->next) {
        const long n = p->nbytes / packing.length;
        values(p->offset / packing.length, n, buffers.values.data());
        if (pack_variable(buffers.values.data(), n, packing, buffers.bytes.data(), packed) != 0)
            return -1;
        if (ncid >= 0 && write_variable_slab(ncid, s, p, buffers.bytes.data()) != 0) return -1;
    }
    return 0;
}

// An attribute section, whose values are written at once anyway: pulled whole.
static int put_attribute(const SectionValues& values, nca* section, int history, char** argv,
                         const char* unit)
{
    std::vector<double> all(static_cast<size_t>(std::max(section->size, 1L)));
    values(0, section->size, all.data());
    PackedSection packed;
    if (put_var_pack(all.data(), section, unit, &packed) != 0) return -1;
    return put_var_write(&packed, history, argv, unit);
}

int put_var(const SectionValues& values, nca* section, int history, char** argv,
            const char* unit)
{
    if (section->attname) return put_attribute(values, section, history, argv, unit);
    if (check_section(section, false) != 0) return -1;
    double slope = 1.0, intercept = 0.0;
    if (to_section_units(section, unit, &slope, &intercept) != 0)
        return fail(__LINE__, kModule, "put_var: error in unit conversion using unitCoeffs", -1);
    const PackingRule packing = packing_rule(section, slope, intercept);
    SlabBuffers buffers(section, packing.length);
    PackedSection packed{section, nullptr, 0, 0};
    // Without a missing element any value that needs one fails the write: a first pass
    // finds it, so that the file stays untouched.
    if (!packing.missing.ok && pack_slabs(section, values, packing, buffers, -1, &packed) != 0)
        return -1;
    WriteFile file(section);
    if (file.group() == -1) return -1;
    enter_data_mode(file.group());
    if (pack_slabs(section, values, packing, buffers, file.group(), &packed) != 0) return -1;
    return finish_write(file, section, history, argv, unit, packed);
}

// Writes text as an NC_CHAR attribute of its length plus one, in data mode when it fits,
// else through define mode; a failure there is left to netCDF's policy.
void put_str_att(int ncid, int varid, const char* name, const char* text)
{
    const int length = (int)strlen(text) + 1;  // the terminating zero is stored too
    int written;
    {
        QuietCalls quiet;
        written = ncattput(ncid, varid, name, NC_CHAR, length, text);
    }
    if (written == -1) {
        ncredef(ncid);
        ncattput(ncid, varid, name, NC_CHAR, length, text);
    }
}
