// load_sections.cpp: the loader's input modes and the distribution of the values.
// Variable mode reads in the mode of the first section's type and keeps as many values as
// the sections hold; attribute mode reads one attribute's values and decides its type; a
// string section takes one line of input per element.
// Conversion and writing are put_var's; all input is read before any file is opened.
#include "load_sections.h"

#include "input_values.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

static const char* const kModule = "main";

// Input values and how many there are.
struct Values {
    double* data;
    long count;
};

static long totalSize(const nca* first)
{
    long total = 0;
    for (const nca* s = first; s; s = s->next) total += s->size;
    return total;
}

// How many of the count input values the sections, of total values, take: at most total,
// after the report of the excess. No value to distribute stops the run before any file is
// touched, rather than write nothing and report success.
static long valuesTaken(long count, long total)
{
    if (count > total) {
        fail(__LINE__, kModule, "too much input data", 0);
        fputs("excess input data ignored\n", errorStream);
        count = total;
    }
    if (count == 0 && total > 0) fatal_error(__LINE__, kModule, "main: no input values");
    return count;
}

// Counts the input lines (*line, from 1) over the byte c of a text's input and refuses a NUL
// byte, at which every reader of the text would take it to end.
static void countTextByte(int c, long* line)
{
    if (c == '\n') ++*line;
    if (c == 0)
        fatal_error(__LINE__, kModule,
                    ("main: NUL byte in input line " + std::to_string(*line)).c_str());
}

static Values readVariableInput(const nca* first, const LoadOptions& options)
{
    const long total = totalSize(first);
    Values in{(double*)calloc_or_exit(total, sizeof(double), __LINE__, kModule), 0};
    InputStream input{stdin, {}};
    double x;
    long line = 1;
    while (getInputValue(input, options.missing, MISSING, first->type, &x)) {
        if (first->type == NC_CHAR) countTextByte(static_cast<int>(x), &line);
        if (in.count < total) in.data[in.count] = x;
        in.count++;
    }
    in.count = valuesTaken(in.count, total);
    return in;
}

// Appends x to in, growing the storage by doubling.
static void append(Values& in, long& capacity, double x)
{
    if (in.count == capacity) {
        capacity = capacity ? 2 * capacity : 256;
        double* grown = (double*)calloc_or_exit(capacity, sizeof(double), __LINE__, kModule);
        if (in.count) memcpy(grown, in.data, in.count * sizeof(double));
        free(in.data);
        in.data = grown;
    }
    in.data[in.count++] = x;
}

// Without -t: numbers when the text is a list of numbers, else the text itself, whose
// final newline gives way to the terminating zero.
static nc_type decideAttribute(Values& in)
{
    char* text = (char*)calloc_or_exit(in.count + 1, 1, __LINE__, kModule);
    for (long i = 0; i < in.count; i++) text[i] = (char)(unsigned char)in.data[i];
    double* numbers = nullptr;
    const long n = str2vec(text, &numbers);
    free(text);
    if (n >= 1) {
        free(in.data);
        in = Values{numbers, n};
        return NC_DOUBLE;
    }
    free(numbers);
    if (in.count >= 2 && in.data[in.count - 2] == '\n') {
        in.data[in.count - 2] = 0;
        in.count--;
    }
    return NC_CHAR;
}

static Values readAttributeInput(nca* first, const LoadOptions& options)
{
    if (first->next) fatal_error(__LINE__, kModule, "main: Assertion (! nca0->next) failed");
    const nc_type mode = options.attributeType ? options.attributeType : NC_CHAR;
    Values in{nullptr, 0};
    long capacity = 0;
    InputStream input{stdin, {}};
    double x;
    long line = 1;
    while (getInputValue(input, options.missing, MISSING, mode, &x)) {
        if (mode == NC_CHAR) countTextByte(static_cast<int>(x), &line);
        append(in, capacity, x);
    }
    if (mode == NC_CHAR) append(in, capacity, 0.0);  // the text always ends with its zero

    // netCDF counts an attribute's values in an int.
    if (in.count > INT_MAX) fatal_error(__LINE__, kModule, "too much input data");
    first->type = options.attributeType ? options.attributeType : decideAttribute(in);
    first->size = in.count;
    return in;
}

// The values of one section: the count input values from position k on, wrapping to the
// start, as a view into the input when no wrap is needed, else copied into scratch.
template <typename T>
static const T* sectionValues(const T* data, long count, long size, long& k,
                              std::vector<T>& scratch)
{
    if (count == 0) return data;
    const T* values = data + k;
    if (k + size <= count) {
        k = (k + size) % count;
        return values;
    }
    scratch.resize(size);
    for (long j = 0; j < size; j++) {
        scratch[j] = data[k];
        if (++k == count) k = 0;
    }
    return scratch.data();
}

// Stops the run before any file is written when one of the sections' files cannot be
// opened for writing (read-only, held by an HDF5 writer), so that no file is half loaded;
// then locks each local file against other runs and puts it on a copy unless the writes
// fit in place (writes_fit_in_place).
// A URL (OpenDAP, a store) is written where it is: no lock or copy reaches it.
static bool isLocalFile(const std::string& path)
{
    return path.find("://") == std::string::npos;
}

