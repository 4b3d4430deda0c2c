// section_conventions.cpp: a section's conventions and the rules built from them. Reads the
// record once, when the section is resolved; builds from it the reader's rule (what a stored
// value reads as) and the writer's (packing and clamping); and decides which conventions a
// variable created for results keeps. The single attributes are looked up by
// attribute_conventions.cpp; the per-value loops live with the readers and writers.
#include "access/section_conventions.h"

#include "access/attribute_conventions.h"
#include "access/element_conversion.h"
#include "access/netcdf_types.h"
#include "access/type_dispatch.h"
#include "access/unitLib.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <type_traits>

using namespace zelconv;

namespace {

// The largest value the standard-output section holds as valid: four units in the last
// place below the missing marker, so that the marker itself is always invalid.
constexpr double kStdoutValidMax = 1.797693134862315e+308;

// The C_format of variable varid, with the warning a printer gives for one that is no text.
void readCFormat(int ncid, int varid, SectionConventions* c)
{
    std::string ignored;
    c->C_format = text_attribute(ncid, varid, "C_format", &ignored);
    if (!ignored.empty()) c->C_format_warning = copy_text(ignored.c_str());
}

}  // namespace

// Failures of the missing-value and range lookups are theirs to report. A variable of a type
// without numbers (strings, compound and other user-defined types) has no numeric
// conventions: its resolution needs none of them, and only its readers and writers refuse it.
SectionConventions variable_conventions(int ncid, int varid, const char* varname, nc_type type)
{
    SectionConventions c;
    if (is_number_type(type)) {
        get_scalar_att(ncid, varid, "add_offset", &c.add_offset);
        get_scalar_att(ncid, varid, "scale_factor", &c.scale_factor);
        get_missing_value(ncid, varid, &c.missing_value);
        c.missing_count = get_missing_values(ncid, varid, c.missing_values);
        get_valid_range(ncid, varid, &c.valid_min, &c.valid_max);
    }
    c.long_name = get_str_att(ncid, varid, "long_name");
    if (!c.long_name) c.long_name = copy_text(varname);
    c.units = get_str_att(ncid, varid, "units");
    c.calendar = get_str_att(ncid, varid, "calendar");
    readCFormat(ncid, varid, &c);
    return c;
}

SectionConventions attribute_section_conventions(int ncid, int varid, char* attname)
{
    SectionConventions c;
    c.long_name = attname;
    readCFormat(ncid, varid, &c);
    return c;
}

SectionConventions stdout_conventions()
{
    SectionConventions c;
    c.valid_max = kStdoutValidMax;
    c.missing_value = DBL_MAX;
    return c;
}

const char* section_C_format(const nca* section)
{
    const SectionConventions& c = section->conventions;
    if (c.C_format_warning) warn_once(c.C_format_warning);
    return c.C_format;
}

bool is_packed(const SectionConventions& conventions)
{
    return conventions.scale_factor != 1.0 || conventions.add_offset != 0.0;
}

std::string packing_text(const SectionConventions& conventions)
{
    if (!is_packed(conventions)) return "";
    char text[96];
    snprintf(text, sizeof text, " with scale_factor %g and add_offset %g",
             conventions.scale_factor, conventions.add_offset);
    return text;
}

// fmax and fmin pass over a NaN bound, which then bounds nothing; the bounds of the range
// stay finite, so that a stored infinity is never valid.
ReadRule read_rule(const nca* s, double slope, double intercept)
{
    const SectionConventions& c = s->conventions;
    ReadRule rule{std::fmax(c.valid_min, -DBL_MAX), std::fmin(c.valid_max, DBL_MAX),
                  std::clamp(c.missing_count, 0, kMaxMissingValues), {},
                  c.scale_factor, c.add_offset, slope, intercept};
    std::fill(std::begin(rule.missing), std::end(rule.missing),
              std::numeric_limits<double>::quiet_NaN());
    if (rule.used > 0) {
        std::copy_n(c.missing_values, rule.used, rule.missing);
        return rule;
    }
    // An attribute holds numbers, not stored values with fills: only the zero bytes of a
    // text attribute (the end of its text) read as missing.
    if (s->attname && s->type != NC_CHAR) return rule;
    rule.used = 1;
    zeltypes::with_number_type(
        s->type,
        [&rule](auto number) {
            using T = typename decltype(number)::type;
            if constexpr (std::is_same_v<T, float>)
                rule.hi = std::fmin(rule.hi, std::nextafter(kFloatMissingFrom, 0.0));
            else if constexpr (std::is_same_v<T, double>)
                rule.hi = std::fmin(rule.hi, std::nextafter(kDoubleMissingFrom, 0.0));
            else
                rule.missing[0] = static_cast<double>(number.fill);
        },
        [] {});
    return rule;
}

