// date_terms.cpp: the value of a coordinate term given as a date (time=@>=1999-06-01,
// time=~1999-06-15T12:00): the moment read in the calendar of the time axis and counted in
// its "<unit> since <date>" unit. The calendar module does the counting; this module only
// finds the axis' unit and calendar and words the refusals.
#include "access/attribute_conventions.h"
#include "access/calendar.h"
#include "resolution/resolution.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace {

struct FreeText {
    void operator()(char* text) const { free(text); }
};
using OwnedText = std::unique_ptr<char, FreeText>;

}  // namespace

double dateTargetValue(const PN* node, const char* dimname, int ncid, int varid)
{
    const OwnedText units(get_str_att(ncid, varid, "units"));
    const OwnedText calendarText(get_str_att(ncid, varid, "calendar"));
    const std::string head = std::string("coordIndexValue: ");
    const std::optional<Calendar> calendar = calendar_named(calendarText.get());
    if (!calendar)
        abortAt((head + "unknown calendar \"" + calendarText.get() + "\"").c_str(), node);
    TimeUnit unit{};
    std::string reason;
    if (!units || !parse_time_unit(units.get(), *calendar, &unit, &reason)) {
        const std::string message = head + "the date " + node->date + " is no value of " +
                                    dimname + ", which is no time axis (its units are " +
                                    (units ? '"' + std::string(units.get()) + '"' : "none") +
                                    ")";
        abortAt(message.c_str(), node);
    }
    double value = 0;
    // The calendar names the date in its own reasons ("... is not a date of ..."), not in
    // those about the time of day.
    if (!date_value(node->date, unit, &value, &reason)) {
        const bool named = reason.compare(0, 10, node->date, 10) == 0;
        abortAt((head + (named ? "" : std::string(node->date) + ": ") + reason).c_str(), node);
    }
    return value;
}
