// value_format.cpp: checking outside formats and formatting one number with them.
// Parsing accepts a whitelist (see value_format.h) and rebuilds the conversion, so nothing but
// one double or one long long ever reaches snprintf. Formatting of finite reals without the
// '#' flag goes through std::to_chars, which is specified to give printf's digits exactly and
// is several times faster than glibc's printf, and so do whole numbers printed in full;
// everything else goes through snprintf.
#include "output/value_format.h"

#include "core/text_routines.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

bool isReal(char c) { return c && strchr("eEfgG", c); }
bool isInteger(char c) { return c && strchr("diouxX", c); }

// Reads the digits at *p, at most kMaxFormatNumber; false when the number is larger.
bool readNumber(const char*& p, int* value)
{
    long n = 0;
    while (*p >= '0' && *p <= '9') {
        n = n * 10 + (*p++ - '0');
        if (n > kMaxFormatNumber) return false;
    }
    *value = static_cast<int>(n);
    return true;
}

// Parses the conversion that starts after a '%' at p; returns the character after it, or
// null with *reason set.
const char* parseConversion(const char* p, ValueFormat* f, std::string* reason)
{
    for (;; ++p) {
        if (*p == '-') f->left = true;
        else if (*p == '+') f->plus = true;
        else if (*p == ' ') f->space = true;
        else if (*p == '#') f->alternate = true;
        else if (*p == '0') f->zero = true;
        else break;
    }
    if (*p == '*') return *reason = "'*' width", nullptr;
    if (!readNumber(p, &f->width)) return *reason = "width above 99", nullptr;
    if (*p == '.') {
        ++p;
        if (*p == '*') return *reason = "'*' precision", nullptr;
        if (!readNumber(p, &f->precision)) return *reason = "precision above 99", nullptr;
    }
    if (*p && strchr("hlLqjzt", *p))
        return *reason = std::string("length modifier '") + *p + "'", nullptr;
    if (!*p) return *reason = "incomplete conversion", nullptr;
    if (*p == 'c') return *reason = "%c must be the whole format", nullptr;
    if (!isReal(*p) && !isInteger(*p))
        return *reason = std::string("conversion '") + *p + "' does not print a number", nullptr;
    f->conversion = *p;
    return p + 1;
}

void buildSpec(ValueFormat* f)
{
    char* s = f->spec;
    *s++ = '%';
    if (f->left) *s++ = '-';
    if (f->plus) *s++ = '+';
    if (f->space) *s++ = ' ';
    if (f->alternate) *s++ = '#';
    if (f->zero) *s++ = '0';
    if (f->width) s += snprintf(s, 4, "%d", f->width);
    if (f->precision >= 0) s += snprintf(s, 5, ".%d", f->precision);
    if (f->kind == FormatKind::Integer) {
        *s++ = 'l';
        *s++ = 'l';
    }
    *s++ = f->conversion;
    *s = '\0';
}

// Pads body (sign already stripped) to the width as printf does for a finite real.
int pad(const ValueFormat& f, char sign, const char* body, int length, char* out)
{
    int total = length + (sign ? 1 : 0);
    int fill = f.width > total ? f.width - total : 0;
    char* o = out;
    if (!f.left && !f.zero) o = static_cast<char*>(memset(o, ' ', fill)) + fill;
    if (sign) *o++ = sign;
    if (!f.left && f.zero) o = static_cast<char*>(memset(o, '0', fill)) + fill;
    memcpy(o, body, length);
    o += length;
    if (f.left) o = static_cast<char*>(memset(o, ' ', fill)) + fill;
    return static_cast<int>(o - out);
}

int formatReal(const ValueFormat& f, double x, char* field)
{
    if (f.alternate || !std::isfinite(x)) return snprintf(field, kMaxFieldBytes, f.spec, x);
    std::chars_format style = std::chars_format::general;
    char c = f.conversion;
    if (c == 'e' || c == 'E') style = std::chars_format::scientific;
    if (c == 'f') style = std::chars_format::fixed;
    int precision = f.precision < 0 ? 6 : f.precision;
    char buffer[kMaxFieldBytes];
    char* digits = buffer;
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, x, style, precision);
    // The buffer holds any finite double at precision 99; should it not, printf still can.
    if (error != std::errc()) return snprintf(field, kMaxFieldBytes, f.spec, x);
    char sign = f.plus ? '+' : f.space ? ' ' : 0;
    if (*digits == '-') sign = *digits++;
    int length = static_cast<int>(end - digits);
    if (c == 'E' || c == 'G')
        if (char* e = static_cast<char*>(memchr(digits, 'e', length))) *e = 'E';
    return pad(f, sign, digits, length, field);
}

// %G shows every digit of a whole number below 1e6 already; from 2^53 up a double no longer
// holds every integer, so its digits would claim more than the value knows.
int formatWhole(const ValueFormat& f, double x, char* field)
{
    const double magnitude = std::fabs(x);
    if (magnitude < 1e6 || magnitude >= 0x1p53 || x != std::trunc(x))
        return formatReal(f, x, field);
    const auto end = std::to_chars(field, field + kMaxFieldBytes, static_cast<long long>(x)).ptr;
    return static_cast<int>(end - field);
}

// Nearest integer with halves upward, as d2nc rounds; false when it has no long long.
bool roundToInteger(double x, long long* value)
{
    double r = std::floor(x);
    if (x - r >= 0.5) r += 1.0;
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return false;
    *value = static_cast<long long>(r);
    return true;
}

}  // namespace

FormatKind parse_format(const char* text, ValueFormat* format, std::string* reason)
{
    std::string why;
    *format = ValueFormat();
    if (!text) why = "no format";
    if (text && strcmp(text, "%c") == 0) {
        format->kind = FormatKind::Character;
        format->conversion = 'c';
        return format->kind;
    }
    for (const char* p = text; p && *p && why.empty();) {
        std::string& literal = format->conversion ? format->suffix : format->prefix;
        if (is_control(*p)) {
            why = "control character " + escaped_text(std::string_view(p, 1));
        } else if (*p != '%') {
            literal += *p++;
        } else if (p[1] == '%') {
            literal += '%';
            p += 2;
        } else if (format->conversion) {
            why = "more than one conversion";
        } else {
            p = parseConversion(p + 1, format, &why);
        }
    }
    if (why.empty() && !format->conversion) why = "no conversion";
    if (!why.empty()) {
        *format = ValueFormat();
        if (reason) *reason = why;
        return FormatKind::Refused;
    }
    format->kind = isReal(format->conversion) ? FormatKind::Real : FormatKind::Integer;
    buildSpec(format);
    return format->kind;
}

std::string format_refusal(const char* text)
{
    ValueFormat format;
    std::string reason;
    parse_format(text, &format, &reason);
    return reason;
}

void whole_number_format(ValueFormat* format)
{
    parse_format("%G", format);
    format->kind = FormatKind::Whole;
}

bool format_is_acceptable(const char* text)
{
    ValueFormat format;
    return parse_format(text, &format) != FormatKind::Refused;
}

int format_number(const ValueFormat& format, double x, char* field)
{
    if (format.kind == FormatKind::Real) return formatReal(format, x, field);
    if (format.kind == FormatKind::Whole) return formatWhole(format, x, field);
    if (format.kind != FormatKind::Integer) return -1;
    long long value;
    if (!roundToInteger(x, &value)) return -1;
    if (format.conversion == 'd' || format.conversion == 'i')
        return snprintf(field, kMaxFieldBytes, format.spec, value);
    return snprintf(field, kMaxFieldBytes, format.spec, static_cast<unsigned long long>(value));
}
