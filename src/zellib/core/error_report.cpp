// error_report.cpp: the process-wide error policy shared by every tool.
// Reports go to the error stream only when NC_VERBOSE is set in ncopts; what follows a
// report is decided by the site: the library rule (fail, library_rule), which raises the
// failure under NC_FATAL and returns otherwise, or the tool rule (fatal_error), which always
// raises. Nothing here ends the process: a raised failure reaches the tool's main (run_tool).
// netCDF's own diagnostics are the library's business, not this module's.
#include "core/error_report.h"

#include "core/progress_meter.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

FILE* errorStream = stderr;

namespace {
bool errorReported = false;

void write_report(FILE* stream, int line, const char* module, const char* message)
{
    progress_clear();
    fprintf(stream, "\n**** ERROR at line %d of %s\n%s\n", line, module, message);
    fflush(stream);
}
}  // namespace

void raise_failure(bool atRecoveryPoint)
{
    throw RunFailure{1, atRecoveryPoint};
}

void report_error(int line, const char* module, const char* message)
{
    errorReported = true;
    if (ncopts & NC_VERBOSE) write_report(errorStream, line, module, message);
}

void report_error_always(int line, const char* module, const char* message)
{
    errorReported = true;
    write_report(stderr, line, module, message);
}

void report_warning(const std::string& message)
{
    if (!(ncopts & NC_VERBOSE)) return;
    progress_clear();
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
    if (ncopts & NC_FATAL) raise_failure();
}

void report_failure(int line, const char* module, const char* message)
{
    report_error(line, module, message);
    library_rule();
}

void fatal_error(int line, const char* module, const char* message)
{
    report_error(line, module, message);
    raise_failure();
}

int report_system_failure(const char* reason)
{
    fprintf(stderr, "%s: %s\n", program_invocation_short_name, reason);
    return 1;
}

int close_standard_output(int status)
{
    const bool failedBefore = ferror(stdout) != 0;
    errno = 0;
    // fflush first: fclose's own flush would report the same failure, but without errno.
    const bool failedNow = fflush(stdout) != 0 || fclose(stdout) != 0;
    if (!failedBefore && !failedNow) return status;
    // A write that failed before leaves no reason behind unless the last flush fails again.
    const char* reason = errno != 0 ? strerror(errno) : "write error";
    fprintf(stderr, "%s: error writing standard output: %s\n", program_invocation_short_name,
            reason);
    return 1;
}

void* calloc_or_exit(size_t count, size_t size, int line, const char* module)
{
    void* storage = calloc(count ? count : 1, size ? size : 1);
    if (!storage) {
        fprintf(stderr, "calloc: Unable to allocate space at line %d of %s\n", line, module);
        raise_failure();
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
