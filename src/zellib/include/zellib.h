// zellib.h: the library's face, what the four tools use: the shared records, the error
// policy, the option scanner and text routines, the parse driver and the routines that
// convert, write and print sections; zellib_reading.h beside it holds the reader, for the
// tools that read values themselves. What is not declared in these two headers is no part of
// the face: each stage keeps its internals in headers of its own folder (core/, notation/,
// resolution/, access/, output/), which only the library and its tests include. The pipeline
// is scan -> parse -> resolve -> plan -> read/convert -> reduce/write -> print.
// Extents, counts, sizes and byte offsets are 64-bit (`long` on the supported platforms),
// which is also what the netCDF version-2 interface takes for start, count, stride and map.
#pragma once

#include <netcdf.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

static_assert(sizeof(long) == 8, "extents and offsets are held in 64-bit longs");

// The in-memory marker of a missing or invalid value.
constexpr double MISSING = DBL_MAX;

// ---------------------------------------------------------------------------------------
// Error policy (core/error_report.cpp)
// ---------------------------------------------------------------------------------------

// Where the suite's error reports and the usage texts go: stderr, or stdout after -e.
extern FILE* errorStream;

// The one way a failure travels once it has been reported (by the suite, or by netCDF's own
// diagnostic): raised, it unwinds every scope, closing files and removing what the run
// created, up to the tool's main, which ends the run with `status`. Only the parse driver
// catches it on the way, and only a failure of parsing or resolution under -p: it then
// returns no list and the tool reports its own message.
struct RunFailure {
    int status = 1;
    bool atRecoveryPoint = false;  // a parse or resolution failure (abortAt, parseFailure)
};

// Raises RunFailure{1, atRecoveryPoint}: the failure has been reported already.
[[noreturn]] void raise_failure(bool atRecoveryPoint = false);

// A warning, which does not fail the run: "<program>: <message>\n" on the error stream when
// NC_VERBOSE is set (-s silences it), the program named by its file name alone.
void report_warning(const std::string& message);

// The exit status of a run that has come to its end: 1 when any error was reported, by the
// suite or by netCDF (also one that -s kept from being printed or that -p went on after),
// else 0.
int run_status();

// The report ("\n**** ERROR at line %d of %s\n%s\n" on the error stream when NC_VERBOSE is
// set; the run has then failed, whether printed or not) and the library rule: under NC_FATAL
// the failure is raised (status 1); returns when NC_FATAL is clear.
void report_failure(int line, const char* module, const char* message);

// The one way a library routine fails: the report, the library rule, and then (NC_FATAL
// clear) `failure` handed back for the routine to return.
template <class Failure>
Failure fail(int line, const char* module, const char* message, Failure failure)
{
    report_failure(line, module, message);
    return failure;
}

// The tool rule and the always-fatal sites: the report (when NC_VERBOSE), then the failure
// raised whatever -p says, so that the run ends with status 1.
[[noreturn]] void fatal_error(int line, const char* module, const char* message);

// Zero-filled storage for count elements of size bytes; when it cannot be had, writes
// "calloc: Unable to allocate space at line %d of %s\n" to stderr and raises the failure
// (status 1). Never returns null (a zero count still gives a valid one-byte block). C linkage
// gives it a plain symbol name, which the fuzz targets wrap at link time to free each input's
// blocks; a function of C linkage may still raise.
extern "C" void* calloc_or_exit(size_t count, size_t size, int line, const char* module);

// Ends the run's standard output: flushes and closes it. When that fails, or a write to it
// failed earlier, says so on stderr whatever -e and -s say ("<program>: error writing
// standard output: <the system's reason>") and gives 1; else gives status.
int close_standard_output(int status);

// The failure of a system resource that the run could not have (memory, a thread), once it
// has unwound the run: "<program>: <reason>" on stderr, whatever -e and -s say; gives 1.
int report_system_failure(const char* reason);

// The progress line of a long run on a terminal (core/progress_meter.cpp): progress_expect
// starts counting towards total (in unit: "values", "files"); the line appears once the run
// has taken two seconds, only when standard error is a terminal and reports are on, and
// never when printsValues and standard output is a terminal too. progress_end erases it;
// run_tool calls it on every way out.
void progress_expect(long total, const char* unit, bool printsValues);
void progress_end();

