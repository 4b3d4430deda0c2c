// reductions.cpp: runs one row of zelfold's operator table. Streams the input sections slab by
// slab (open_nca / nca_get_slab) into the row's accumulation loop, checks the weights, and
// forms the result unit; broadcast and fill have their own short paths. Writing the results
// is left to output_creation.cpp.
#include "reductions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

static const char* const kModule = "reduce";

namespace fold {
namespace {

double* newArray(long n, int line)
{
    return static_cast<double*>(calloc_or_exit(static_cast<size_t>(n), sizeof(double), line,
                                               kModule));
}

// Values per weight: the first input section's list size cut into nweights equal blocks.
long weightBlock(const char* module, const FoldArgs& args)
{
    const long total = args.input->list_size;
    if (total % args.nweights != 0)
        fatal_error(__LINE__, module, (std::string(module) + ": wrong number of weights").c_str());
    return total / args.nweights;
}

// Every value of every input section, in list order, converted to the first one's unit.
template <class Row>
void streamInput(const Row& row, const FoldArgs& args, Accumulator& a)
{
    for (nca* section = args.input; section; section = section->next) {
        const int ncid = open_nca(section, args.input->units);
        double* values;
        long n;
        while ((n = nca_get_slab(ncid, &values)) >= 0) {
            accumulateValues(row, a, args.missingRule, values, n);
            free(values);
        }
    }
}

// The input's unit raised to power: none for an input without units, and none with a
// warning for a unit that the units library cannot raise (a text that is no unit, a unit
// with an origin such as degC), since the results themselves are sound.
const char* raisedUnit(const char* module, const char* unit, int power)
{
    if (!unit) return nullptr;
    char* raised = unitPower(unit, power);
    if (!raised)
        report_warning(std::string(module) + ": the unit \"" + unit +
                       "\" cannot be raised to a power; the result has no units");
    return raised;
}

const char* resultUnit(ResultUnit kind, const char* module, const char* inputUnit,
                       double maxCount)
{
    switch (kind) {
    case ResultUnit::Input: return inputUnit;
    case ResultUnit::Empty: return "";
    case ResultUnit::Squared: return raisedUnit(module, inputUnit, 2);
    case ResultUnit::PowerOfCount:
        return raisedUnit(module, inputUnit, static_cast<int>(std::floor(maxCount + 0.5)));
    }
    return nullptr;
}

template <class Step, class Finish>
int run(const Accumulation<Step, Finish>& row, const FoldArgs& args, double** result,
        const char** unit)
{
    if (row.weights == Weights::Refused && args.nweights != 0)
        fatal_error(__LINE__, row.module, (std::string(row.module) + ": -w not allowed").c_str());
    // prod's unit is the input's unit to the power of the most values on one element; its
    // count runs first and so is the one to refuse a wrong number of weights.
    double maxCount = -1;
    if (row.unit == ResultUnit::PowerOfCount) {
        double* counts;
        const char* ignored;
        if (run(kCountRow, args, &counts, &ignored) != 0)
            fatal_error(__LINE__, "prod", "prod: error calling count");
        for (long k = 0; k < args.output->list_size; ++k) maxCount = std::max(maxCount, counts[k]);
        free(counts);
    }
    const long block = args.nweights > 0 ? weightBlock(row.module, args) : 0;
    Accumulator a = startAccumulation(row, args.output->list_size,
                                      args.nweights > 0 ? args.weights : nullptr, block);
    // With no element to fall on, no value has a place; the stream is not read.
    if (a.N > 0) streamInput(row, args, a);
    *result = finishAccumulation(row, a);
    *unit = resultUnit(row.unit, row.module, args.input->units, maxCount);
    return 0;
}

// The first input section, read again from its start as often as the output needs.
int run(const Broadcast&, const FoldArgs& args, double** result, const char** unit)
{
    if (args.nweights != 0) fatal_error(__LINE__, "broadcast", "broadcast: -w not allowed");
    const long N = args.output->list_size;
    double* r = newArray(N, __LINE__);
    long i = 0;
    while (i < N) {
        const long before = i;
        const int ncid = open_nca(args.input, args.input->units);
        double* values;
        long n;
        while ((n = nca_get_slab(ncid, &values)) >= 0) {
            const long taken = std::min(n, N - i);
            std::copy(values, values + taken, r + i);
            i += taken;
            free(values);
        }
        // A pass that adds nothing would be repeated for ever.
        if (i == before)
            fatal_error(__LINE__, "broadcast", "broadcast: input section holds no values");
    }
    *result = r;
    *unit = args.input->units;
    return 0;
}

int run(const Fill&, const FoldArgs& args, double** result, const char** unit)
{
    const long N = args.output->list_size;
    double* r = newArray(N, __LINE__);
    std::fill(r, r + N, MISSING);
    *result = r;
    *unit = args.input->units;
    return 0;
}

}  // namespace

int reduce(const char* name, const FoldArgs& args, double** result, const char** unit)
{
    int status = 0;
    const bool found = findOperator([&](const auto& row) {
        if (std::strcmp(row.name, name) != 0) return false;
        status = run(row, args, result, unit);
        return true;
    });
    if (!found) fatal_error(__LINE__, kModule, "reduce: illegal reduction operator");
    return status;
}

}  // namespace fold
