// text_printer.cpp: the row layout of the text output. A section's plan (format, fields per
// line, dates, the lengths of its blocks) is made when it begins; its values are then laid
// out one by one as pieces of them come in, through one output buffer, or (numbers) range by
// range into texts of their own from the line state that a value's index implies. Turning
// one number into text is value_format's job, reading the values is the callers'.
#include "output/text_printer.h"

#include "access/calendar.h"
#include "access/netcdf_types.h"
#include "access/section_conventions.h"
#include "access/type_dispatch.h"
#include "output/value_format.h"
#include "zel_config.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>

namespace {

// Everything the printer writes goes through this buffer: to stdout in large blocks, emptied
// before any call that may report, so that reports sent to stdout by -e stay in order; or
// into a text of the caller's, which grows as needed (the text of a range laid out apart).
class TextSink {
public:
    TextSink() : target_(stdout), buffer_(&own_) { own_.resize(kSize); }
    // Into text, from its start; flush leaves it holding what was written.
    explicit TextSink(std::string& text) : buffer_(&text) { text.resize(text.capacity()); }
    TextSink(const TextSink&) = delete;
    TextSink& operator=(const TextSink&) = delete;
    ~TextSink() { flush(); }

    // Room for n bytes (n <= kSize) at the returned address; commit says how many were used.
    char* reserve(size_t n)
    {
        if (n > buffer_->size() - used_) makeRoom(n);
        return buffer_->data() + used_;
    }
    void commit(size_t n) { used_ += n; }

    void write(const char* text, size_t n)
    {
        if (target_ && n > kSize) {
            flush();
            fwrite(text, 1, n, target_);
            return;
        }
        memcpy(reserve(n), text, n);
        used_ += n;
    }
    void write(const std::string& text) { write(text.data(), text.size()); }
    void put(char c) { *reserve(1) = c, commit(1); }

    void flush()
    {
        if (!target_) {
            buffer_->resize(used_);
            return;
        }
        if (used_) fwrite(buffer_->data(), 1, used_, target_);
        used_ = 0;
    }

private:
    static constexpr size_t kSize = 1 << 16;

    void makeRoom(size_t n)
    {
        if (target_) flush();
        else buffer_->resize(std::max({used_ + n, 2 * buffer_->size(), kSize}));
    }

