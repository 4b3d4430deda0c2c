// section_conventions.h: the rules built from a section's conventions (SectionConventions,
// zellib.h), inside the library: reading the record from a variable's attributes, what a
// stored value reads as (the reader's rule), and how a writer packs and clamps a value. What a
// variable created for results keeps of them is in zellib.h, since zelfold's output stage asks.
// The per-value loops that apply these rules stay with their readers and writers.
#pragma once

#include "zellib_reading.h"

#include <string>

// ---------------------------------------------------------------------------------------
// The record, read at resolution
// ---------------------------------------------------------------------------------------

// The conventions of variable varid (named varname, of that type) of the open file or group
// ncid, in the order the lookups are made: add_offset, scale_factor, the missing value and
// the missing values, the valid range (only for a type that holds numbers), long_name
// (varname when absent), units, calendar, C_format. Failures and warnings of the lookups are
// theirs (under -p the record keeps what was read so far), except C_format's warning, which
// is kept in the record for the printer (section_C_format).
SectionConventions variable_conventions(int ncid, int varid, const char* varname, nc_type type);

// The conventions of an attribute section: none of its own (its values are plain numbers),
// long_name its name attname, which is kept, and the C_format of variable varid of ncid (the
// file's own for NC_GLOBAL), which prints it.
SectionConventions attribute_section_conventions(int ncid, int varid, char* attname);

// The conventions of the standard-output section: values held as doubles, valid up to just
// below the missing marker, which is also the missing value it stores.
SectionConventions stdout_conventions();

// ---------------------------------------------------------------------------------------
// Attribute look-ups behind the record (attribute_conventions.cpp)
// ---------------------------------------------------------------------------------------

// get_str_att without its warning: a new text, or null; for an attribute that exists but is
// no text, *ignored becomes the warning get_str_att would give (else it is left alone).
char* text_attribute(int ncid, int varid, const char* name, std::string* ignored);

// Gives the warning once per run: a variable's conventions are read for each section that
// names it and again wherever it is the coordinate variable of a section's dimension.
void warn_once(const std::string& message);

// True when the section's stored values are packed: a scale_factor other than 1 or an
// add_offset other than 0.
bool is_packed(const SectionConventions& conventions);

// ---------------------------------------------------------------------------------------
// The reader's rule
// ---------------------------------------------------------------------------------------

// The rule of section s, with slope and intercept converting to the wanted unit: its valid
// range and missing values; without any of the latter, the type's default fill as nc2d
// tests it (equality for integer types, for reals every value from the threshold up, which
// closes hi), except in a numeric attribute, whose values are all numbers. The infinities
// lie outside every range.
ReadRule read_rule(const nca* s, double slope, double intercept);

// The rule of every reader of section: read_rule with the conversion from the section's units
// (in its calendar) to unit (null: none). False when the units do not convert, after
// unitCoeffs's report under the library rule; the caller then reports its own failure.
bool reading_rule(const nca* section, const char* unit, ReadRule* rule);

// ---------------------------------------------------------------------------------------
// The writer's rule
// ---------------------------------------------------------------------------------------

// unitCoeffs of the conversion from a writer's unit (null: none) into the section's units,
// in its calendar: 0, or the failure code after a report under the library rule.
int to_section_units(const nca* section, const char* unit, double* slope, double* intercept);

// The element written for a missing value, and whether the type can hold it.
struct MissingElement {
    unsigned char bytes[8];
    bool ok;
};

// How a stored number comes out of the type's store: integers rounded half upwards, floats
// rounded to float, doubles as they are.
enum class StoredRounding { Integer, Float, Double };

// How the values of one variable section become its stored elements: a value v becomes
// e = ((slope * v + intercept) - offset) / scale, clamped into [lo, hi] (the stored values
// nearest the explicit valid range), and is stored in type; a missing one as `missing`. A
// stored number that the section's own read rule (reads) takes as missing, a value equal to
// the fill value, would read back missing: it is stored as missing and counted.
struct PackingRule {
    nc_type type;
    long length;  // bytes of one element
    double slope, intercept, offset, scale, lo, hi;
    MissingElement missing;
    StoredRounding rounding;
    ReadRule reads;
};

// The packing rule of variable section s (of a type that holds numbers), with slope and
// intercept converting the writer's values into the section's units.
PackingRule packing_rule(const nca* s, double slope, double intercept);

// " with scale_factor 0.01 and add_offset 273.15" for a packed section, else "": how a
// writer's warnings name the packing.
std::string packing_text(const SectionConventions& conventions);
