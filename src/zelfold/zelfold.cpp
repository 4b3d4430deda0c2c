// zelfold.cpp: zelfold's command line and flow. Reads the options, resolves the input
// specification, has the output created and resolved, runs the chosen operator and writes
// the results; the operators live in reductions.cpp, the output stage in output_creation.cpp.
#include "output_creation.h"
#include "reductions.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

static const char* const kModule = "main";

namespace {

constexpr const char* kDefaultMissingText = "_";
constexpr int kDefaultFields = 10;
// -c when not given: above any rank the library allows, so it stands for "absent".
constexpr int kNoRank = 101;

struct Options {
    int rank = kNoRank;
    nc_type type = 0;
    const char* missingText = kDefaultMissingText;
    const char* format = nullptr;
    int fieldsPerLine = 0;
    const char* unit = nullptr;
    bool missingRule = false;
    const char* reduction = "broadcast";
    long nweights = 0;
    double* weights = nullptr;
    int history = 0;
};

// The usage text, onto out: standard output for --help, else the error stream.
void printUsage(FILE* out, const char* program)
{
    fprintf(out, "Usage: %s [options] <ZELI> / <ZELO>\n", program);
    fputs("<ZELI>: ZEL specification for input\n", out);
    fputs("<ZELO>: ZEL specification for output (default: stdout)\n", out);
    fputs("-e            Write error messages to stdout not stderr\n", out);
    fputs("-H            Exclude time-stamp & LOGNAME from history\n", out);
    fputs("-h            Do not write history\n", out);
    fputs("-m            If any value missing then result missing\n", out);
    fputs("-p            Persevere after errors\n", out);
    fputs("-s            Silent mode: Suppress warning messages\n", out);
    fputs("-b <int>:     Max. buffer size (Kbytes) (default: 512)\n", out);
    fputs("-c <int>:     Rank (decrement if < 0) of any Created variable including stdout\n", out);
    fputs("              (default: input rank for broadcast, else -1)\n", out);
    fputs("-f <string>:  Format for stdout (default: C_format attribute (\"%G\" if none))\n", out);
    fprintf(out, "-M <string>:  Missing value for stdout (default: %s )\n", kDefaultMissingText);
    fprintf(out, "-n <integer>: Number of fields per line for stdout (default: %d if numeric)\n",
            kDefaultFields);
    fputs("              (Environment variable COLUMNS defines default for characters)\n", out);
    const std::string head = "-r <string>:  Reduction type (";
    fprintf(out, "%s%s) (default: broadcast)\n", head.c_str(),
            fold::operatorList(static_cast<long>(head.size()), 70, "               ").c_str());
    fputs("-t <type>:    New variable type (default: input type): char byte short int (long)\n", out);
    fputs("              float double, ubyte ushort uint int64 uint64 (netCDF-4, CDF-5)\n", out);
    fputs("-u <string>:  Unit of measure for stdout (default: unit in file)\n", out);
    fputs("-w <reals>:   Weight vector(e.g. -w '3 1.5 .8')\n", out);
}

[[noreturn]] void usage(const char* program)
{
    printUsage(errorStream, program);
    raise_failure();
}

// Options are scanned up to the first operand; returns the index of that operand.
int scanOptions(int argc, char** argv, Options& o)
{
    o.history = argc;
    int c;
    while ((c = zel::getopt(argc, argv, "eHhmpsb:c:f:M:n:r:t:u:w:")) != -1) {
        if (apply_common_option(c)) continue;
        switch (c) {
        case 'H': o.history = -o.history; break;
        case 'h': o.history = 0; break;
        case 'm': o.missingRule = true; break;
        case 'b': maxBufferBytes = decimal_option(zel::optarg) * 1024L; break;
        case 'c': o.rank = decimal_option(zel::optarg); break;
        case 'f': {
            const std::string refusal = format_refusal(zel::optarg);
            if (!refusal.empty()) {
                const std::string text = escaped_text(zel::optarg);
                fatal_error(__LINE__, kModule,
                            ("main: illegal format \"" + text + "\": " + refusal).c_str());
            }
            o.format = strdup(zel::optarg);
            break;
        }
        case 'M': o.missingText = strdup(zel::optarg); break;
        case 'n': o.fieldsPerLine = decimal_option(zel::optarg); break;
        case 'r': o.reduction = zel::optarg; break;
        case 't':
            o.type = type_from_word(zel::optarg);
            if (!o.type) usage(argv[0]);
            if (o.type == NC_STRING)
                fatal_error(__LINE__, kModule, "main: -t string: results are numbers, no strings");
            break;
        case 'u': o.unit = strdup(zel::optarg); break;
        case 'w':
            o.nweights = str2vec(zel::optarg, &o.weights);
            if (o.nweights < 1) fatal_error(__LINE__, kModule, "main: illegal -w option value");
            if (!std::all_of(o.weights, o.weights + o.nweights,
                             [](double w) { return std::isfinite(w); }))
                fatal_error(__LINE__, kModule,
                            "main: illegal -w option value: weights must be finite numbers");
            break;
        default: usage(argv[0]);
        }
    }
    return zel::optind;
}

// The rank of a created output from -c and the input rank r. A reduction drops the leading
// dimension by default; a scalar has none to drop and reduces over nothing.
int createdRank(int k, int r, bool broadcast)
{
    if (k < 0) k += r;
    if (k == kNoRank) k = broadcast ? r : std::max(r - 1, 0);
    if (k < 0) fatal_error(__LINE__, kModule, "main: -c argument specifies value < -input rank");
    if (k > r) fatal_error(__LINE__, kModule, "main: -c argument specifies value > input rank");
    return k;
}

// The output sections, on rank 0 only: made to exist and resolved (the other ranks only need
// their number of values, which rank 0 shares).
nca* resolveOutput(int outputCount, char** outputWords, const OutputDefinition& definition,
                   nca* input, CreatedOutput& created)
{
    createOut(&outputCount, &outputWords, definition, input, created);
    nca* output = nasParse(outputCount, outputWords);
    if (!output) fatal_error(__LINE__, kModule, "main: error in ZELO specification");
    return output;
}

// The run on this rank: options, the input resolved, the output created and resolved (rank
// 0), the operator, and the results written (rank 0). A created output is removed unless
// the run succeeds, whichever way it fails.
int runFold(int argc, char** argv, const fold::Ranks& ranks)
{
    if (answers_help_or_version(argc, argv, printUsage)) return 0;
    ncopts = NC_FATAL | NC_VERBOSE;
    Options o;
    const int first = scanOptions(argc, argv, o);
    const bool broadcast = std::strcmp(o.reduction, "broadcast") == 0;

    // The output specification follows the first " / "; without one it is the last word.
    int inputCount = argc - first;
    char** inputWords = argv + first;
    char** outputWords = nullptr;
    int outputCount = argSplit(inputCount, inputWords, &outputWords);
    const bool slashWritten = outputCount > 0;
    if (outputCount == 0 && inputCount > 0) {
        --inputCount;
        outputWords = inputWords + inputCount;
        outputCount = 1;
    }
    if (inputCount <= 0 || outputCount <= 0) usage(argv[0]);

    nca* input = nasParse(inputCount, inputWords);
    // An input that names no file (an empty specification) has nothing to read.
    if ((!input || !input->filename) && !slashWritten)
        fatal_error(__LINE__, kModule,
                    ("main: error in ZELI specification: no \"/\" between input and output, so "
                     "the last word, " + std::string(outputWords[0]) + ", was taken as the output")
                        .c_str());
    if (!input || !input->filename)
        fatal_error(__LINE__, kModule, "main: error in ZELI specification");
    // Strings and compound values are refused before any output is created.
    for (const nca* section = input; section; section = section->next) {
        const std::string refusal = value_refusal(section);
        if (!refusal.empty()) fatal_error(__LINE__, kModule, ("main: " + refusal).c_str());
    }
    if (ranks.count == 1) progress_expect(input->list_size, "values", false);
    const int k = createdRank(o.rank, input->rank, broadcast);
    fold::checkRequest(o.reduction, o.nweights, input);
    const bool withinInput = fold::resultRange(o.reduction) == fold::ResultRange::Input;
    const OutputDefinition definition{k, o.type, broadcast, withinInput,
                                      fold::cellMethod(o.reduction)};
    CreatedOutput created;
    nca* output = ranks.rank == 0
                      ? resolveOutput(outputCount, outputWords, definition, input, created)
                      : nullptr;
    const long N = ranks.share(output ? output->list_size : 0);

    const fold::FoldArgs args{o.nweights, o.weights, input, N, o.missingRule, ranks};
    fold::Results results;
    if (fold::reduce(o.reduction, args, &results) != 0)
        fatal_error(__LINE__, kModule, "main: processing error");
    if (ranks.rank != 0) return run_status();

    const OutputOptions out{.print = {.unit = o.unit,
                                      .format = o.format,
                                      .missingText = o.missingText,
                                      .defaultFields = kDefaultFields,
                                      .fieldsPerLine = o.fieldsPerLine},
                            .newType = o.type,
                            .history = o.history,
                            .argv = argv};
    const bool copy = static_cast<bool>(results.source);
    progress_end();  // the results may go to the same terminal
    writeResults(input, output, copy ? results.source : held_values(results.values), copy,
                 results.unit, out);
    const int status = run_status();
    if (status == 0) created.keep();
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    const fold::Ranks ranks = fold::startRanks(&argc, &argv);
    return run_tool([&] { return runFold(argc, argv, ranks); });
}
