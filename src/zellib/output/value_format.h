// value_format.h: printf-style formats for one value, which come from outside the program
// (-f options, "C_format" attributes). A format is parsed once into a ValueFormat; only a
// parsed, accepted format is ever used, and the conversion handed to the C formatting routine
// is rebuilt from the parsed pieces, never copied from the input.
#pragma once

#include "zellib.h"

#include <string>

// What a format is good for.
//   Real:      literal text and "%%" around one e, E, f, g or G conversion, with flags
//              (- + space # 0), a width and a precision of at most 99.
//   Integer:   the same around one d, i, o, u, x or X conversion; the value is rounded to the
//              nearest integer (halves upward, as the writers round) and printed as a 64-bit
//              integer; o, u, x, X show negative values in 64-bit two's complement.
//   Character: exactly "%c", the text layout's character mode.
//   Refused:   anything else: s, n, p, a, c inside other text, '*' widths, length modifiers,
//              unknown flags, no conversion, two conversions, a width or precision above 99,
//              and control characters anywhere (escape codes would reach the terminal).
//   Whole:     never parsed (see whole_number_format): the default for stored integers.
enum class FormatKind { Refused, Real, Integer, Character, Whole };

constexpr int kMaxFormatNumber = 99;   // largest width or precision accepted

struct ValueFormat {
    FormatKind kind = FormatKind::Refused;
    std::string prefix;        // literal text before the conversion ("%%" already made "%")
    std::string suffix;        // literal text after it
    char conversion = 0;
    bool left = false, plus = false, space = false, alternate = false, zero = false;
    int width = 0;             // 0: none
    int precision = -1;        // -1: none
    char spec[24] = {};        // the conversion alone, rebuilt ("ll" added for Integer)
};

// Parses text (null counts as refused). Returns the kind and fills *format; for a refused
// format, *reason (when given) receives a short phrase saying why, for the caller's message.
FormatKind parse_format(const char* text, ValueFormat* format, std::string* reason = nullptr);

// The format that print_var gives the values of an unpacked integer variable when no other
// is given: %G, except that a whole number which %G would cut to six digits (magnitude from
// 1e6 up) prints all its digits. From 2^53 up, where doubles stop holding every integer, and
// for a value that is no whole number (after a unit conversion), it is %G.
void whole_number_format(ValueFormat* format);

// True when text is a Real, Integer or Character format (format_refusal gives "").
bool format_is_acceptable(const char* text);

// Bytes that one converted number can take: a width or precision of 99 with the 309 integer
// digits of DBL_MAX under %f stays well below it.
constexpr int kMaxFieldBytes = 512;

// Writes x by the conversion of a Real, Integer or Whole format (without its prefix and
// suffix) into field, which holds kMaxFieldBytes; returns the number of bytes written (no
// terminator), or -1 when an Integer conversion cannot represent x (NaN, or beyond the 64-bit
// range) or the format is no Real, Integer or Whole one, which the caller prints as missing.
// Real and Integer output is byte for byte that of the C library's printf.
int format_number(const ValueFormat& format, double x, char* field);