// Runs a tool's flow and gives the exit status it ends with: the flow's own, or the status
// of a failure raised out of it; 1 when memory or another system resource ran out (every
// scope of the flow unwound first, so that what the run created is removed), and 1 when its
// standard output could not be written. Each tool's main is this call around its flow.
template <class Flow>
int run_tool(Flow flow)
{
    int status;
    try {
        status = flow();
    } catch (const RunFailure& failure) {
        status = failure.status;
    } catch (const std::bad_alloc&) {
        progress_end();
        status = report_system_failure(std::strerror(ENOMEM));
    } catch (const std::system_error& failure) {
        progress_end();
        status = report_system_failure(failure.what());
    }
    progress_end();
    return close_standard_output(status);
}

// --help or --version as a tool's first argument: prints the usage text (print_usage onto
// standard output) or "<program> (zel) <version>", and returns true, after which the tool ends
// with status 0 (or 1 when standard output failed); false for any other first argument.
bool answers_help_or_version(int argc, char** argv,
                             void (*print_usage)(FILE* out, const char* program));

// The standard options -e, -p and -s, shared by every tool: applies letter c and returns true
// when c is one of them, returns false otherwise.
bool apply_common_option(int c);

// A quiet netCDF call: ncopts is 0 while the guard lives and restored when it goes, and so
// is netCDF's ncerr, since a quiet call's failure is an answer, not an error of the run.
class QuietCalls {
public:
    QuietCalls();
    ~QuietCalls();
    QuietCalls(const QuietCalls&) = delete;
    QuietCalls& operator=(const QuietCalls&) = delete;

private:
    int saved_;
    int savedError_;
};

// ---------------------------------------------------------------------------------------
// Option scanner (core/option_scanner.cpp). The suite's own, not the C library's: its
// messages, grouping, "--" handling and lone "-" are fixed. Kept in a namespace so that it
// never collides with the declarations of <unistd.h>.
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
// Text and vector routines (core/text_routines.cpp)
// ---------------------------------------------------------------------------------------

// Cuts the output specification off operand words at the first " / ": returns the number of
// texts put in a new null-terminated array *out, or 0 when no word holds the separator.
int argSplit(int n, char** words, char*** out);

// Reads a blank-separated list of reals into a new array *vec; returns how many, or -1 when
// the text is not such a list.
long str2vec(const char* text, double** vec);

// A new zero-terminated copy of the first length bytes of text; of all of it (null for null).
char* copy_text(const char* text, size_t length);
char* copy_text(const char* text);

// True for the C locale's white space: blank, tab, newline, vertical tab, form feed, return.
bool is_white(char c);

// text with its control characters and backslashes written as escapes, so that it prints as
// one visible line that cannot be taken for anything else: \n, \t, \\ for a backslash,
// and \ooo (three octal digits, \033 for ESC) for the other control characters. Other
// bytes are kept as they are.
std::string escaped_text(std::string_view text);

// An option's decimal integer, read with no error check (text that is no number gives 0) and
// held within the range of an int, so that no text can overflow it.
int decimal_option(const char* text);

// ---------------------------------------------------------------------------------------
// Parse tree (notation/): the records the parser builds and the resolvers read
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
    char* date;    // PNcoord: a date given in place of dval ("1999-06-15T12:00"), else null
};

// parseWords with nothing printed and nothing raised for words that do not parse (a syntax
// error, a failure of the notation): null then. Other failures (storage) are raised as usual.
PN* parseWordsQuietly(int count, char** words);

// ---------------------------------------------------------------------------------------
// Resolved sections (resolution/)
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
// Strides are positive; a negative imap[d] runs dimension d downwards in memory (a
// descending subscript): its lowest index, start[d], lies at the far end of the slab.
struct slab {
    long* start;
    long* count;
    long* stride;
    long* imap;
    long offset;    // byte position of the slab in a buffer holding the whole section
    long nbytes;    // external type length x product of counts
    slab* next;
};

// The most stored values that mark a variable's missing values: its _FillValue and the
// first elements of its missing_value (a longer one is cut, with a warning).
constexpr int kMaxMissingValues = 8;

