// text_routines.cpp: small text helpers of the library and the tools: cutting zelfold's
// output specification off its operands (argSplit), reading a list of reals (str2vec),
// growing, trimming and copying heap texts (str_cat, str_trim, copy_text), writing control
// characters as escapes (escaped_text), holding numbers read from text within an int, and
// the tuning settings read from the environment (positive_setting).
#include "core/text_routines.h"

#include "core/error_report.h"
#include "zellib.h"

#include <algorithm>
#include <climits>
#include <string>

#include <cstdlib>
#include <cstring>

bool is_white(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_control(char c)
{
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte < 32 || byte == 127;
}

std::string escaped_text(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        if (c == '\\') escaped += "\\\\";
        else if (c == '\n') escaped += "\\n";
        else if (c == '\t') escaped += "\\t";
        else if (!is_control(c)) escaped += c;
        else {
            const unsigned char byte = static_cast<unsigned char>(c);
            escaped += '\\';
            escaped += static_cast<char>('0' + (byte >> 6));
            escaped += static_cast<char>('0' + ((byte >> 3) & 7));
            escaped += static_cast<char>('0' + (byte & 7));
        }
    }
    return escaped;
}

namespace {

// str_cat's allocation failures are always printed on stderr: they happen where the normal
// error policy (and the allocation routine's own message) cannot be relied upon.
[[noreturn]] void strCatFailure(int line, const char* message)
{
    report_error_always(line, "str_cat", message);
    raise_failure();
}

}  // namespace

// The separator is " / " inside the word padded with one blank on each side, so a lone "/"
// word, or a slash with blanks (or the word's ends) around it, separates; "a/b" does not.
// out[0] points into the padded word (kept allocated) at the blank after the slash.
int argSplit(int n, char** words, char*** out)
{
    for (int i = 0; i < n; ++i) {
        char* padded = str_cat(str_cat(str_cat(nullptr, " "), words[i]), " ");
        char* separator = std::strstr(padded, " / ");
        if (!separator) {
            free(padded);
            continue;
        }
        const int texts = n - i;
        char** split = static_cast<char**>(
            calloc_or_exit(static_cast<size_t>(texts) + 1, sizeof(char*), __LINE__, "argSplit"));
        split[0] = separator + 2;
        for (int k = 1; k < texts; ++k) split[k] = words[i + k];
        *out = split;
        return texts;
    }
    return 0;
}

long str2vec(const char* text, double** vec)
{
    long count = 0;
    for (const char* p = text; *p; ++p)
        if (!is_white(*p) && (p == text || is_white(p[-1]))) ++count;

    double* values = static_cast<double*>(
        calloc_or_exit(static_cast<size_t>(count > 0 ? count : 1), sizeof(double), __LINE__,
                       "str2vec"));
    *vec = values;
    char* rest = const_cast<char*>(text);
    for (long i = 0; i < count; ++i) values[i] = strtod(rest, &rest);
    for (; *rest; ++rest)
        if (!is_white(*rest)) return -1;
    return count;
}

char* str_cat(char* s, const char* t)
{
    if (!t) t = "";
    const size_t tail = std::strlen(t);
    if (!s) {
        s = static_cast<char*>(malloc(tail + 1));
        if (!s) strCatFailure(__LINE__, "calling malloc");
        std::memcpy(s, t, tail + 1);
        return s;
    }
    const size_t head = std::strlen(s);
    char* grown = static_cast<char*>(realloc(s, head + tail + 1));
    if (!grown) strCatFailure(__LINE__, "calling realloc");
    std::memcpy(grown + head, t, tail + 1);
    return grown;
}

char* str_trim(const char* text)
{
    const char* first = text;
    while (*first == ' ') ++first;
    const char* end = first + std::strlen(first);
    while (end > first && end[-1] == ' ') --end;
    const size_t length = static_cast<size_t>(end - first);
    char* copy = static_cast<char*>(calloc_or_exit(length + 1, 1, __LINE__, "str_trim"));
    std::memcpy(copy, first, length);
    return copy;
}

char* copy_text(const char* text, size_t length)
{
    char* copy = static_cast<char*>(calloc_or_exit(length + 1, 1, __LINE__, "copy_text"));
    std::memcpy(copy, text, length);
    return copy;
}

char* copy_text(const char* text)
{
    return text ? copy_text(text, std::strlen(text)) : nullptr;
}

int clamp_to_int(long n)
{
    return static_cast<int>(n < INT_MIN ? INT_MIN : n > INT_MAX ? INT_MAX : n);
}

int decimal_option(const char* text)
{
    return clamp_to_int(strtol(text, nullptr, 10));
}

long positive_setting(const char* name, long fallback, long most)
{
    const char* text = std::getenv(name);
    const long value = text ? std::strtol(text, nullptr, 10) : 0;
    return value > 0 ? std::min(value, most) : fallback;
}
