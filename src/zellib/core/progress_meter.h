// progress_meter.h: the library's side of the progress line on a terminal (progress_meter.cpp):
// the readers and writers count what they have done, and every report clears the line
// before it writes. The tools' side (progress_expect, progress_end) is in zellib.h.
#pragma once

#include <string>

// Adds n to what the run has done; redraws the line now and then once it is shown.
void progress_advance(long n);

// Erases the progress line when one is shown, so that a report starts on a clean line.
void progress_clear();

// The line's text: "12.3 million of 45 million values (27%), 0:42 left"; done and total in
// the run's unit, elapsed the seconds so far. No time is given before anything is done.
std::string progress_text(long done, long total, double elapsed, const char* unit);
