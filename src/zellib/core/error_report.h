// error_report.h: the error policy's parts that only the library calls: the report itself
// and the library rule, which the face's fail() applies through report_failure.
#pragma once

#include "zellib.h"

// Writes "\n**** ERROR at line %d of %s\n%s\n" to the error stream when NC_VERBOSE is set.
// Printed or not, the run has then failed: run_status says so at its end.
void report_error(int line, const char* module, const char* message);

// The same report on stderr whatever -e and -s say, for the failures that must be seen
// wherever the run stands (the text routines' allocations).
void report_error_always(int line, const char* module, const char* message);

// The library rule, applied after a report: when NC_FATAL is set the failure is raised
// (raise_failure, ending the run with status 1); returns when NC_FATAL is clear.
void library_rule();
