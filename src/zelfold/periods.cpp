// periods.cpp: the groups of -g. Every slice of the leading dimension falls in one period of
// the calendar (a day, a month, a season, a year); slices of one period, or for a
// climatology of one period of the year, form a group of runs of slices, which the
// reductions reduce as they reduce a whole stream. The days come from access/calendar.
#include "periods.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>

static const char* const kModule = "main";

namespace fold {
namespace {

struct PeriodName {
    const char* word;
    Period period;
};

constexpr PeriodName kPeriods[] = {
    {"day", Period::Day},   {"mon", Period::Mon},   {"seas", Period::Seas},
    {"year", Period::Year}, {"yday", Period::YDay}, {"ymon", Period::YMon},
    {"yseas", Period::YSeas},
};

bool isClimatology(Period period) { return period >= Period::YDay; }

constexpr long floorDiv(long a, long b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// One period of the calendar: its year and its place in the year (a month 1 to 12, a season
// 0 to 3 from DJF, a day as month * 32 + day). A season's year is that of its last month, so
// that DJF takes the December of the year before.
struct Instance {
    long year;
    int place;
    auto operator<=>(const Instance&) const = default;
};

Instance instanceOf(Period period, const CalendarDay& d)
{
    switch (period) {
    case Period::Day:
    case Period::YDay: return {d.year, d.month * 32 + d.day};
    case Period::Mon:
    case Period::YMon: return {d.year, d.month};
    case Period::Seas:
    case Period::YSeas: return {d.month == 12 ? d.year + 1 : d.year, d.month % 12 / 3};
    case Period::Year: break;
    }
    return {d.year, 0};
}

// The first day of the period `later` periods after instance (0: its own); days have no
// later one here, their end is a day's length on.
CalendarDay startDay(Period period, Instance i, int later)
{
    switch (period) {
    case Period::Mon:
    case Period::YMon: {
        const long month = i.year * 12 + i.place - 1 + later;
        const long year = floorDiv(month, 12);
        return {year, static_cast<int>(month - year * 12) + 1, 1};
    }
    case Period::Seas:
    case Period::YSeas: {
        const long season = i.year * 4 + i.place + later;
        const long year = floorDiv(season, 4);
        const int place = static_cast<int>(season - year * 4);
        return place == 0 ? CalendarDay{year - 1, 12, 1} : CalendarDay{year, 3 * place, 1};
    }
    case Period::Year: return {i.year + later, 1, 1};
    case Period::Day:
    case Period::YDay: break;
    }
    return {i.year, i.place / 32, i.place % 32};
}

// The time unit of the axis, in which periods are placed.
struct AxisUnit {
    const char* units;
    const char* calendar;
};

// The period's [start, start of the next] in the unit; false when the calendar lacks it.
bool boundsOf(Period period, Instance i, const AxisUnit& unit, double bounds[2])
{
    const CalendarDay start = startDay(period, i, 0);
    if (!day_time_value(start, false, unit.units, unit.calendar, &bounds[0])) return false;
    if (period == Period::Day || period == Period::YDay)
        return day_time_value(start, true, unit.units, unit.calendar, &bounds[1]);
    return day_time_value(startDay(period, i, 1), false, unit.units, unit.calendar, &bounds[1]);
}

[[noreturn]] void refuse(const char* word, const std::string& why)
{
    fatal_error(__LINE__, kModule, ("main: -g " + std::string(word) + ": " + why).c_str());
}

// A group while the slices are sorted into it: its runs of slices and the first and last
// of its periods.
struct GroupBuild {
    std::vector<StreamSpan> runs;
    Instance first, last;
};

// The spacing of the times at slice t, towards the time before it (else the one after), or
// towards the one after it (else the one before); 0 for a single time.
double stepAt(const std::vector<double>& times, size_t t, bool after)
{
    const bool hasBefore = t > 0, hasAfter = t + 1 < times.size();
    if (hasAfter && (after || !hasBefore)) return std::fabs(times[t + 1] - times[t]);
    return hasBefore ? std::fabs(times[t] - times[t - 1]) : 0;
}

// Whether the data's time covers bounds with the slices of one period: their bounds when
// the data have them; else the times, stamped at the start, middle or end of their
// intervals: the first lies less than a step after the period's start, and the last at most
// a step and a quarter before its end (a quarter for months of unequal length, when the step
// at the data's end is the one before it).
bool covers(const TimeAxis& axis, const std::vector<size_t>& slices, const double bounds[2])
{
    const std::vector<double>& t = axis.times;
    const double tolerance = 1e-9 * (bounds[1] - bounds[0]);
    if (!axis.lower.empty()) {
        double lo = axis.lower[slices[0]], hi = axis.upper[slices[0]];
        for (const size_t s : slices) {
            lo = std::min({lo, axis.lower[s], axis.upper[s]});
            hi = std::max({hi, axis.lower[s], axis.upper[s]});
        }
        return lo <= bounds[0] + tolerance && hi >= bounds[1] - tolerance;
    }
    size_t first = slices[0], last = slices[0];
    for (const size_t s : slices) {
        if (t[s] < t[first]) first = s;
        if (t[s] > t[last]) last = s;
    }
    const double before = stepAt(t, first, false), after = stepAt(t, last, true);
    if (before == 0 || after == 0) return true;
    return t[first] - bounds[0] < before - tolerance &&
           bounds[1] - t[last] <= 1.25 * after + tolerance;
}

// The slices of the input's leading dimension, each of sliceValues values; refuses a list
// whose sections' slices differ in size.
long sliceValues(const char* word, const nca* input, size_t slices)
{
    long values = -1;
    for (const nca* section = input; section; section = section->next) {
        if (section->rank < 1 || section->dims->count < 1) continue;
        const long own = section->size / section->dims->count;
        if (values >= 0 && own != values)
            refuse(word, "the sections' slices of the leading dimension differ in size");
        values = own;
    }
    if (values < 0 || static_cast<long>(slices) * values != input->list_size)
        refuse(word, "the time coordinate does not match the leading dimension");
    return values;
}

// Warns of the first and last periods that the data's time does not cover.
void warnIncomplete(Period period, const char* word, const TimeAxis& axis,
                    const std::vector<Instance>& instances, const AxisUnit& unit)
{
    const std::set<Instance> distinct(instances.begin(), instances.end());
    const Instance ends[2] = {*distinct.begin(), *distinct.rbegin()};
    bool incomplete[2] = {false, false};
    for (int e = 0; e < (ends[0] == ends[1] ? 1 : 2); ++e) {
        std::vector<size_t> slices;
        for (size_t t = 0; t < instances.size(); ++t)
            if (instances[t] == ends[e]) slices.push_back(t);
        double bounds[2];
        incomplete[e] = boundsOf(period, ends[e], unit, bounds) && !covers(axis, slices, bounds);
    }
    const int count = incomplete[0] + incomplete[1];
    if (count == 0) return;
    const char* which = distinct.size() == 1 ? "the only one"
                        : count == 2             ? "first and last"
                        : incomplete[0]          ? "first"
                                                 : "last";
    report_warning("-g " + std::string(word) + ": " + std::to_string(count) + " of " +
                   std::to_string(distinct.size()) + " periods incomplete (" + which +
                   "), kept");
}

// The group's time and bounds: its period's; a climatology's bounds from the start of its
// first period to the end of its last, its time the middle of its period in the first year.
void placeGroup(Period period, const GroupBuild& group, long firstYear, const AxisUnit& unit,
                OutputTime& time)
{
    double own[2], last[2], middle[2];
    if (!boundsOf(period, group.first, unit, own) || !boundsOf(period, group.last, unit, last))
        return;
    const bool inFirstYear =
        boundsOf(period, {firstYear, group.first.place}, unit, middle) && isClimatology(period);
    if (!inFirstYear) std::copy(own, own + 2, middle);
    time.times.push_back((middle[0] + middle[1]) / 2);
    time.bounds.push_back(own[0]);
    time.bounds.push_back(last[1]);
}

// Sorts every slice (of `slice` values) into its group, keyed by its period (by its place
// in the year alone for a climatology); instances gets the period of each slice.
std::map<Instance, GroupBuild> sortSlices(Period period, const char* word, const TimeAxis& axis,
                                          long slice, std::vector<Instance>& instances)
{
    const AxisUnit unit{axis.unitText.c_str(), axis.calendar};
    std::map<Instance, GroupBuild> builds;
    for (size_t t = 0; t < axis.times.size(); ++t) {
        CalendarDay day{};
        if (!time_value_day(axis.times[t], unit.units, unit.calendar, &day))
            refuse(word, "time " + std::to_string(axis.times[t]) + " has no date");
        const Instance i = instanceOf(period, day);
        instances.push_back(i);
        const Instance key = isClimatology(period) ? Instance{0, i.place} : i;
        GroupBuild& g = builds.try_emplace(key, GroupBuild{{}, i, i}).first->second;
        g.first = std::min(g.first, i);
        g.last = std::max(g.last, i);
        const long pos = static_cast<long>(t) * slice;
        if (!g.runs.empty() && g.runs.back().end == pos) g.runs.back().end += slice;
        else g.runs.push_back({pos, pos + slice});
    }
    return builds;
}

}  // namespace

std::optional<Period> periodNamed(const char* word)
{
    for (const PeriodName& entry : kPeriods)
        if (std::strcmp(entry.word, word) == 0) return entry.period;
    return std::nullopt;
}

const char* periodWords() { return "day mon seas year yday ymon yseas"; }

TimeGroups groupByPeriod(Period period, const char* word, const nca* input, bool warn)
{
    std::string why;
    const TimeAxis axis = readTimeAxis(input, 0, &why);
    if (!axis.coordinate)
        refuse(word, "the leading dimension has no time coordinate (" + why + ")");
    const AxisUnit unit{axis.unitText.c_str(), axis.calendar};
    const long slice = sliceValues(word, input, axis.times.size());
    const bool climatology = isClimatology(period);
    std::vector<Instance> instances;
    std::map<Instance, GroupBuild> builds = sortSlices(period, word, axis, slice, instances);
    TimeGroups result;
    result.time.coordinate = axis.coordinate;
    result.time.dimension = input->dims;
    result.time.climatology = climatology;
    if (instances.empty()) refuse(word, "the input holds no times");
    const long firstYear = std::min_element(instances.begin(), instances.end())->year;
    for (auto& [key, group] : builds) {
        placeGroup(period, group, firstYear, unit, result.time);
        if (result.time.times.size() != result.groups.size() + 1)
            refuse(word, "a period of the data has no dates in the calendar");
        result.groups.push_back(std::move(group.runs));
    }
    if (warn) warnIncomplete(period, word, axis, instances, unit);
    return result;
}

TimeGroups timeOfResults(const char* word, const nca* input, int keptRank, bool broadcast,
                         bool warn)
{
    const int reduced = input->rank - keptRank;
    if (!word) {
        if (broadcast || reduced <= 0) return {};
        TimeGroups none;
        none.time = scalarTime(input, reduced);
        return none;
    }
    if (broadcast) refuse(word, "a reduction (-r) is needed, not broadcast");
    if (reduced <= 0) refuse(word, "the time dimension must be reduced (-c below the input rank)");
    return groupByPeriod(*periodNamed(word), word, input, warn);
}

void checkGroupedOutput(const char* word, const TimeGroups& time, long N, const nca* input)
{
    const long groups = static_cast<long>(time.groups.size());
    if (!word || groups == 0) return;
    // A time slice of the first section (groupByPeriod has found them all of one size).
    const long slice = input->size / input->dims->count;
    const long share = N / groups;
    if (N % groups != 0 || (share > 0 && slice % share != 0))
        refuse(word, "the output holds " + std::to_string(N) + " values, not " +
                         std::to_string(groups) + " groups of whole parts of a time slice");
}

}  // namespace fold
