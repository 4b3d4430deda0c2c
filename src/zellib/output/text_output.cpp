// text_output.cpp: the suite's text layout of values on standard output.
// put_var_stdout converts a tool's results into the standard-output section (print_var_streamed
// converts and prints them piece by piece, for results too many to hold); print_var prints
// a list of sections: values separated by blanks, lines broken by the section's shape and by
// a count of fields, missing values as a text, characters as text, strings one per line.
// Reading is get_var's job, formats value_format's; this module only lays the text out,
// through one output buffer.
#include "access/calendar.h"
#include "access/section_conventions.h"
#include "access/type_dispatch.h"
#include "output/value_format.h"
#include "zellib.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Everything print_var writes goes through this buffer to stdout in large blocks. It is
// emptied before any call that may report, so that reports sent to stdout by -e stay in order.
class TextSink {
public:
    TextSink() = default;
    TextSink(const TextSink&) = delete;
    TextSink& operator=(const TextSink&) = delete;
    ~TextSink() { flush(); }

    // Room for n bytes (n <= kSize) at the returned address; commit says how many were used.
    char* reserve(size_t n)
    {
        if (n > kSize - used_) flush();
        return buffer_ + used_;
    }
    void commit(size_t n) { used_ += n; }

    void write(const char* text, size_t n)
    {
        if (n > kSize - used_) flush();
        if (n > kSize) {
            fwrite(text, 1, n, stdout);
            return;
        }
        memcpy(buffer_ + used_, text, n);
        used_ += n;
    }
    void write(const std::string& text) { write(text.data(), text.size()); }
    void put(char c) { *reserve(1) = c, commit(1); }

    void flush()
    {
        if (used_) fwrite(buffer_, 1, used_, stdout);
        used_ = 0;
    }

private:
    static constexpr size_t kSize = 1 << 16;
    char buffer_[kSize];
    size_t used_ = 0;
};

// What one section is printed with.
struct Layout {
    ValueFormat format;
    bool characters = false;   // character mode
    std::optional<TimeUnit> dates;  // values printed as the dates of this time unit
    long perLine = 0;          // L: fields per line
    int rank = 0;
    long block[MAX_NC_DIMS] = {};   // P[k]: values in one block of dimensions k .. rank-1
};

// The given format, else the section's "C_format" attribute, else "%G" (whole numbers in full
// where shows_whole_numbers says so). A format that parse_format refuses is never used: it
// falls back as an absent one does.
void chooseFormat(const nca* section, const char* given, ValueFormat* format)
{
    if (given) {
        if (parse_format(given, format) != FormatKind::Refused) return;
    } else if (section->filename) {
        if (parse_format(section_C_format(section), format) != FormatKind::Refused) return;
    }
    if (shows_whole_numbers(section))
        whole_number_format(format);
    else
        parse_format("%G", format);
}

// The time unit that dates are printed in: the values' unit (the one asked for, else the
// file's), when it is "<unit> since <date>" in a calendar the tools know; an unknown
// calendar, or an origin that is no date of the calendar, fails by the library rule rather
// than print numbers that look like an answer.
std::optional<TimeUnit> dateUnit(const nca* section, const char* unit)
{
    const char* text = unit ? unit : section->conventions.units;
    const char* calendarName = section->conventions.calendar;
    const std::optional<Calendar> calendar = calendar_named(calendarName);
    if (!calendar) {
        const std::string message =
            std::string("print_var: unknown calendar \"") + calendarName + "\"";
        return fail(__LINE__, "print_var", message.c_str(), std::optional<TimeUnit>());
    }
    TimeUnit time;
    std::string reason;
    if (!text || !strcasestr(text, " since ")) return std::nullopt;
    if (!parse_time_unit(text, *calendar, &time, &reason))
        return fail(__LINE__, "print_var", ("print_var: " + reason).c_str(),
                    std::optional<TimeUnit>());
    return time;
}