// "variable t": whose units a section's are, for the reports of units that do not convert.
static std::string unitOwner(const nca* section)
{
    return std::string("variable ") + (section->varname ? section->varname : "");
}

bool reading_rule(const nca* section, const char* unit, ReadRule* rule)
{
    double slope = 1.0, intercept = 0.0;
    const SectionConventions& c = section->conventions;
    const std::string owner = unitOwner(section);
    if (unitCoeffs(c.units, unit, &slope, &intercept, c.calendar, {owner.c_str(), nullptr}) != 0)
        return false;
    *rule = read_rule(section, slope, intercept);
    return true;
}

int to_section_units(const nca* section, const char* unit, double* slope, double* intercept)
{
    const SectionConventions& c = section->conventions;
    const std::string owner = unitOwner(section);
    return unitCoeffs(unit, c.units, slope, intercept, c.calendar, {nullptr, owner.c_str()});
}

namespace {

// The stored values onto which packed values are clamped, the nearest ones inside the
// explicit valid range: an integer type's bounds rounded inwards, so that rounding never
// carries a clamped value out of the range, and a float's bounds narrowed to floats.
void clampBounds(const nca* s, double* lo, double* hi)
{
    *lo = s->conventions.valid_min;
    *hi = s->conventions.valid_max;
    if (s->type == NC_FLOAT) {
        if (std::fabs(*lo) <= FLT_MAX && static_cast<float>(*lo) < *lo)
            *lo = std::nextafter(static_cast<float>(*lo), FLT_MAX);
        if (std::fabs(*hi) <= FLT_MAX && static_cast<float>(*hi) > *hi)
            *hi = std::nextafter(static_cast<float>(*hi), -FLT_MAX);
    } else if (s->type != NC_DOUBLE) {
        *lo = std::ceil(*lo);
        *hi = std::floor(*hi);
    }
}

// The element written for a missing value: the section's missing value in its type, and
// exactly the type's default fill when it is that one, which the double of an int64 or uint64
// fill cannot give back (it rounds onto another integer, or beyond what uint64 holds).
MissingElement missingElement(const nca* s)
{
    const double value = s->conventions.missing_value;
    MissingElement missing;
    missing.ok = d2nc(s->type, MISSING, missing.bytes) == 0 &&
                 stored_number(s->type, missing.bytes) == value;
    if (!missing.ok) missing.ok = d2nc(s->type, value, missing.bytes) == 0;
    return missing;
}

}  // namespace

PackingRule packing_rule(const nca* s, double slope, double intercept)
{
    const StoredRounding rounding = s->type == NC_FLOAT    ? StoredRounding::Float
                                    : s->type == NC_DOUBLE ? StoredRounding::Double
                                                           : StoredRounding::Integer;
    PackingRule p{s->type,       type_length(s->type),     slope, intercept,
                  s->conventions.add_offset, s->conventions.scale_factor, 0, 0,
                  missingElement(s),         rounding,     read_rule(s, 1.0, 0.0)};
    clampBounds(s, &p.lo, &p.hi);
    return p;
}

namespace {

// The type of the variable's packing: that of scale_factor, else of add_offset; 0 when it
// has neither as a number (a text attribute packs nothing).
nc_type packingType(int ncid, int varid)
{
    for (const char* name : {"scale_factor", "add_offset"}) {
        nc_type type = 0;
        int length = 0;
        QuietCalls quiet;
        if (ncattinq(ncid, varid, name, &type, &length) != -1 && type != NC_CHAR) return type;
    }
    return 0;
}

nc_type createdType(nc_type inputType, nc_type requested, bool withinInput, nc_type packing)
{
    if (requested) return requested;
    if (withinInput) return inputType;
    if (packing) return packing;
    return is_integer_type(inputType) ? NC_DOUBLE : inputType;
}

}  // namespace

CreatedConventions created_conventions(int ncid, int varid, nc_type inputType, nc_type requested,
                                       bool withinInput)
{
    const nc_type packing = packingType(ncid, varid);
    const bool keepsPacking = withinInput && !(requested && !is_integer_type(requested));
    const bool keepsRange = withinInput && !(!keepsPacking && packing);
    return {createdType(inputType, requested, withinInput, packing), keepsPacking, keepsRange};
}

std::vector<const char*> dropped_conventions(const CreatedConventions& created)
{
    std::vector<const char*> names = {"units"};
    if (!created.keepsPacking) names.insert(names.end(), {"scale_factor", "add_offset"});
    if (!created.keepsRange) names.insert(names.end(), {"valid_min", "valid_max", "valid_range"});
    return names;
}

bool marks_missing_values(const char* name)
{
    return std::strcmp(name, _FillValue) == 0 || std::strcmp(name, "missing_value") == 0;
}
