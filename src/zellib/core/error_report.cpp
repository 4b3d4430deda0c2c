// error_report.cpp: the process-wide error policy shared by every tool.
// Reports go to the error stream only when NC_VERBOSE is set in ncopts; what follows a
// report is decided by the site: the library rule (fail, library_rule), which returns to the
// recovery point or exits, or the tool rule (fatal_error). netCDF's own diagnostics are the
// library's business, not this module's.
#include "zellib.h"

#include <cerrno>
#include <cstdlib>

FILE* errorStream = stderr;

namespace {
bool errorReported = false;
}  // namespace

void report_error(int line, const char* module, const char* message)
{
    errorReported = true;
    if (ncopts & NC_VERBOSE) {
        fprintf(errorStream, "\n**** ERROR at line %d of %s\n%s\n", line, module, message);
        fflush(errorStream);
    }
}

namespace {
// How many recovery points are alive; a nested parse (zelfold parses its output words while
// no driver runs) holds its own.
int recoveryPoints = 0;
}  // namespace

RecoveryPoint::RecoveryPoint() { ++recoveryPoints; }
RecoveryPoint::~RecoveryPoint() { --recoveryPoints; }

void report_warning(const std::string& message)
{
    if (!(ncopts & NC_VERBOSE)) return;
    fprintf(errorStream, "%s: %s\n", program_invocation_short_name, message.c_str());
    fflush(errorStream);
}

// netCDF keeps the code of its last failing call in ncerr; quiet calls put it back, so a
// code left there is a failure that netCDF reported (or would have, without -s) and that
// the run went on after under -p.
int run_status()
{
    return errorReported || ncerr != NC_NOERR ? 1 : 0;
}

void library_rule()
{
    if (!(ncopts & NC_FATAL)) return;
    if (recoveryPoints > 0) throw RecoveryAbort{};
    exit(1);
}

void fatal_error(int line, const char* module, const char* message)
{
    report_error(line, module, message);
    exit(1);
}

void* calloc_or_exit(size_t count, size_t size, int line, const char* module)
{
    void* storage = calloc(count ? count : 1, size ? size : 1);
    if (!storage) {
        fprintf(stderr, "calloc: Unable to allocate space at line %d of %s\n", line, module);
        exit(1);
    }
    return storage;
}

bool apply_common_option(int c)
{
    switch (c) {
    case 'e': errorStream = stdout; return true;
    case 'p': ncopts &= ~NC_FATAL; return true;
    case 's': ncopts &= ~NC_VERBOSE; return true;
    default: return false;
    }
}

QuietCalls::QuietCalls() : saved_(ncopts), savedError_(ncerr) { ncopts = 0; }
QuietCalls::~QuietCalls()
{
    ncopts = saved_;
    ncerr = savedError_;
}
