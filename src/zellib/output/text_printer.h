// text_printer.h: the printer of the text output. It lays the values of sections out on
// standard output as they are handed to it, a piece at a time: blanks between fields, lines
// broken by the section's shape and by a count of fields, missing values as a text,
// characters as text, dates. It reads nothing: the callers (text_output.cpp) read the values
// and a section's "C_format" and feed them in; value_format.h turns one number into text.
#pragma once

#include "zellib.h"

#include <memory>
#include <string>
#include <vector>

class TextPrinter {
public:
    // A printer for the options, which must outlive it; COLUMNS is read here.
    explicit TextPrinter(const PrintOptions& options);
    // Sends what is still buffered to stdout.
    ~TextPrinter();
    TextPrinter(const TextPrinter&) = delete;
    TextPrinter& operator=(const TextPrinter&) = delete;

    // Starts section: the values that take receives from now on are its values, in section
    // order, laid out by its shape and type. The format of one value is the options' (when
    // parse_format accepts it), else cFormat (the section's "C_format", null for none) when it
    // gives none, else %G (whole numbers in full where shows_whole_numbers says so); a refused
    // format falls back as an absent one does. With the options' dates, values in a time unit
    // with an origin print as dates: an unknown calendar or an origin that is no date fails by
    // the library rule (module print_var), and the values then print as numbers.
    void begin(const nca* section, const char* cFormat);

    // Lays out the next n values of the section begun last. The state of the line goes on
    // from one piece to the next, so the section prints the same whole or in pieces.
    void take(const double* values, long n);

    // True when the values of the section begun last can be laid out from any of them on
    // (layOut): numbers and dates, not characters, whose lines follow the text before them.
    bool laysOutAnywhere() const;

    // Lays out values [first, first + n) of the section begun last into *text (replacing
    // it), as take would after the values before first; where laysOutAnywhere holds. It reads
    // only the section's plan, so several threads may lay out ranges at once.
    void layOut(long first, const double* values, long n, std::string* text) const;

    // The bytes that one value of the section begun last typically takes as text with its
    // separator, to bound the text of the ranges in flight (a value may take more).
    long fieldBytes() const;

    // Takes text that layOut made of the next n values of the section begun last: it goes out
    // as they would, and take and takeText go on after them.
    void takeText(const std::string& text, long n);

    // Prints the strings of a section of strings one per line, and an empty line after them
    // when more (another section follows) and there are any.
    void takeStrings(const std::vector<std::string>& texts, bool more);

    // Writes the text laid out so far to stdout. Call it before anything that may report, so
    // that a report sent to stdout by -e comes after the values printed before it.
    void flush();

private:
    class State;
    std::unique_ptr<State> state_;
};