// What a section's attributes say about its values, read once when the section is resolved
// (access/section_conventions.h holds the rules built from it: reading, packing, and what a
// created output keeps). The defaults are those of a variable without any of the attributes.
struct SectionConventions {
    char* units = nullptr;
    char* long_name = nullptr;  // the variable's name where it has none
    char* calendar = nullptr;   // the "calendar" attribute of a variable, null when it has none
    // The "C_format" that prints the section (an attribute section's variable's, or the file's
    // for a global attribute), null when absent or no text; then C_format_warning holds the
    // warning that the printer gives when it would use it, null when there is none.
    char* C_format = nullptr;
    char* C_format_warning = nullptr;
    // The file's bounds on stored values; -DBL_MAX, DBL_MAX where it gives none.
    double valid_min = -DBL_MAX;
    double valid_max = DBL_MAX;
    double scale_factor = 1.0;
    double add_offset = 0.0;
    double missing_value = 0.0;  // what a writer stores for a missing value
    // The stored values that read as missing, missing_count of them; none when the variable
    // has neither _FillValue nor missing_value (its type's default fill then reads so).
    int missing_count = 0;
    double missing_values[kMaxMissingValues] = {};
};

struct nca {
    char* filename = nullptr;
    char* varname = nullptr;
    int varid = 0;
    char* attname = nullptr;
    int rank = 0;
    long size = 0;
    long list_size = 0;
    nc_type type = NC_NAT;
    char* group = nullptr;  // full path of the variable's group ("/forecast"), null for the root
    SectionConventions conventions;
    double* values = nullptr;
    PN* nas = nullptr;
    slab* slabs = nullptr;
    ncaDim* dims = nullptr;
    nca* next = nullptr;
};

// A new dimension record holding a copy of name; cannot fail (storage ends the run).
ncaDim* newNcaDim(const char* name, int dimid, long count, int vardim, PN* dim, int coord,
                  nca* coord_nca);

// The indices along its dimension that section dimension dim selects, in section order
// (dim->count of them; a descending or wrapping subscript gives them in the order it
// reads them), its coordinate bounds evaluated in the open file or group ncid that holds
// the section's variable. Empty for the pseudo-dimension of an attribute.
std::vector<long> selected_indices(int ncid, const ncaDim* dim);

// Parses and resolves the words; returns the first section (its list_size the total of
// sizes), or null after a failure of the notation or of resolution under -p. Every other
// failure (every failure in fatal mode) is raised on (RunFailure).
nca* nasParse(int count, char** words);

// The variable id that a designator node (PNnas, PNatt, PNname, PNnum) names in file or group
// ncid: -1 (NC_GLOBAL) for an attribute without variable or of a group itself, a negative id
// for an unknown name; a name with a group path counts by its last part, a number is not
// range-checked. Another node class fails by the library rule.
int varID(int ncid, PN* node);

// A new text holding the full path of the open group ncid ("/forecast/member1"), or null
// for the root group and for an id that names no group (access/group_navigation.cpp).
char* group_path(int ncid);

// The id of the section's group in the open file ncid: ncid itself for the root group, else
// the group's, or -1 when the file has no such group (nothing is reported).
int group_id(int ncid, const nca* section);

// Bytes one slab may need, raw plus converted; default 524288 (zelfold's -b changes it).
extern long maxBufferBytes;

// Threads that decode the sections read directly (raw chunks), from -j; 0 (the default) for
// every core of the process's affinity mask.
extern int decodeThreads;

// The positive integer that environment variable name holds, at most `most`, else fallback:
// the tuning settings of blocks, batches, tiles and ranges, which change no result
// (core/text_routines.cpp).
long positive_setting(const char* name, long fallback, long most);

// The shape of the standard-output section; set by zelfold only, before it resolves <ZELO>.
extern ncaDim* stdoutDims;

// ---------------------------------------------------------------------------------------
// Files kept open for reading (access/open_files.cpp)
// ---------------------------------------------------------------------------------------

// Closes the file at path if it is kept open for reading, before a writer opens it: a file
// is never open twice at once, and the next reader sees what was written.
void release_file(const char* path);

// The reason of a failed netCDF call, for a message that names the file: nc_strerror of
// status, followed for HDF5's failures by the system's reason, which HDF5 does not pass on
// as the status ("NetCDF: HDF error: Resource temporarily unavailable" for a lock held by
// another run). Clear errno before the call.
std::string failure_reason(int status);

