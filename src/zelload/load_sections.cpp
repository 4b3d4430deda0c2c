// load_sections.cpp: the loader's input modes and the distribution of the values.
// Variable mode reads in the mode of the first section's type and keeps as many values as
// the sections hold; attribute mode reads one attribute's values and decides its type.
// Conversion and writing are put_var's; all input is read before any file is opened.
#include "load_sections.h"

#include "input_values.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

static const char* const kModule = "main";

// Input values and how many there are.
struct Values {
    double* data;
    long count;
};

static Values readVariableInput(const nca* first, const LoadOptions& options)
{
    long total = 0;
    for (const nca* s = first; s; s = s->next) total += s->size;
    Values in{(double*)calloc_or_exit(total, sizeof(double), __LINE__, kModule), 0};
    InputStream input{stdin, {}};
    double x;
    while (getInputValue(input, options.missing, MISSING, first->type, &x)) {
        if (in.count < total) in.data[in.count] = x;
        in.count++;
    }
    if (in.count > total) {
        fail(__LINE__, kModule, "too much input data", 0);
        fputs("excess input data ignored\n", errorStream);
        in.count = total;
    }
    // No value to distribute: stop before any file is touched rather than write nothing
    // and report success.
    if (in.count == 0 && total > 0) fatal_error(__LINE__, kModule, "main: no input values");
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
    while (getInputValue(input, options.missing, MISSING, mode, &x)) append(in, capacity, x);
    if (mode == NC_CHAR) append(in, capacity, 0.0);  // the text always ends with its zero

    // netCDF counts an attribute's values in an int.
    if (in.count > INT_MAX) fatal_error(__LINE__, kModule, "too much input data");
    first->type = options.attributeType ? options.attributeType : decideAttribute(in);
    first->size = in.count;
    return in;
}

// The values of one section: the input from position k on, wrapping to the start, as a
// view into the input when no wrap is needed, else copied into scratch.
static const double* sectionValues(const Values& in, long size, long& k,
                                   std::vector<double>& scratch)
{
    if (in.count == 0) return in.data;
    const double* values = in.data + k;
    if (k + size <= in.count) {
        k = (k + size) % in.count;
        return values;
    }
    scratch.resize(size);
    for (long j = 0; j < size; j++) {
        scratch[j] = in.data[k];
        if (++k == in.count) k = 0;
    }
    return scratch.data();
}

void loadSections(nca* first, const LoadOptions& options)
{
    Values in = first->attname ? readAttributeInput(first, options)
                               : readVariableInput(first, options);

    std::vector<PackedSection> packed;
    std::vector<double> scratch;
    long k = 0;
    for (nca* s = first; s; s = s->next) {
        PackedSection p;
        if (put_var_pack(sectionValues(in, s->size, k, scratch), s, options.unit, &p) != 0)
            fatal_error(__LINE__, kModule, "main: Error calling put_var");
        packed.push_back(p);
    }
    free(in.data);
    for (PackedSection& p : packed)
        if (put_var_write(&p, options.history, options.argv, options.unit) != 0)
            fatal_error(__LINE__, kModule, "main: Error calling put_var");
}
