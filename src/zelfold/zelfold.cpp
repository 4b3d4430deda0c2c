// zelfold.cpp: zelfold's command line and flow. Reads the options, resolves the input
// specification, has the output created and resolved, runs the chosen operator and writes
// the results; the operators live in reductions.cpp, the output stage in output_creation.cpp.
#include "output_creation.h"
#include "percentiles.h"
#include "periods.h"
#include "reductions.h"
#include "valid_fraction.h"
#include "weights_source.h"
#include "whole_file.h"
#include "zellib_reading.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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
    fold::WeightOption weights;
    double validFraction = 0;  // -v; 0: not given
    int history = 0;
    bool replace = false;  // -O
    const char* period = nullptr;  // -g
    int threads = 0;  // -j; 0: the process's share of the cores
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
    fputs("-O            Replace an existing output file (created afresh)\n", out);
    fputs("-p            Persevere after errors\n", out);
    fputs("-s            Silent mode: Suppress warning messages\n", out);
    fputs("-b <int>:     Max. buffer size (Kbytes) (default: 512)\n", out);
    fputs("-c <int>:     Rank (decrement if < 0) of any Created variable including stdout\n", out);
    fputs("              (default: input rank for broadcast, else -1)\n", out);
    fputs("-f <string>:  Format for stdout (default: C_format attribute (\"%G\" if none))\n", out);
    fprintf(out, "-g <period>:  Group time by period before reducing: %s\n", fold::periodWords());
    fputs("              (yday ymon yseas: one result per period of the year)\n", out);
    fputs("-j <int>:     Threads that decode the input (default: every core the run may use)\n", out);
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
    fputs("-v <real>:    Least fraction of valid values (weights) of a result (0 < F <= 1)\n", out);
    fputs("-w <reals>:   Weight vector(e.g. -w '3 1.5 .8')\n", out);
    fputs("              or a ZEL section (-w gw, -w 'grid.nc area'), or coslat\n", out);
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
    while ((c = zel::getopt(argc, argv, "eHhmOpsb:c:f:g:j:M:n:r:t:u:v:w:")) != -1) {
        if (apply_common_option(c)) continue;
        switch (c) {
        case 'H': o.history = -o.history; break;
        case 'h': o.history = 0; break;
        case 'm': o.missingRule = true; break;
        case 'O': o.replace = true; break;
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
        case 'g':
            if (!fold::periodNamed(zel::optarg))
                fatal_error(__LINE__, kModule,
                            ("main: illegal -g option value \"" + escaped_text(zel::optarg) +
                             "\": give one of " + fold::periodWords())
                                .c_str());
            o.period = zel::optarg;
            break;
        case 'j': o.threads = thread_option(zel::optarg, kModule); break;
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
        case 'v': o.validFraction = fold::readValidFraction(zel::optarg); break;
        case 'w': o.weights = fold::readWeightOption(zel::optarg); break;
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

// A specification as the words that hold it.
struct Words {
    int count;
    char** words;
    bool afterSlash = true;  // output words that followed a "/" (else the last word, taken)
};

// Stops a run whose input does not parse (or is a file alone) when the "/" was left out.
[[noreturn]] void refuseMissingSlash(const Words& out)
{
    fatal_error(__LINE__, kModule,
                ("main: error in ZELI specification: no \"/\" between input and output, so the "
                 "last word, " + std::string(out.words[0]) + ", was taken as the output")
                    .c_str());
}

// The input words folded into the output words on this rank: the input resolved, the
// output created and resolved (rank 0), the operator, and the results written (rank 0).
void foldSections(const Options& o, Words in, Words into, char** argv,
                  const fold::Ranks& ranks, CreatedOutput& created, bool timeMadeEarlier = false)
{
    const bool broadcast = std::strcmp(o.reduction, "broadcast") == 0;
    nca* input = nasParse(in.count, in.words);
    // An input that names no file (an empty specification) has nothing to read.
    if ((!input || !input->filename) && !into.afterSlash)
        refuseMissingSlash(into);
    if (!input || !input->filename)
        fatal_error(__LINE__, kModule, "main: error in ZELI specification");
    // Strings and compound values are refused before any output is created.
    for (const nca* section = input; section; section = section->next) {
        const std::string refusal = value_refusal(section);
        if (!refusal.empty()) fatal_error(__LINE__, kModule, ("main: " + refusal).c_str());
    }
    if (ranks.count == 1) progress_expect(input->list_size, "values", false);
    const int k = createdRank(o.rank, input->rank, broadcast);
    // The operator may refuse weights before any is read.
    const bool weighted = o.weights.kind != fold::WeightOption::Kind::None;
    fold::checkRequest(o.reduction, weighted ? -1 : 0, input);
    if (broadcast && o.validFraction > 0)
        fatal_error(__LINE__, "broadcast", "broadcast: -v not allowed");
    const fold::WeightVector weights = fold::resolveWeights(o.weights, input, input->rank - k);
    const long nweights = static_cast<long>(weights.values.size());
    fold::checkRequest(o.reduction, nweights, input);
    const bool withinInput = fold::resultRange(o.reduction) == fold::ResultRange::Input;
    const auto percentile = fold::percentileOf(o.reduction);
    const fold::TimeGroups time = fold::timeOfResults(o.period, input, k, broadcast,
                                                        !timeMadeEarlier);
    const OutputDefinition definition{
        k, o.type, broadcast, withinInput,
        percentile ? percentile->method : fold::cellMethod(o.reduction), weights.areaDims,
        percentile ? percentile->comment : "", o.replace, &time.time, timeMadeEarlier};
    nca* output = ranks.rank == 0
                      ? resolveOutput(into.count, into.words, definition, input, created)
                      : nullptr;
    const long N = ranks.share(output ? output->list_size : 0);

    fold::checkGroupedOutput(o.period, time, N, input);
    const int threads = o.threads > 0 ? o.threads : std::max(1, decode_threads(0) / ranks.local);
    const fold::FoldArgs args{nweights,      weights.values.data(), input, N,
                              o.missingRule, ranks,                 o.validFraction,
                              o.period ? &time.groups : nullptr,    threads};
    fold::Results results;
    if (fold::reduce(o.reduction, args, &results) != 0)
        fatal_error(__LINE__, kModule, "main: processing error");
    if (ranks.rank != 0) return;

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
}

// A file named alone as the input (fold::wholeFilePlan): its variables folded one at a
// time into those of the same name in the output file, the reduced ones with the options
// given, the copied ones whole and as they are; the history line goes with the last write.
void foldWholeFile(const Options& o, const char* file, Words out, char** argv,
                   const fold::Ranks& ranks, CreatedOutput& created)
{
    if (std::strcmp(o.reduction, "broadcast") == 0)
        fatal_error(__LINE__, kModule, "main: a file named alone as input needs a reduction (-r)");
    if (!out.afterSlash)
        refuseMissingSlash(out);
    const char* outFile = fold::fileAlone(out.count, out.words);
    if (!outFile)
        fatal_error(__LINE__, kModule,
                    "main: a file named alone as input needs an output file named alone "
                    "(not standard output, nor a variable)");
    const std::vector<fold::FileVariable> plan = fold::wholeFilePlan(file);
    bool timeMade = false;  // by a reduced variable: the scalar time of them all
    for (size_t i = 0; i < plan.size(); ++i) {
        Options one = o;
        if (!plan[i].reduced) {
            one.reduction = "broadcast";
            one.rank = kNoRank;
            one.type = 0;
            one.weights = {};
            one.validFraction = 0;
            one.period = nullptr;
        }
        if (i + 1 < plan.size()) one.history = 0;
        // The first variable creates the replacing file; the others go into it.
        if (i > 0) one.replace = false;
        char* in[] = {strdup(file), strdup(plan[i].section.c_str())};
        char* to[] = {strdup(outFile), strdup(plan[i].name.c_str())};
        foldSections(one, {2, in}, {2, to}, argv, ranks, created, timeMade);
        timeMade = timeMade || plan[i].reduced;
    }
}

// The run on this rank: options, then the input words folded into the output words, or
// every variable of a file named alone. The output file's changes (a new file, a copy) take
// its place only when the run succeeds; whichever way it fails they are dropped.
int runFold(int argc, char** argv, const fold::Ranks& ranks)
{
    if (answers_help_or_version(argc, argv, printUsage)) return 0;
    ncopts = NC_FATAL | NC_VERBOSE;
    Options o;
    const int first = scanOptions(argc, argv, o);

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

    FileChangesGuard changes;
    CreatedOutput created;
    const Words out{outputCount, outputWords, slashWritten};
    if (const char* file = fold::fileAlone(inputCount, inputWords))
        foldWholeFile(o, file, out, argv, ranks, created);
    else
        foldSections(o, {inputCount, inputWords}, out, argv, ranks, created);
    const int status = run_status();
    if (!ranks.agree(status == 0)) return status == 0 ? 1 : status;
    commit_file_changes();
    created.keep();
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    const fold::Ranks ranks = fold::startRanks(&argc, &argv);
    return run_tool([&] { return runFold(argc, argv, ranks); });
}