    FILE* const target_ = nullptr;  // null: into *buffer_ only
    std::string own_;
    std::string* const buffer_;
    size_t used_ = 0;
};

// What one section is printed with.
struct SectionPlan {
    ValueFormat format;
    bool characters = false;   // character mode
    std::optional<TimeUnit> dates;  // values printed as the dates of this time unit
    long perLine = 0;          // L: fields per line
    int rank = 0;
    long block[MAX_NC_DIMS] = {};   // P[k]: values in one block of dimensions k .. rank-1
};

// The given format, else cFormat, else "%G" (whole numbers in full where shows_whole_numbers
// says so). A format that parse_format refuses is never used: it falls back as an absent one
// does.
void chooseFormat(const nca* section, const char* given, const char* cFormat,
                  ValueFormat* format)
{
    if (given) {
        if (parse_format(given, format) != FormatKind::Refused) return;
    } else if (parse_format(cFormat, format) != FormatKind::Refused) {
        return;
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

void planSection(const nca* section, const char* cFormat, const PrintOptions& options,
                 long columns, SectionPlan* plan)
{
    chooseFormat(section, options.format, cFormat, &plan->format);
    plan->characters = section->type == NC_CHAR || plan->format.kind == FormatKind::Character;
    plan->perLine = options.fieldsPerLine ? options.fieldsPerLine
                    : plan->characters    ? columns
                                          : options.defaultFields;
    if (options.dates && !plan->characters) plan->dates = dateUnit(section, options.unit);
    int rank = 0;
    long counts[MAX_NC_DIMS];
    for (const ncaDim* d = section->dims; d && rank < section->rank && rank < MAX_NC_DIMS;
         d = d->next)
        counts[rank++] = d->count;
    plan->rank = rank;
    long product = 1;
    for (int k = rank - 1; k >= 0; --k) plan->block[k] = product *= counts[k];
}

// Number of blocks (rows, planes, ...) that end with value number j (counted from 1);
// dimension 0 never ends a block.
int blockEnds(long j, const SectionPlan& plan)
{
    int ends = 0;
    for (int k = plan.rank - 1; k >= 1 && j % plan.block[k] == 0; --k) ++ends;
    return ends;
}

// A UTF-8 continuation byte (10xxxxxx), which belongs to the character before it.
bool continuesCharacter(int code) { return (code & 0xc0) == 0x80; }

// The continuation bytes that the UTF-8 lead byte code announces: 1 to 3, 0 for a byte that
// leads none (ASCII, or a byte that is no UTF-8), so that other text breaks as before.
int continuationBytes(int code)
{
    if ((code & 0xe0) == 0xc0) return 1;
    if ((code & 0xf0) == 0xe0) return 2;
    if ((code & 0xf8) == 0xf0) return 3;
    return 0;
}

// Prints value x; false when it is not a field (a missing character).
bool printValue(double x, const SectionPlan& plan, const std::string& missingText, TextSink& out)
{
    if (plan.characters) {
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
    if (plan.dates) {
        char* field = out.reserve(kTimeTextBytes);
        const int length = format_time_value(x, *plan.dates, field);
        if (length < 0) out.write(missingText);
        else out.commit(length);
        return true;
    }
    const ValueFormat& format = plan.format;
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

// The line state of one section: fields on the line, lines broken because full, values left
// in the row. It goes on from one piece to the next, so a section prints the same whole or
// slab by slab.
class SectionRows {
public:
    SectionRows(const SectionPlan& plan, long size, bool more, const std::string& missingText,
                TextSink& out)
        : plan_(plan), size_(size), more_(more), missingText_(missingText), out_(out),
          rowLength_(plan.rank >= 2 ? plan.block[plan.rank - 1] : 0), rowLeft_(rowLength_)
    {
    }

    void take(const double* values, long n)
    {
        for (long k = 0; k < n; ++k, ++i_) put(values[k]);
    }

    long index() const { return i_; }

    // The state before value i, as the values before it would leave it; only for numbers,
    // whose line state follows from i alone (characters count the text before them). Within
    // a row (the whole section below rank 2) every L-th field breaks its line.
    void seek(long i)
    {
        assert(!plan_.characters && "characters are laid out in order only");
        const long p = rowLength_ ? i % rowLength_ : i;
        const long perLine = plan_.perLine;
        rowLeft_ = rowLength_ ? rowLength_ - p : 0;
        fields_ = perLine > 0 ? p % perLine : 0;
        broken_ = perLine > 0 ? p / perLine : p;
        pending_ = 0;
        i_ = i;
    }

private:
    void put(double x)
    {
        const bool field = printValue(x, plan_, missingText_, out_);
        if (plan_.characters && x == 10.0) fields_ = 0;
        // Text counts characters, not bytes: a UTF-8 sequence is one field, and a full line
        // breaks only after its last byte.
        bool counted = field;
        if (plan_.characters && field) {
            const int code = static_cast<int>(std::fmod(std::trunc(x), 256.0)) & 0xff;
            counted = !continuesCharacter(code);
            pending_ = counted ? continuationBytes(code) : std::max(pending_ - 1, 0);
        }
        int ends = 0;
        if (rowLeft_ && --rowLeft_ == 0) {
            rowLeft_ = rowLength_;
            ends = blockEnds(i_ + 1, plan_);
        }
        long newlines = 0;
        if (ends == 0) {
            // The line test runs for a value that is no field too: with L <= 0 (COLUMNS
            // that is no number) a missing character still ends its line.
            if (counted) ++fields_;
            if (fields_ >= plan_.perLine && pending_ == 0) {
                newlines = 1;
                ++broken_;
            } else if (!plan_.characters) {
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

    const SectionPlan& plan_;
    const long size_;
    const bool more_;
    const std::string& missingText_;
    TextSink& out_;
    const long rowLength_;
    long rowLeft_;     // values until the next end of a row; 0 when rows never end
    long fields_ = 0;  // fields on the current line
    long broken_ = 0;  // lines broken because full since the last block end
    long i_ = 0;       // index of the next value in the section
    int pending_ = 0;  // bytes of the current UTF-8 character still to come
};

// Fields per line of character output: COLUMNS, else 80.
long screenColumns()
{
    const char* columnsText = getenv("COLUMNS");
    return columnsText ? decimal_option(columnsText) : 80;
}

}  // namespace

class TextPrinter::State {
public:
    explicit State(const PrintOptions& options)
        : options(options), missingText(options.missingText ? options.missingText : ""),
          columns(screenColumns())
    {
    }

    const PrintOptions& options;
    const std::string missingText;
    const long columns;
    TextSink out;
    SectionPlan plan;
    long size = 0;     // of the section begun last
    bool more = false; // another section follows it
    std::optional<SectionRows> rows;  // of the section begun last
};

TextPrinter::TextPrinter(const PrintOptions& options) : state_(std::make_unique<State>(options))
{
}

TextPrinter::~TextPrinter() = default;

void TextPrinter::begin(const nca* section, const char* cFormat)
{
    State& s = *state_;
    s.rows.reset();
    s.plan = SectionPlan();
    planSection(section, cFormat, s.options, s.columns, &s.plan);
    s.size = section->size;
    s.more = section->next != nullptr;
    s.rows.emplace(s.plan, s.size, s.more, s.missingText, s.out);
}

void TextPrinter::take(const double* values, long n)
{
    assert(state_->rows && "take before begin");
    state_->rows->take(values, n);
}

bool TextPrinter::laysOutAnywhere() const
{
    return state_->rows && !state_->plan.characters;
}

long TextPrinter::fieldBytes() const
{
    const SectionPlan& plan = state_->plan;
    if (plan.dates) return 24;  // "2000-01-01T00:00:00" and a blank
    const ValueFormat& f = plan.format;
    // Sign, a few integer digits, point and exponent around the precision's digits.
    const long number = std::max<long>(f.width, (f.precision < 0 ? 6 : f.precision) + 8);
    return static_cast<long>(f.prefix.size() + f.suffix.size()) + number + 1;
}

void TextPrinter::layOut(long first, const double* values, long n, std::string* text) const
{
    assert(laysOutAnywhere() && "layOut of characters, or before begin");
    const State& s = *state_;
    TextSink out(*text);
    SectionRows rows(s.plan, s.size, s.more, s.missingText, out);
    rows.seek(first);
    rows.take(values, n);
}

void TextPrinter::takeText(const std::string& text, long n)
{
    assert(laysOutAnywhere() && "takeText of characters, or before begin");
    State& s = *state_;
    s.out.write(text);
    s.rows->seek(s.rows->index() + n);
}

void TextPrinter::takeStrings(const std::vector<std::string>& texts, bool more)
{
    TextSink& out = state_->out;
    for (const std::string& text : texts) {
        out.write(text);
        out.put('\n');
    }
    if (more && !texts.empty()) out.put('\n');
}

void TextPrinter::flush()
{
    state_->out.flush();
}

bool shows_whole_numbers(const nca* section)
{
    return is_integer_type(section->type) && !is_packed(section->conventions);
}
