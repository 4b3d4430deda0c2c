// zellib.h: the shared records and routines of the suite's library.
// The pipeline is scan -> parse -> resolve -> plan -> read/convert -> reduce/write -> print;
// each stage lives in its own module, named after the stage or its main routine.
// Extents, counts, sizes and byte offsets are 64-bit (`long` on the supported platforms),
// which is also what the netCDF version-2 interface takes for start, count, stride and map.
#pragma once

#include <netcdf.h>

#include <cfloat>
#include <cstddef>
#include <cstdio>

// netcdf.h defines MAX_NC_DIMS as the library's own (unenforced) limit; the suite handles at
// most 100 dimensions per section and keeps working vectors of that size.
#undef MAX_NC_DIMS
#define MAX_NC_DIMS 100

static_assert(sizeof(long) == 8, "extents and offsets are held in 64-bit longs");

// The in-memory marker of a missing or invalid value.
constexpr double MISSING = DBL_MAX;

// ---------------------------------------------------------------------------------------
// Error conventions (error_report.cpp)
// ---------------------------------------------------------------------------------------

// Where the suite's error reports and the usage texts go: stderr, or stdout after -e.
extern FILE* errorStream;

// Writes "\n**** ERROR at line %d of %s\n%s\n" to the error stream when NC_VERBOSE is set.
void report_error(int line, const char* module, const char* message);

// The library rule after a report: exits with status 1 when NC_FATAL is set, else returns.
void library_rule();

// Tool rule and always-fatal sites: the report (when NC_VERBOSE), then exit status 1.
[[noreturn]] void fatal_error(int line, const char* module, const char* message);

// Zero-filled storage for count elements of size bytes; on failure writes
// "calloc: Unable to allocate space at line %d of %s\n" to stderr and exits with status 1.
// Never returns null (a zero count still gives a valid one-byte block).
void* calloc_or_exit(size_t count, size_t size, int line, const char* module);

// The standard options -e, -p and -s, shared by every tool: applies letter c and returns true
// when c is one of them, returns false otherwise.
bool apply_common_option(int c);

// A quiet netCDF call: ncopts is 0 while the guard lives and restored when it goes.
class QuietCalls {
public:
    QuietCalls();
    ~QuietCalls();
    QuietCalls(const QuietCalls&) = delete;
    QuietCalls& operator=(const QuietCalls&) = delete;

private:
    int saved_;
};

// ---------------------------------------------------------------------------------------
// Option scanner (option_scanner.cpp). The suite's own, not the C library's: its messages,
// grouping, "--" handling and lone "-" are fixed. Kept in a namespace so that it never
// collides with the declarations of <unistd.h>.
// ---------------------------------------------------------------------------------------
namespace zel {
extern int optind;    // index of the next argument to scan; starts at 1
extern char* optarg;  // argument of the letter just returned, or null
extern int optopt;    // letter just examined (the offending one after an error)
extern int opterr;    // scanner messages are printed when non-zero

// Returns the next option letter, '?' on an error, or -1 when the options are over.
int getopt(int argc, char* const argv[], const char* optstring);
}  // namespace zel

// ---------------------------------------------------------------------------------------
// Text and vector routines (text_routines.cpp)
// ---------------------------------------------------------------------------------------

// Cuts the output specification off operand words at the first " / ": returns the number of
// texts put in a new null-terminated array *out, or 0 when no word holds the separator.
int argSplit(int n, char** words, char*** out);

// Reads a blank-separated list of reals into a new array *vec; returns how many, or -1 when
// the text is not such a list.
long str2vec(const char* text, double** vec);

// Appends t (null = "") to the heap text s (null starts a new text); the result may move.
char* str_cat(char* s, const char* t);

// A new copy of text without leading and trailing ' ' characters.
char* str_trim(const char* text);

// An option's decimal integer, read with no error check (text that is no number gives 0) and
// held within the range of an int, so that no text can overflow it.
int decimal_option(const char* text);

// ---------------------------------------------------------------------------------------
// Parse tree (parse_nodes.cpp, nasScan.l, nasParse.y, parse_driver.cpp)
// ---------------------------------------------------------------------------------------

enum PNclass {
    PNnas = 3001,    // one section
    PNatt = 3002,    // an attribute designator
    PNname = 3003,   // something designated by name
    PNnum = 3004,    // something designated by number
    PNunused = 3005, // never made; admitted by the class check of newPN
    PNdim = 3006,    // one subscript
    PNap = 3007,     // an arithmetic progression of indices
    PNindex = 3008,  // one end of a progression
    PNcoord = 3009,  // an index chosen by a coordinate value
    PNrange = 3010,  // a from/To pair before its stride is known (grammar only)
};