static void prepareFiles(const std::vector<PackedSection>& packed, const WriteChanges& changes)
{
    std::map<std::string, std::vector<const nca*>> byFile;
    for (const PackedSection& p : packed) byFile[p.section->filename].push_back(p.section);
    for (const auto& [path, sections] : byFile) {
        std::string refusal = write_refusal(path.c_str());
        if (refusal.empty() && isLocalFile(path)) refusal = lock_for_writing(path.c_str());
        if (!refusal.empty())
            fatal_error(__LINE__, kModule,
                        ("main: error opening output file " + path + ": " + refusal).c_str());
    }
    for (const auto& [path, sections] : byFile)
        if (isLocalFile(path) && !writes_fit_in_place(path.c_str(), sections, changes))
            stage_copy(path.c_str());
}

// Writes the packed sections in list order; each file gets the history line once, with its
// last section, however many sections the run writes there.
static void writeSections(std::vector<PackedSection>& packed, const LoadOptions& options,
                          const char* unit)
{
    prepareFiles(packed, {options.history, options.argv, unit});
    std::set<std::string> later;
    std::vector<int> history(packed.size(), 0);
    for (size_t n = packed.size(); n-- > 0;)
        if (later.insert(packed[n].section->filename).second) history[n] = options.history;
    for (size_t n = 0; n < packed.size(); ++n)
        if (put_var_write(&packed[n], history[n], options.argv, unit) != 0)
            fatal_error(__LINE__, kModule, "main: Error calling put_var");
}

// Input lines, one string each: a line ends at a newline, which it does not keep; a last
// line without one counts too. A NUL byte is refused (countTextByte).
static std::vector<std::string> readLines(FILE* in)
{
    std::vector<std::string> lines;
    std::string line;
    bool open = false;
    long number = 1;
    for (int c; (c = getc(in)) != EOF;) {
        countTextByte(c, &number);
        open = c != '\n';
        if (open) {
            line += static_cast<char>(c);
        } else {
            lines.push_back(line);
            line.clear();
        }
    }
    if (open) lines.push_back(line);
    return lines;
}

// Strings, one line each, for the elements of string variables or of one string attribute,
// which takes as many as there are lines.
static void loadStrings(nca* first, const LoadOptions& options)
{
    std::vector<std::string> lines = readLines(stdin);
    if (first->attname) {
        if (first->next) fatal_error(__LINE__, kModule, "main: Assertion (! nca0->next) failed");
        if (lines.size() > INT_MAX) fatal_error(__LINE__, kModule, "too much input data");
        first->size = static_cast<long>(lines.size());
    } else {
        lines.resize(valuesTaken(static_cast<long>(lines.size()), totalSize(first)));
    }
    std::vector<const char*> texts, scratch;
    for (const std::string& line : lines) texts.push_back(line.c_str());
    std::vector<PackedSection> packed;
    long k = 0;
    for (nca* s = first; s; s = s->next) {
        PackedSection p;
        const char* const* values =
            sectionValues(texts.data(), static_cast<long>(texts.size()), s->size, k, scratch);
        if (put_strings_pack(values, s, &p) != 0)
            fatal_error(__LINE__, kModule, "main: Error calling put_var");
        packed.push_back(p);
    }
    writeSections(packed, options, nullptr);
}

// -t string: the string type where the file holds it, a string variable or an attribute of
// a netCDF-4 file, which then takes one string per line; else the run stops with the reason.
static void takeStringType(nca* first)
{
    for (const nca* s = first; s; s = s->next) {
        std::string refusal;
        if (!s->attname && s->type != NC_STRING) {
            refusal = std::string("variable ") + s->varname + " of " + s->filename + " holds " +
                      section_type_name(s) + ", not strings";
        } else if (s->attname) {
            int ncid = -1;
            QuietCalls quiet;
            if (nc_open(s->filename, NC_NOWRITE, &ncid) == NC_NOERR) {
                refusal = classic_file_refusal(ncid, s->filename, NC_STRING);
                nc_close(ncid);
            }
        }
        if (!refusal.empty())
            fatal_error(__LINE__, kModule, ("main: -t string: " + refusal).c_str());
    }
    first->type = NC_STRING;
}

void loadSections(nca* first, const LoadOptions& options)
{
    progress_expect(first->attname ? 0 : totalSize(first), "values", false);
    if (options.attributeType == NC_STRING) {
        takeStringType(first);
        return loadStrings(first, options);
    }
    // -t gives an attribute its type; without it a string attribute stays one.
    if (first->type == NC_STRING && !(first->attname && options.attributeType))
        return loadStrings(first, options);
    Values in = first->attname ? readAttributeInput(first, options)
                               : readVariableInput(first, options);

    std::vector<PackedSection> packed;
    std::vector<double> scratch;
    long k = 0;
    for (nca* s = first; s; s = s->next) {
        PackedSection p;
        if (put_var_pack(sectionValues(in.data, in.count, s->size, k, scratch), s, options.unit,
                         &p) != 0)
            fatal_error(__LINE__, kModule, "main: Error calling put_var");
        packed.push_back(p);
    }
    free(in.data);
    writeSections(packed, options, options.unit);
}