void planLayout(const nca* section, const char* given, long columns, int numericDefault,
                int fieldsPerLine, Layout* layout)
{
    chooseFormat(section, given, &layout->format);
    layout->characters =
        section->type == NC_CHAR || layout->format.kind == FormatKind::Character;
    layout->perLine = fieldsPerLine ? fieldsPerLine
                      : layout->characters ? columns
                                           : numericDefault;
    int rank = 0;
    long counts[MAX_NC_DIMS];
    for (const ncaDim* d = section->dims; d && rank < section->rank && rank < MAX_NC_DIMS;
         d = d->next)
        counts[rank++] = d->count;
    layout->rank = rank;
    long product = 1;
    for (int k = rank - 1; k >= 0; --k) layout->block[k] = product *= counts[k];
}

// Number of blocks (rows, planes, ...) that end with value number j (counted from 1);
// dimension 0 never ends a block.
int blockEnds(long j, const Layout& layout)
{
    int ends = 0;
    for (int k = layout.rank - 1; k >= 1 && j % layout.block[k] == 0; --k) ++ends;
    return ends;
}

// Prints value x; false when it is not a field (a missing character).
bool printValue(double x, const Layout& layout, const std::string& missingText, TextSink& out)
{
    if (layout.characters) {
        if (x == MISSING || !std::isfinite(x)) return false;
        // The low eight bits of x truncated toward zero; fmod keeps huge values defined.
        int code = static_cast<int>(std::fmod(std::trunc(x), 256.0));
        out.put(static_cast<char>(code & 0xff));
        return true;
    }
    if (x == MISSING) {
        out.write(missingText);
        return true;
    }
    if (layout.dates) {
        char* field = out.reserve(kTimeTextBytes);
        const int length = format_time_value(x, *layout.dates, field);
        if (length < 0) out.write(missingText);
        else out.commit(length);
        return true;
    }
    const ValueFormat& format = layout.format;
    if (!format.prefix.empty()) out.write(format.prefix);
    char* field = out.reserve(kMaxFieldBytes);
    int length = format_number(format, x, field);
    if (length < 0) {
        out.write(missingText);  // an integer conversion that cannot show x
    } else {
        out.commit(length);
    }
    if (!format.suffix.empty()) out.write(format.suffix);
    return true;
}

// Lays out the values of one section as they come, in any number of pieces: the state of
// the line (fields on it, lines broken because full, values left in the row) goes on from
// one piece to the next, so a section prints the same whole or slab by slab.
class SectionPrinter {
public:
    SectionPrinter(const Layout& layout, long size, bool more, const std::string& missingText,
                   TextSink& out)
        : layout_(layout), size_(size), more_(more), missingText_(missingText), out_(out),
          rowLength_(layout.rank >= 2 ? layout.block[layout.rank - 1] : 0), rowLeft_(rowLength_)
    {
    }

    void take(const double* values, long n)
    {
        for (long k = 0; k < n; ++k, ++i_) put(values[k]);
    }

private:
    void put(double x)
    {
        const bool field = printValue(x, layout_, missingText_, out_);
        if (layout_.characters && x == 10.0) fields_ = 0;
        int ends = 0;
        if (rowLeft_ && --rowLeft_ == 0) {
            rowLeft_ = rowLength_;
            ends = blockEnds(i_ + 1, layout_);
        }
        long newlines = 0;
        if (ends == 0) {
            // The line test runs for a value that is no field too: with L <= 0 (COLUMNS
            // that is no number) a missing character still ends its line.
            if (field) ++fields_;
            if (fields_ >= layout_.perLine) {
                newlines = 1;
                ++broken_;
            } else if (!layout_.characters) {
                out_.put(' ');
            }
        } else {
            newlines = ends + (broken_ > 0 ? 1 : 0);
            broken_ = 0;
        }
        if (i_ == size_ - 1) newlines = more_ ? newlines + 1 : 1;
        if (newlines > 0) {
            fields_ = 0;
            while (newlines-- > 0) out_.put('\n');
        }
    }

    const Layout& layout_;
    const long size_;
    const bool more_;
    const std::string& missingText_;
    TextSink& out_;
    const long rowLength_;
    long rowLeft_;     // values until the next end of a row; 0 when rows never end
    long fields_ = 0;  // fields on the current line
    long broken_ = 0;  // lines broken because full since the last block end
    long i_ = 0;       // index of the next value in the section
};

