// put_history.h: the history line and the text attributes the writers add
// (put_history.cpp, put_var.cpp).
#pragma once

#include "zellib.h"

// Appends the command line to the global "history" of file ncid, open for writing: history
// 0 writes nothing, > 0 the first history words of argv after a time stamp and LOGNAME, < 0
// the first -history words alone. Returns 0 (a failing write is netCDF's policy); a history
// attribute that is no text is left alone, a failure under the library rule.
int put_history(int history, char** argv, int ncid);

// The length in bytes that a char "history" of file ncid has after put_history with the same
// arguments (its length now when it is no char attribute or history is 0; 0 for none).
long history_length_after(int history, char** argv, int ncid);

// Writes text as a char attribute of its length plus one, in data mode when it fits, else
// through define mode; a failure there is left to netCDF's own policy.
void put_str_att(int ncid, int varid, const char* name, const char* text);
