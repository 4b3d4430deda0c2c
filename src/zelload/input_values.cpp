// input_values.cpp: getInputValue, the loader's reader of numbers and characters.
// Numbers follow the grammar of "%lf" (sign, digits, point, exponent), read byte by byte
// with one byte of look-ahead, so any byte stream, binary included, is safe input; what is
// not a number is skipped one byte at a time.
#include "input_values.h"

#include <cstdlib>

static const char* const kModule = "main";

static bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Appends the run of digits at c to text; returns the byte after it, and whether any came.
static int take_digits(InputStream& input, int c, bool* any)
{
    while (is_digit(c)) {
        input.number += (char)c;
        *any = true;
        c = getc(input.in);
    }
    return c;
}

// One number in the manner of "%lf": 1 with *x, 0 when only white space is left, -1 when
// the text there is not a number. Bytes that looked like the start of a number ("+", "1e")
// stay consumed; the byte that ended the match is put back.
static int scan_number(InputStream& input, double* x)
{
    int c;
    do c = getc(input.in);
    while (c != EOF && is_white(static_cast<char>(c)));
    if (c == EOF) return 0;

    input.number.clear();
    if (c == '+' || c == '-') {
        input.number += (char)c;
        c = getc(input.in);
    }
    bool digits = false;
    c = take_digits(input, c, &digits);
    if (c == '.') {
        input.number += '.';
        c = take_digits(input, getc(input.in), &digits);
    }
    bool complete = digits;
    if (digits && (c == 'e' || c == 'E')) {
        input.number += (char)c;
        c = getc(input.in);
        if (c == '+' || c == '-') {
            input.number += (char)c;
            c = getc(input.in);
        }
        complete = false;
        c = take_digits(input, c, &complete);
    }
    if (c != EOF) ungetc(c, input.in);
    if (!complete) return -1;
    *x = strtod(input.number.c_str(), nullptr);
    return 1;
}

// The one-sided test against the input's missing value m: everything at or beyond m, away
// from zero, is missing, with a margin of one part in 2^52 for m's own decimal rounding.
// m = 0 makes zero and all negative values missing.
static bool counts_as_missing(double x, double m)
{
    const double nearly = 1.0 - 0x1p-52;
    if (m > 0) return x >= m * nearly;
    if (m < 0) return x <= m * nearly;
    if (m == 0) return x <= DBL_MIN;
    return false;
}

int getInputValue(InputStream& input, double m, double replacement, nc_type type,
                  double* value)
{
    if (type == NC_CHAR || type == 0) {
        int c = getc(input.in);
        *value = c == EOF ? 0.0 : (double)c;
        return c != EOF;
    }
    double x;
    int got = scan_number(input, &x);
    if (got < 0) {
        fail(__LINE__, kModule, "getInputValue: input error", 0);
        fputs("skipping invalid input data\n", errorStream);
        do {
            if (getc(input.in) == EOF) return 0;
            got = scan_number(input, &x);
        } while (got < 0);
    }
    if (got == 0) return 0;
    *value = counts_as_missing(x, m) ? replacement : x;
    return 1;
}