// Why the file at path cannot be opened for writing (failure_reason), or "" when it can:
// the file is opened and closed again, quietly, after release_file. Writers that write
// several files ask for each one before they write into any.
std::string write_refusal(const char* path);

// ---------------------------------------------------------------------------------------
// Files a run changes (access/staged_files.cpp, write_locks.cpp, in_place_writes.cpp). A
// run's change to a file is made on a file of its own beside the target (a new file, or a
// copy of an existing one) unless it fits in place (writes_fit_in_place); every open of the
// target by this run opens that file instead (run_path). The run's success puts each in place
// by one rename (commit_file_changes); a failure, or SIGINT, SIGTERM or SIGHUP, drops them
// (drop_file_changes, or the signal handler, which then ends the process by the signal), so
// that every target is left as it was. Process-wide, as the signal handler must reach it.
// Targets are plain local files; every failure is raised (status 1) with the path and the
// system's reason.
// ---------------------------------------------------------------------------------------

// Takes this run's exclusive lock on the existing file at path, held until the process ends,
// after waiting (with a warning) for another run that holds it. Returns "" once held, else
// the system's reason why the file cannot be opened for writing and locked.
std::string lock_for_writing(const char* path);

// A copy of the existing file at path beside it, with its owner and permissions as far as
// the run may give them, which this run then writes instead and which replaces the file when
// the run succeeds. Nothing for a path that has one already.
void stage_copy(const char* path);

// A new empty file beside path, for the run to create its output in (classic: of a classic
// format, else netCDF-4): the path to hand to netCDF's create, or "" with errno set when no
// file can be made there. It takes the place of path when the run succeeds: replacing what
// is there when replace is set, else only when nothing has appeared there meanwhile.
std::string stage_new_file(const char* path, bool replace, bool classic);

// The path that opens path in this run: its copy or new file when it has one, else path.
std::string run_path(const char* path);

// The target whose copy or new file is opened as opened (the name to show a user); opened
// itself when it is none.
std::string named_path(const std::string& opened);

// Whether this run writes path on a copy or new file.
bool is_staged(const char* path);

// A store folder that the run has created in place, removed by the signal handler too;
// returns its entry, which forget_created_store clears once the store is the run's no more.
int remember_created_store(const char* folder);
void forget_created_store(int entry);

// Bytes that the header of a file defined on a file of the run's own keeps free after it, so
// that later history lines and small attributes fit without moving any data.
constexpr size_t kHeaderRoomBytes = 8192;

// Leaves define mode as nc_enddef does, keeping kHeaderRoomBytes free after a classic header
// (netCDF-4 files ignore it): only for a file of the run's own, as it may move the data to
// make the room. Returns netCDF's status.
int end_define_with_room(int ncid);

// Puts every file of the run in place (see above); a failure is raised, with the files not
// yet renamed dropped.
void commit_file_changes();
void drop_file_changes();

// Drops the run's files unless the run has committed them: held by each writing tool's flow.
struct FileChangesGuard {
    FileChangesGuard() = default;
    ~FileChangesGuard() { drop_file_changes(); }
    FileChangesGuard(const FileChangesGuard&) = delete;
    FileChangesGuard& operator=(const FileChangesGuard&) = delete;
};

// What a write adds to a file besides the sections' values: the history line (put_var's
// history and argv) and "units" for variables without (the unit of the values, or null).
struct WriteChanges {
    int history;
    char** argv;
    const char* unit;
};

// Whether the writes of sections (all in the existing file at path) may be made in the file
// itself: a classic, 64-bit-offset or CDF-5 file whose elements exist (no new record) and
// whose header, with the changes of the sections (attributes) and of changes, still ends
// before its first variable's data, so that nothing moves. False for anything else, and
// for a netCDF-4 file, whose HDF5 metadata and chunks move on any write.
bool writes_fit_in_place(const char* path, const std::vector<const nca*>& sections,
                         const WriteChanges& changes);

// ---------------------------------------------------------------------------------------
// Attribute conventions (access/attribute_conventions.cpp). Absent attributes are answers,
// found through quiet calls; every failure follows the library rule.
// ---------------------------------------------------------------------------------------

// Numeric attributes are plain numbers: a value equal to a type's default fill is that
// number, not the missing marker. A text attribute where a number is wanted is ignored, as if
// absent, with one warning per attribute and variable ("attribute scale_factor of variable v
// is text, not a number: ignored"), and so is one of a type that holds no numbers ("... is of
// type cmp, not a number: ignored"); a char variable's _FillValue, missing_value and bounds
// are its own type and count as character codes.

