// periods.h: zelfold's -g: the leading time dimension of the input cut into groups by the
// calendar of its coordinate (days, months, seasons, years, or the same periods of every
// year for a climatology), with each group's time and bounds for the output.
#pragma once

#include "reductions.h"
#include "time_bounds.h"

#include <optional>

namespace fold {

enum class Period { Day, Mon, Seas, Year, YDay, YMon, YSeas };

// The period a -g word names (day, mon, seas, year, yday, ymon, yseas), else nullopt.
std::optional<Period> periodNamed(const char* word);

// The -g words, separated by blanks, for messages and the usage text.
const char* periodWords();

// The groups of a run and the time that its created output keeps.
struct TimeGroups {
    StreamGroups groups;
    OutputTime time;
};

// Groups the slices of the input's leading dimension (over the whole list of sections) by
// period, in calendar order: one group per period that holds a time (day, mon, seas, year),
// or per period of the year (yday, ymon, yseas: a climatology). Each group's bounds are its
// period's [start, start of the next]; a climatology's run from the start of its period in
// the first year that holds it to its end in the last, and its time lies in the data's first
// year. A first or last period that the data's time does not cover is kept, and counted in a
// warning when warn is set. A leading dimension without a time coordinate, or with times that the calendar
// cannot place, stops the run with "main: -g <word>: ...".
TimeGroups groupByPeriod(Period period, const char* word, const nca* input, bool warn);

// The time of a run's results: -g's groups when word (the -g word) is given, else no groups
// and, for a reduction over the first rank - keptRank dimensions, the scalar time of the
// reduced range. -g with broadcast, or with nothing reduced, stops the run. warn: whether
// incomplete periods are warned of (once per run: not again for a file's later variables).
TimeGroups timeOfResults(const char* word, const nca* input, int keptRank, bool broadcast,
                         bool warn);

// Stops a grouped run whose output's N values do not hold one equal share per group, each
// made of whole elements of the input's slices.
void checkGroupedOutput(const char* word, const TimeGroups& time, long N, const nca* input);

}  // namespace fold
