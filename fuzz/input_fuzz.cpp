// input_fuzz.cpp: zelload's reading of its input (getInputValue) over arbitrary bytes, in
// character and numeric mode, against several missing values; in character mode the text
// then goes through str2vec, as an attribute without -t does. The first byte chooses the
// mode and the missing value; the rest is the input.
#include "fuzz_support.h"
#include "input_values.h"
#include "zellib.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace {

const nc_type kTypes[] = {0, NC_CHAR, NC_DOUBLE, NC_SHORT, NC_FLOAT};
const double kMissing[] = {DBL_MAX, 0.0, -999.0, 1e-300, -DBL_MAX, 5.0};

FILE* openBytes(const uint8_t* data, size_t size)
{
    if (size == 0) return fopen("/dev/null", "r");
    return fmemopen(const_cast<uint8_t*>(data), size, "r");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    errorStream = fopen("/dev/null", "w");
    track_input_storage();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const nc_type type = kTypes[data[0] % 5];
    const double m = kMissing[(data[0] / 5) % 6];
    InputStream input{openBytes(data + 1, size - 1), {}};
    if (!input.in) fuzz_fail("cannot open the input bytes");
    ncopts = NC_VERBOSE;
    const bool characters = type == NC_CHAR || type == 0;
    std::string text;
    double value;
    size_t count = 0;
    while (getInputValue(input, m, MISSING, type, &value)) {
        if (++count > size) fuzz_fail("more values than input bytes");
        if (characters) {
            if (value < 0 || value > 255 || value != std::floor(value)) fuzz_fail("bad byte");
            text += static_cast<char>(static_cast<unsigned char>(value));
        } else if (std::isnan(value)) {
            fuzz_fail("a NaN read from text");
        }
    }
    if (characters && value != 0.0) fuzz_fail("end of character input is not 0");
    fclose(input.in);
    if (characters) {
        double* vec = nullptr;
        long n = str2vec(text.c_str(), &vec);
        if (n < -1 || (n > 0 && !vec)) fuzz_fail("str2vec result");
    }
    release_input_storage();
    return 0;
}