// A new text holding the text attribute name: a char attribute's characters, a string
// attribute's strings joined by newlines; null when it is absent. An attribute of another
// type gives null and a warning that names it (once per run), so that the variable still reads.
char* get_str_att(int ncid, int varid, const char* name);

// ---------------------------------------------------------------------------------------
// Section conventions (access/section_conventions.cpp): what the tools ask of a section's
// conventions record; the reading and packing rules are the library's own.
// ---------------------------------------------------------------------------------------

// The "C_format" that prints section, or null when it has none that is text; a C_format
// that is no text is said once in a warning here, when a printer would use it
// ("attribute C_format of variable v is no text: ignored"). Whether it is an acceptable
// format is for the printer to decide (format_refusal).
const char* section_C_format(const nca* section);

// What a variable created for the results of input variable varid (of type inputType, in
// the open file or group ncid) keeps of its conventions, after the operator and -t.
struct CreatedConventions {
    nc_type type;       // the created variable's type
    bool keepsPacking;  // scale_factor and add_offset
    bool keepsRange;    // valid_min, valid_max and valid_range
};

// The created variable's type is requested (-t) when given; else, for results that stay
// within the input's values (withinInput), the input's; else the type of the input's packing
// attribute (scale_factor, else add_offset; a char one packs nothing), else double for an
// integer input (byte, short, int), else the input's. Results within the input's values keep
// the packing and the valid range, unless -t names a type that is not byte, short or int:
// then the packing goes, and the valid range with it when the input has a packing attribute.
// Other results lose both. Reads the packing attributes' types through quiet calls.
CreatedConventions created_conventions(int ncid, int varid, nc_type inputType, nc_type requested,
                                       bool withinInput);

// The attributes, copied from the input, that the created variable must lose: "units" (the
// writer gives it the results' unit), and the packing and valid range it does not keep, in
// that order.
std::vector<const char*> dropped_conventions(const CreatedConventions& created);

// True for the attributes whose numbers mark missing stored values (_FillValue,
// missing_value): a copy into a variable of another type converts them to its type, leaving
// out those the type cannot hold, so that they still compare with its stored values.
bool marks_missing_values(const char* name);

// ---------------------------------------------------------------------------------------
// netCDF types (access/netcdf_types.cpp)
// ---------------------------------------------------------------------------------------

// True for the types that only a netCDF-4 file holds: every type but the six classic ones.
bool is_netcdf4_type(nc_type type);

// True when a file of format (nc_inq_format's NC_FORMAT_...) holds values of type: the six
// classic types in every format, CDF-5 also netCDF-4's integer types, netCDF-4 every type.
bool format_holds_type(int format, nc_type type);

// The type's name as CDL writes it ("ushort", "string"; a user-defined type's own name, as
// file or group ncid defines it); "" for a type that is not known there.
std::string type_name(nc_type type, int ncid = -1);

// The type a -t word names, in either case: the whole words ubyte, ushort, uint, int, int64
// and uint64, else the first letter of any other word (b, c, s, l, f, d; the rest of the word
// is ignored, so "string" is short). 0 when it names none.
nc_type type_from_word(const char* word);

// The name of the section's type (type_name in the section's file and group).
std::string section_type_name(const nca* section);

// "" when the section's values are numbers (is_number_type) or it is an attribute that does
// not exist yet (type NC_NAT), else the reason, naming the section and its type ("variable
// BinList is of type binListType (a compound type), which holds no numbers"). The tools
// prefix their module and refuse the section.
std::string value_refusal(const nca* section);

// "" when the open file ncid (named path) can hold values of type (format_holds_type), else
// the reason: a type of netCDF-4 in a classic file or in netCDF-4's classic model, a string
// in a CDF-5 file.
std::string classic_file_refusal(int ncid, const char* path, nc_type type);

// ---------------------------------------------------------------------------------------
// Element conversion (access/element_conversion.cpp)
// ---------------------------------------------------------------------------------------

