// unit_database.h: the units library's database (UDUNITS-2) as the unit modules share it:
// loaded on first need, units parsed from texts and freed by scope, the library's messages
// silenced where the suite reports in its own words, and the length of a time unit. unitLib
// (conversions) and calendar (time units) both build on it; it depends on neither of them.
#pragma once

#include <udunits2.h>

#include <memory>

namespace zelunits {

struct UnitFree {
    void operator()(ut_unit* unit) const { ut_free(unit); }
};
using Unit = std::unique_ptr<ut_unit, UnitFree>;

// Loads the database named by UDUNITS_PATH (when set and not empty), else the installed
// default, unless it is loaded already. A successful load is silent (the installed database
// warns about some of its own definitions on every load); after a failure the library's
// messages are passed on to its message handler, and the next call tries again. 0 once
// loaded, else the failure code.
int initialise();

// The loaded database; null until a load succeeds.
ut_system* loadedSystem();

// The library's status after a failed call, never 0 so that callers can tell it from success.
int failureCode();

// Silences the library's messages about texts that are not units or not convertible: those
// failures are reported by the suite in its own format.
class QuietUnits {
public:
    QuietUnits() : saved_(ut_set_error_message_handler(ut_ignore)) {}
    ~QuietUnits() { ut_set_error_message_handler(saved_); }
    QuietUnits(const QuietUnits&) = delete;
    QuietUnits& operator=(const QuietUnits&) = delete;

private:
    ut_error_message_handler saved_;
};

// The unit that text names in the loaded database; null, silently, for a null text or one
// that names no unit.
Unit parseUnit(const char* text);

}  // namespace zelunits

// Seconds in one of a time unit ("days", "ms"): 0 and *seconds set, else non-zero (not a
// unit, not a time, a time with an origin, or no database) and nothing reported.
int unitSeconds(const char* unit, double* seconds);
