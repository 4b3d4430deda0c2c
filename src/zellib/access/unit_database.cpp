// unit_database.cpp: the loading of the units library's database, once and only on first
// need, so that runs without conversions never read it; the parsing of unit texts; and the
// length of a time unit, which the calendar module asks for. It calls neither unitLib nor
// calendar: both call it.
#include "access/unit_database.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace zelunits {

namespace {

// The loaded database; null until a load succeeds.
ut_system* unitSystem = nullptr;

// Messages the library gives while reading the database, held until the outcome is known.
std::vector<std::string> loadMessages;

int holdLoadMessage(const char* format, va_list args)
{
    char text[1024];
    const int length = vsnprintf(text, sizeof text, format, args);
    loadMessages.emplace_back(text);
    return length;
}

void passOn(ut_error_message_handler handler, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    handler(format, args);
    va_end(args);
}

}  // namespace

int initialise()
{
    if (unitSystem) return 0;
    const char* path = std::getenv("UDUNITS_PATH");
    const ut_error_message_handler saved = ut_set_error_message_handler(holdLoadMessage);
    unitSystem = ut_read_xml(path && *path ? path : nullptr);
    const int code = unitSystem ? 0 : failureCode();
    ut_set_error_message_handler(saved);
    if (code)
        for (const std::string& message : loadMessages) passOn(saved, "%s", message.c_str());
    loadMessages.clear();
    return code;
}

ut_system* loadedSystem() { return unitSystem; }

int failureCode()
{
    const int status = ut_get_status();
    return status != UT_SUCCESS ? status : -1;
}

Unit parseUnit(const char* text)
{
    QuietUnits quiet;
    return Unit(text ? ut_parse(unitSystem, text, UT_ASCII) : nullptr);
}

}  // namespace zelunits

// The calendar module counts epochs itself and asks the database only for unit lengths, so
// that every spelling and prefix the database knows ("hr", "ms", "common_year") is a time unit
// there too, with the same length as in unitCoeffs.
int unitSeconds(const char* unit, double* seconds)
{
    using namespace zelunits;
    if (const int code = initialise()) return code;
    const Unit parsed = parseUnit(unit);
    if (!parsed) return failureCode();
    const Unit second = parseUnit("s");
    QuietUnits quiet;
    cv_converter* converter = ut_get_converter(parsed.get(), second.get());
    if (!converter) return failureCode();
    *seconds = cv_convert_double(converter, 1.0);
    cv_free(converter);
    return 0;
}
