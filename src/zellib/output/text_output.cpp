// text_output.cpp: the flows that feed the text printer (text_printer.h). print_var reads a
// list of sections, each range by range through get_var (or from its record for the
// standard-output section): numbers are laid out as text range by range, in the decoding
// threads where the section has them, characters slab by slab in order. print_stdout_section
// pulls a tool's results for the standard-output section in pieces, converts each piece and
// hands it on. put_var_stdout converts results into the standard-output section's record. A
// section's "C_format" comes from its conventions (section_C_format), never from the printer.
#include "output/text_output.h"

#include "access/get_var.h"
#include "access/unitLib.h"
#include "output/text_printer.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

void convertForStdout(const double* values, long n, const StdoutConversion& c, double* out)
{
    const double slope = c.slope, intercept = c.intercept, offset = c.offset, scale = c.scale;
    for (long i = 0; i < n; ++i) {
        const double v = values[i];
        out[i] = v == MISSING ? MISSING : ((slope * v + intercept) - offset) / scale;
    }
}

// The numbers of a section laid out range by range, in the reading's threads where it has
// them, and written in section order.
class TextRanges : public RangeConsumer {
public:
    explicit TextRanges(TextPrinter& printer) : printer_(printer) {}
    void open(int slots) override { texts_.resize(static_cast<size_t>(slots)); }
    void finish(int slot, long first, const double* values, long n) override
    {
        printer_.layOut(first, values, n, &texts_[slot]);
    }
    void take(int slot, long, const double*, long n) override
    {
        printer_.takeText(texts_[slot], n);
        printer_.flush();  // before the next read, which may report
    }
    long resultBytesPerValue() const override { return printer_.fieldBytes(); }

private:
    TextPrinter& printer_;
    std::vector<std::string> texts_;
};

// Feeds one section to the printer: its strings, or its values read slab by slab (taken
// from the record for a section without file, which are released after). False when they
// cannot be had (a read failed under -p, a standard-output section without values).
bool printSection(TextPrinter& printer, nca* section, const PrintOptions& options)
{
    printer.flush();  // before the reads, which may report
    const bool more = section->next != nullptr;
    if (section->type == NC_STRING && section->filename) {
        std::vector<std::string> texts;
        if (!get_strings(section, &texts)) return false;
        printer.takeStrings(texts, more);
        return true;
    }
    printer.begin(section,
                  options.format || !section->filename ? nullptr : section_C_format(section));
    if (!section->filename) {
        if (!section->values) return false;
        printer.take(section->values, section->size);
        free(section->values);
        section->values = nullptr;
        return true;
    }
    if (printer.laysOutAnywhere()) {
        TextRanges ranges(printer);
        return get_var_ranges(section, options.unit, ranges) == 0;
    }
    return get_var_slabs(section, options.unit, [&](const double* values, long n) {
               printer.take(values, n);
               printer.flush();  // before the next read, which may report
           }) == 0;
}

}  // namespace

int stdout_conversion(const nca* section, const char* unit, StdoutConversion* conversion)
{
    static const char* const kModule = "put_var_stdout";
    double slope, intercept;
    const SectionConventions& c = section->conventions;
    if (unitCoeffs(unit, c.units, &slope, &intercept, c.calendar) != 0)
        return fail(__LINE__, kModule, "put_var_stdout: error in unit conversion using unitCoeffs", -1);
    if (section->type != NC_DOUBLE)
        return fail(__LINE__, kModule, "put_var_stdout: type not NC_DOUBLE", -1);
    *conversion = {slope, intercept, c.add_offset, c.scale_factor};
    return 0;
}

// Converts size values in unit `unit` into the standard-output section's `values`, in the
// unit of its `units`. Returns 0, or -1 after a report when NC_FATAL is clear.
int put_var_stdout(const double* values, nca* section, const char* unit)
{
    StdoutConversion conversion;
    if (stdout_conversion(section, unit, &conversion) != 0) return -1;
    const long size = section->size;
    double* converted = static_cast<double*>(malloc((size > 0 ? size : 1) * sizeof(double)));
    if (!converted)
        return fail(__LINE__, "put_var_stdout", "put_var_stdout: error calling malloc", -1);
    convertForStdout(values, size, conversion, converted);
    free(section->values);
    section->values = converted;
    return 0;
}

void print_stdout_section(const nca* section, const SectionValues& values,
                          const StdoutConversion& conversion, const char* cFormat,
                          const PrintOptions& options)
{
    // Values per piece: the text of one piece goes out before the next is pulled.
    constexpr long kPieceValues = 1 << 16;
    TextPrinter printer(options);
    printer.begin(section, cFormat);
    std::vector<double> piece(static_cast<size_t>(std::min(std::max(section->size, 1L),
                                                           kPieceValues)));
    for (long first = 0; first < section->size; first += kPieceValues) {
        const long n = std::min(kPieceValues, section->size - first);
        printer.flush();  // before the pull, which may read and report
        values(first, n, piece.data());
        convertForStdout(piece.data(), n, conversion, piece.data());
        printer.take(piece.data(), n);
    }
}

// Prints first and every later section of its list. A section whose values cannot be had
// (get_var failed under -p, or a standard-output section without values) is skipped and the
// others are still printed; the result is then 1, else 0.
int print_var(nca* first, const PrintOptions& options)
{
    TextPrinter printer(options);
    int result = 0;
    for (nca* section = first; section; section = section->next)
        if (!printSection(printer, section, options)) result = 1;
    return result;
}