// Operator codes of the two-character comparison tokens, as the scanner numbers them.
constexpr int OPER_LE = 262;
constexpr int OPER_GE = 263;

// One record type for every node of a parse tree. `class` is a C++ keyword, hence `class_`.
struct PN {
    int class_;
    char* name;    // PNnas: file; PNname: identifier; PNdim: dimension name; PNcoord: units
    int word;      // argument word the node was made in
    int column;    // column in that word
    long ival;     // PNnum: number; PNap: stride; PNindex: index or offset; PNdim: matched d
    double dval;   // PNcoord: the coordinate value
    int oper;      // PNindex, PNcoord: operator code
    PN* next;      // next node of a list
    PN* sub;       // PNnas: dims; PNdim: rhs; PNindex: inner term; PNatt: attribute
    PN* ref;       // PNnas: designator; PNdim: dimension designator; PNatt: variable
    PN* from;      // PNap, PNrange: first index
    PN* To;        // PNap, PNrange: last index
};

// Scanner position and input (nasScan.l). Reset at the start of every parse.
extern char** Pargv;
extern int Pargc;
extern int Pword;
extern int Pcolumn;
extern bool Pstop;
// Index base of the bracket being parsed: 0 after "[", 1 after "(".
extern int Pbase;

// Node makers. The checked ones report through the error convention (module nasParse) and
// return to the recovery point; the plain ones cannot fail.
PN* newPN(int class_);
PN* newPNnas(char* file, PN* ref, PN* dims);
PN* newPNdim(PN* ref, PN* rhs);
PN* newPNap(PN* from, PN* To, long stride);
PN* newPNatt(PN* variable, PN* attribute);
PN* newPNname(char* text);
PN* newPNnum(long number);
PN* newPNindex(PN* sub, int oper, long ival);
PN* newPNcoord(int oper, double value, char* units);
PN* newPNrange(PN* from, PN* To);

PN* lastNode(PN* list);
PN* appendNode(PN* list, PN* item);
PN* reverseNodes(PN* list);

// Thrown to return to the recovery point of the parse driver.
struct RecoveryAbort {};

// The argument word of that index in the current parse, or "" past the last word.
const char* argumentWord(int word);

// Writes message (and, with a node, its argument word and a caret under its column) to
// stderr when NC_VERBOSE is set, then returns to the recovery point.
[[noreturn]] void abortAt(const char* message, const PN* node);

// Reports message through the error convention with module nasParse, then returns to the
// recovery point whatever NC_FATAL says ("Assertion failed: ..." and the maker checks).
[[noreturn]] void parseFailure(int line, const char* message);

// Scans and parses the words; returns the first PNnas of the section list, or null after a
// syntax error in non-fatal mode. Aborts (RecoveryAbort) reach the caller.
PN* parseWords(int count, char** words);

// ---------------------------------------------------------------------------------------
// Resolved sections (section_records.cpp and the resolvers)
// ---------------------------------------------------------------------------------------

struct nca;

struct ncaDim {
    char* name;     // dimension name in the file; "" for an attribute's pseudo-dimension
    int dimid;      // dimension id in the file; 0 for the pseudo-dimension
    long count;     // indices selected along the dimension
    int vardim;     // position in the variable's own dimension list; -1 for the pseudo-dim
    PN* dim;        // the PNdim that selected it; the PNnas for the pseudo-dimension
    int coord;      // 0 no coordinate variable, 1 the section is it, 2 another variable is
    nca* coord_nca; // coord 2: that coordinate variable resolved over the same subscripts
    ncaDim* next;
};

// One bounded hyperslab read: vectors are indexed by variable dimension, imap is in bytes.
struct slab {
    long* start;
    long* count;
    long* stride;
    long* imap;
    long offset;    // byte position of the slab in a buffer holding the whole section
    long nbytes;    // external type length x product of counts
    slab* next;
};

struct nca {
    char* filename;
    char* varname;
    int varid;
    char* attname;
    int rank;
    long size;
    long list_size;
    nc_type type;
    char* units;
    char* long_name;
    double valid_min;
    double valid_max;
    double scale_factor;
    double add_offset;
    double missing_value;
    double* values;
    PN* nas;
    slab* slabs;
    ncaDim* dims;
    nca* next;
};

