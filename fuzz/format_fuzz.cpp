// format_fuzz.cpp: the format check of the text output over arbitrary format texts. An
// accepted format must print every value of a table without fault, give printf's bytes
// exactly for a real conversion, and print a section through print_var.
#include "fuzz_support.h"
#include "output/text_output.h"
#include "output/value_format.h"
#include "zellib.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const double kValues[] = {0.0,     -0.0,      1.0,     -1.5,   2.5,     -2.5,
                          0.1,     123456.789, 1e-310, 1e300,  -1e300,  DBL_MAX,
                          DBL_MIN, 9.2e18,    -9.3e18, 1e19,   INFINITY, -INFINITY,
                          NAN,     4503599627370497.0};
constexpr long kCount = sizeof kValues / sizeof kValues[0];

nca* section = nullptr;

void checkNumbers(const ValueFormat& format)
{
    char field[kMaxFieldBytes + 1];
    char expected[kMaxFieldBytes + 1];
    for (double x : kValues) {
        int length = format_number(format, x, field);
        if (length >= kMaxFieldBytes) fuzz_fail("field longer than kMaxFieldBytes");
        if (format.kind == FormatKind::Real) {
            if (length < 0) fuzz_fail("real conversion refused a value");
            int want = snprintf(expected, sizeof expected, format.spec, x);
            if (want != length || memcmp(expected, field, length) != 0)
                fuzz_fail("real conversion differs from printf");
        } else if (length < 0 && std::isfinite(x) && std::fabs(x) < 9e18) {
            fuzz_fail("integer conversion refused a value in range");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A standard-output section of kCount values, as zelfold makes one.
    stdoutDims = newNcaDim("x", 0, kCount, 0, nullptr, 0, nullptr);
    ncopts = 0;
    section = nasParse(0, nullptr);
    if (!section || section->size != kCount) fuzz_fail("no standard-output section");
    track_input_storage();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    ValueFormat format;
    std::string reason;
    FormatKind kind = parse_format(text.c_str(), &format, &reason);
    if (kind == FormatKind::Refused && reason.empty()) fuzz_fail("refused without a reason");
    if (kind == FormatKind::Real || kind == FormatKind::Integer) checkNumbers(format);
    ncopts = NC_VERBOSE;
    if (put_var_stdout(kValues, section, nullptr) != 0) fuzz_fail("put_var_stdout failed");
    const PrintOptions options{.format = text.c_str(), .missingText = "M"};
    if (print_var(section, options) != 0) fuzz_fail("print_var failed");
    release_input_storage();
    return 0;
}