// Stores value in the external type (MISSING as the type's default fill value, integers
// rounded half upwards, a character from its code 0 to 255). Returns 0, 1 for a type that
// holds no numbers (after a report under the library rule), or 2 when the value cannot be
// represented (nothing is stored): outside the type's range, so that nothing wraps around.
int d2nc(nc_type type, double value, void* element);

// ---------------------------------------------------------------------------------------
// Whole sections (access/get_var.cpp, access/put_var.cpp)
// ---------------------------------------------------------------------------------------

// The values of a section handed to a writer or printer that asks for them piece by piece:
// fills out with the n values that begin at value first of the section, in section order
// (MISSING for a missing one). A caller asks for consecutive pieces from 0 on, and may start
// again from 0.
using SectionValues = std::function<void(long first, long n, double* out)>;

// The values held whole in values (as many as the caller asks for) as a SectionValues: each
// piece is copied from values + first.
inline SectionValues held_values(const double* values)
{
    return [values](long first, long n, double* out) {
        std::copy(values + first, values + first + n, out);
    };
}

// Writes the section's size values, pulled from values, given in unit (null: the section's
// own), into the section and appends the history line (put_history). A variable section's
// values are pulled, converted as put_var_pack converts them and written one slab of its plan
// at a time, so that only one slab's values are held whatever their number; an attribute
// section's are pulled whole and go through put_var_pack and put_var_write. The checks come
// before anything is written; when the section's missing value cannot be stored in its type,
// the values are first pulled once without writing, so that a value that would need it fails
// the call with the file untouched. Values stored as missing are counted over the whole
// section and said once. Returns 0, or reports (module put_var) and returns -1 under the
// library rule.
int put_var(const SectionValues& values, nca* section, int history, char** argv,
            const char* unit);

// A section's values in its external type, ready to be written.
struct PackedSection {
    nca* section;
    unsigned char* bytes;  // max(size, 1) elements of the section's type; owned
    long outside;          // values stored as missing: outside what the type holds (packed)
    long unrepresentable;  // values stored as missing: no finite number after packing
    long marked;           // values stored as missing: equal to a missing value when stored
};

// The first half of a write, for writers that convert every section before they touch any
// file (put_var's attribute sections, zelload). Converts values for section: for a variable the unit conversion from unit, packing,
// clamping into the explicit valid range (onto the nearest valid stored value) and the
// external type, missing values as the section's missing value, counting the values that
// do not fit and are stored as missing; for an attribute the external type alone. Writes
// nothing; of the file it only reads the dimension lengths, so that a section that runs
// outside a fixed dimension ("put_var: Index outside the dimension") fails before any
// section is written. Returns 0 and fills packed, or reports (module put_var) and returns -1
// under the library rule.
int put_var_pack(const double* values, nca* section, const char* unit, PackedSection* packed);

// put_var_pack for a section of type string (a variable, or an attribute of section->size
// elements): texts holds its size strings in section order, which must stay alive until
// put_var_write has written them. Makes the same checks as put_var_pack (no unit, packing or
// range applies). Returns 0 and fills packed, or reports (module put_var) and returns -1
// under the library rule, among them for a section that is not of type string.
int put_strings_pack(const char* const* texts, nca* section, PackedSection* packed);

// The second half: writes packed into its file (a variable through its slabs; an attribute
// whole, or deletes it when empty), adds "units" when its variable has none and unit is
// given, appends the history line and closes the file; then warns of the values counted as
// stored missing ("64800 values of ts outside the range of short stored as missing").
// Releases packed->bytes. Returns 0, or reports (module put_var) and returns -1 under the
// library rule, with any define-mode change abandoned.
int put_var_write(PackedSection* packed, int history, char** argv, const char* unit);

// Reads the attribute lists of every variable and group of file ncid when it is a Zarr
// store, so that closing it after writing keeps them: netCDF 4.9.0 reads a store's
// attributes on first use and, on closing a store open for writing, rewrites those it has
// not read as empty. Other files are left alone. Call it before ncclose.
void keep_store_attributes(int ncid);

// ---------------------------------------------------------------------------------------
// Calendar days of time values (access/calendar.cpp), for the tools that place times in
// periods of their calendar. A time unit is "<unit> since <date>" read in the calendar that
// a "calendar" attribute names (null: none, the standard calendar).
// ---------------------------------------------------------------------------------------

// A day of a calendar: astronomical year, month 1 to 12, day of the month from 1.
struct CalendarDay {
    long year;
    int month;
    int day;
};