// Prints the strings of a section of strings one per line, and an empty line after them
// when another section follows; false when they cannot be read.
bool printStrings(const nca* section, bool more, TextSink& out)
{
    out.flush();
    std::vector<std::string> texts;
    if (!get_strings(section, &texts)) return false;
    for (const std::string& text : texts) {
        out.write(text);
        out.put('\n');
    }
    if (more && !texts.empty()) out.put('\n');
    return true;
}

}  // namespace

bool shows_whole_numbers(const nca* section)
{
    const bool packed = is_packed(section->conventions);
    return zeltypes::with_number_type(
        section->type,
        [packed](auto number) {
            using N = decltype(number);
            return std::is_integral_v<typename N::type> && N::id != NC_CHAR && !packed;
        },
        [] { return false; });
}

int stdout_conversion(const nca* section, const char* unit, StdoutConversion* conversion)
{
    static const char* const kModule = "put_var_stdout";
    double slope, intercept;
    if (to_section_units(section, unit, &slope, &intercept) != 0)
        return fail(__LINE__, kModule, "put_var_stdout: error in unit conversion using unitCoeffs", -1);
    if (section->type != NC_DOUBLE)
        return fail(__LINE__, kModule, "put_var_stdout: type not NC_DOUBLE", -1);
    *conversion = {slope, intercept, section->conventions.add_offset,
                   section->conventions.scale_factor};
    return 0;
}

namespace {

void convertForStdout(const double* values, long n, const StdoutConversion& c, double* out)
{
    const double slope = c.slope, intercept = c.intercept, offset = c.offset, scale = c.scale;
    for (long i = 0; i < n; ++i) {
        const double v = values[i];
        out[i] = v == MISSING ? MISSING : ((slope * v + intercept) - offset) / scale;
    }
}

// Fields per line of character output: COLUMNS, else 80.
long screenColumns()
{
    const char* columnsText = getenv("COLUMNS");
    return columnsText ? decimal_option(columnsText) : 80;
}

}  // namespace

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

void print_var_streamed(nca* section, const SectionValues& values,
                       const StdoutConversion& conversion, const char* format,
                       const char* missingText, int numericDefault, int fieldsPerLine)
{
    // Values per piece: the text of one piece goes out before the next is read.
    constexpr long kPieceValues = 1 << 16;
    const std::string missing = missingText ? missingText : "";
    TextSink out;
    Layout layout;
    planLayout(section, format, screenColumns(), numericDefault, fieldsPerLine, &layout);
    SectionPrinter printer(layout, section->size, section->next != nullptr, missing, out);
    std::vector<double> piece(static_cast<size_t>(std::min(std::max(section->size, 1L),
                                                           kPieceValues)));
    for (long first = 0; first < section->size; first += kPieceValues) {
        const long n = std::min(kPieceValues, section->size - first);
        out.flush();  // before the read, which may report
        values(first, n, piece.data());
        convertForStdout(piece.data(), n, conversion, piece.data());
        printer.take(piece.data(), n);
    }
}

// Prints first and every later section of its list. A section whose values cannot be had
// (get_var failed under -p, or a standard-output section without values) is skipped and the
// others are still printed; the result is then 1, else 0.
int print_var(nca* first, const char* unit, const char* format, const char* missingText,
              int numericDefault, int fieldsPerLine, bool dates)
{
    const long columns = screenColumns();
    const std::string missing = missingText ? missingText : "";
    TextSink out;
    int result = 0;
    for (nca* section = first; section; section = section->next) {
        if (section->type == NC_STRING && section->filename) {
            if (!printStrings(section, section->next != nullptr, out)) result = 1;
            continue;
        }
        out.flush();
        Layout layout;
        planLayout(section, format, columns, numericDefault, fieldsPerLine, &layout);
        if (dates && !layout.characters) layout.dates = dateUnit(section, unit);
        SectionPrinter printer(layout, section->size, section->next != nullptr, missing, out);
        if (!section->filename) {
            if (!section->values) {
                result = 1;
                continue;
            }
            printer.take(section->values, section->size);
            free(section->values);
            section->values = nullptr;
        } else if (get_var_slabs(section, unit, [&](const double* values, long n) {
                       printer.take(values, n);
                       out.flush();  // before the next read, which may report
                   }) != 0) {
            result = 1;
        }
    }
    return result;
}