nca* newNca(const char* filename, const char* varname, int varid, const char* attname,
            int rank, long size, nc_type type, char* units, char* long_name,
            double valid_min, double valid_max, double scale_factor, double add_offset,
            double missing_value, slab* slabs, ncaDim* dims, PN* nas);
ncaDim* newNcaDim(const char* name, int dimid, long count, int vardim, PN* dim, int coord,
                  nca* coord_nca);

// Parses and resolves the words; returns the first section (its list_size the total of
// sizes) or null. In fatal mode any failure ends the program with status 1.
nca* nasParse(int count, char** words);

// Variable sections (variable_resolution.cpp)
nca* ncaVar(int ncid, PN* nas);
int varID(int ncid, PN* node);

// Subscript progressions (progressions.cpp) and coordinate values (coordinate_subscripts.cpp)
long indexValue(PN* node, int ncid, int dimid);
void apBounds(int ncid, int dimid, PN* ap, long* from, long* To, long* stride);
void apNormalize(int ncid, int dimid, PN* list);
void apMerge(int ncid, int dimid, PN* list);
long apCount(int ncid, int dimid, PN* dim);
int coordCompare(double x, int oper, double y);
long coordIndexValue(PN* node, int ncid, int dimid);

// Slab plan (slab_plan.cpp)
extern long maxBufferBytes;  // bytes one slab may need, raw plus converted; default 524288
slab* planSlabs(slab* list, PN* dims, int ncid, int varid, int rank, const int* dimids,
                const int* newdn, long* start, long* count, long* stride);
long slabStepBytes(PN* dim, int ncid, int varid, const int* dimids);
slab* newSlab(slab* list, int ncid, int varid, int rank, const int* newdn, const long* start,
              const long* count, const long* stride);

// Attribute and standard-output sections (attribute_sections.cpp)
extern ncaDim* stdoutDims;   // shape of the standard-output section; set by zelfold only
nca* ncaAtt(int ncid, PN* nas);
char* attNAME(int ncid, int varid, PN* node);
nca* ncaStdout(PN* nas);

// Slab reading (nca_io.cpp): open a section, then pull its values slab by slab.
int open_nca(nca* section, const char* unit);
long nca_get_slab(int ncid, double** values);
// Reads slab s of variable varid (of rank dimensions, elements of typeLength bytes) into raw,
// in section order: the same bytes, the same result (0 or -1) and the same netCDF diagnostic
// and exit policy as ncvargetg with the slab's vectors. A slab whose map is the plain
// row-major layout is read without the library's element-by-element mapped path.
int read_slab(int ncid, int varid, int rank, const slab* s, long typeLength, void* raw);

// ---------------------------------------------------------------------------------------
// Data access and conventions
// ---------------------------------------------------------------------------------------

// Attribute conventions (attribute_conventions.cpp)
int get_scalar_att(int ncid, int varid, const char* name, double* value);
char* get_str_att(int ncid, int varid, const char* name);
int get_missing_value(int ncid, int varid, double* value);
int get_valid_range(int ncid, int varid, double* min, double* max);

// Element conversion (element_conversion.cpp)
double nc2d(nc_type type, const void* element);
int d2nc(nc_type type, double value, void* element);

// The external type that a -t word names by its first letter, in either case (b, c, s, l, f,
// d; the rest of the word is ignored), or 0 for any other letter.
nc_type type_from_letter(const char* word);

// Whole sections (get_var.cpp, put_var.cpp)
double* get_var(nca* section, const char* unit);
int put_var(const double* values, nca* section, int history, char** argv, const char* unit);
void put_str_att(int ncid, int varid, const char* name, const char* text);

// History attribute (put_history.cpp)
int put_history(int history, char** argv, int ncid);

// Units (unitLib.cpp)
int unitCoeffs(const char* from, const char* to, double* slope, double* intercept);
char* unitPower(const char* unit, int power);
// Seconds in one of a time unit ("days", "ms"): 0 and *seconds set, else non-zero (not a unit,
// not a time, a time with an origin, or no database) and nothing reported.
int unitSeconds(const char* unit, double* seconds);

// Text output (text_output.cpp)
int put_var_stdout(const double* values, nca* section, const char* unit);
int print_var(nca* first, const char* unit, const char* format, const char* missingText,
              int numericDefault, int fieldsPerLine);