// The day that holds the moment `value` units after the unit's epoch (UTC); false when the
// texts name no time unit in a known calendar, or the value is not finite or lies more than
// 10^11 days from the epoch.
bool time_value_day(double value, const char* units, const char* calendar, CalendarDay* day);

// The value in units of the start (00:00 UTC) of day, or with nextDay of the day after it
// (the standard calendar's 1582-10-04 is followed by 1582-10-15); false when the texts name
// no time unit or the day does not exist in the calendar (a 29 February of a common year).
bool day_time_value(const CalendarDay& day, bool nextDay, const char* units,
                    const char* calendar, double* value);

// The slope and intercept that take values in units `from` to units `to`, both read in the
// calendar; false when either is no time unit there.
bool time_conversion(const char* from, const char* to, const char* calendar, double* slope,
                     double* intercept);

// ---------------------------------------------------------------------------------------
// Units (access/unitLib.cpp)
// ---------------------------------------------------------------------------------------

// A new text holding unit raised to power, in base units ("m2.s-2"). Null without a report
// for a null text, a text that is no unit and a unit with an origin (degC, "days since
// ..."), whose power would drop the origin; null after a failure under the library rule
// when the units database cannot be loaded.
char* unitPower(const char* unit, int power);

// ---------------------------------------------------------------------------------------
// Text output (output/text_output.cpp, output/text_printer.cpp, output/value_format.cpp)
// ---------------------------------------------------------------------------------------

// How values in a unit become the standard-output section's own values (in the unit of its
// `units`): target = ((slope * value + intercept) - offset) / scale, MISSING kept.
struct StdoutConversion {
    double slope, intercept, offset, scale;
};

// put_var_stdout's checks and conversion for values in unit, without the values: fills
// *conversion and returns 0, or returns -1 after a failure under the library rule (the
// units do not convert; a section not of type NC_DOUBLE).
int stdout_conversion(const nca* section, const char* unit, StdoutConversion* conversion);

// What the text output prints with, fixed for a whole call: the tools' -u, -f, -m (-M),
// -n and -t.
struct PrintOptions {
    const char* unit = nullptr;         // unit the values print in (null: each section's own)
    const char* format = nullptr;       // format of one value (null: "C_format", else %G)
    const char* missingText = nullptr;  // text of a missing value (null: "")
    int defaultFields = 10;             // fields per line of numbers when fieldsPerLine is 0
    int fieldsPerLine = 0;              // 0: defaultFields, or COLUMNS (else 80) for characters
    bool dates = false;                 // times with an origin as ISO 8601 dates
};

// Prints first and every later section of its list, each read slab by slab and laid out by
// shape, fields per line and format (the options' format, else each section's "C_format",
// else %G, whole numbers in full where shows_whole_numbers says so). With dates, the values
// of a section in a time unit with an origin ("days since ...") print as ISO 8601 dates in
// its calendar. The strings of a section of strings print one per line, with no format. A
// section whose values cannot be had (get_var or get_strings failed under -p, or a
// standard-output section without values) is skipped and the others are still printed; the
// result is then 1, else 0.
int print_var(nca* first, const PrintOptions& options);

// The standard-output section printed as print_var lays it out, for values of any number:
// pulls them from values in pieces, converts each by conversion (stdout_conversion) and
// prints it, so that only one piece is held; a whole array is a source of one piece
// (held_values). The format is the options', else cFormat (null: none), else %G, or whole
// numbers where shows_whole_numbers says so.
void print_stdout_section(const nca* section, const SectionValues& values,
                          const StdoutConversion& conversion, const char* cFormat,
                          const PrintOptions& options);

// True when print_var shows the values of section, under the format it takes when none is
// given and the section has no usable "C_format", with every digit of its whole numbers: the
// section holds a stored integer type (byte, short, int, ubyte, ushort, uint, int64, uint64)
// and is not packed (scale_factor 1, add_offset 0), so its values are integers unless a unit
// conversion changes them.
bool shows_whole_numbers(const nca* section);

// "" when text is an acceptable value format (one real or integer conversion among literal
// text free of control characters, or exactly "%c"), else the reason it is refused. Tools
// report a refused -f format as "main: illegal format \"<text>\": <reason>", the text
// written by escaped_text.
std::string format_refusal(const char* text);
