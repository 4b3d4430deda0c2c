// progress_meter.cpp: one line on standard error, for runs long enough to want it, of what a
// run has done of its total and the time left, redrawn in place and erased at the end. It is
// shown only when standard error is a terminal, reports are on (no -s), the run has taken
// more than two seconds and, for a tool that prints its values, standard output is no
// terminal; the line is process-wide like the error stream it shares.
#include "core/progress_meter.h"

#include "core/error_report.h"
#include "zellib.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Two seconds before the first line: a shorter run is over before it could be read. Redraws
// come at most five times a second, which a terminal shows without flicker.
constexpr double kFirstShown = 2.0;
constexpr double kRedrawEvery = 0.2;

struct Meter {
    bool wanted = false;
    bool shown = false;
    long total = 0, done = 0;
    const char* unit = "values";
    Clock::time_point start, lastDrawn;
};

Meter meter;

double secondsSince(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

void draw()
{
    const std::string text = progress_text(meter.done, meter.total, secondsSince(meter.start),
                                           meter.unit);
    fprintf(stderr, "\r\033[K%s: %s", program_invocation_short_name, text.c_str());
    fflush(stderr);
    meter.shown = true;
    meter.lastDrawn = Clock::now();
}

// "45", "12.3 thousand", "1.5 million", "2.1 billion".
std::string amount(long n)
{
    static const struct {
        double scale;
        const char* word;
    } kScales[] = {{1e9, " billion"}, {1e6, " million"}, {1e3, " thousand"}};
    char text[64];
    for (const auto& s : kScales)
        if (n >= s.scale) {
            snprintf(text, sizeof text, "%.3g%s", n / s.scale, s.word);
            return text;
        }
    snprintf(text, sizeof text, "%ld", n);
    return text;
}

// "0:42", "12:05", "1:02:03".
std::string duration(double seconds)
{
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600) snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

}  // namespace

std::string progress_text(long done, long total, double elapsed, const char* unit)
{
    std::string text = amount(done) + " of " + amount(total) + " " + unit;
    if (total > 0) text += " (" + std::to_string(done * 100 / total) + "%)";
    if (done > 0 && done < total)
        text += ", " + duration(elapsed * static_cast<double>(total - done) / done) + " left";
    return text;
}

void progress_expect(long total, const char* unit, bool printsValues)
{
    meter = Meter{};
    meter.wanted = (ncopts & NC_VERBOSE) && errorStream == stderr && isatty(STDERR_FILENO) &&
                   !(printsValues && isatty(STDOUT_FILENO)) && total > 0;
    meter.total = total;
    meter.unit = unit;
    meter.start = Clock::now();
}

void progress_advance(long n)
{
    if (!meter.wanted) return;
    // A run may write what it has read (zelfold's results): the line stops at its total.
    meter.done = std::min(meter.total, meter.done + n);
    const double elapsed = secondsSince(meter.start);
    if (elapsed < kFirstShown) return;
    if (!meter.shown || secondsSince(meter.lastDrawn) >= kRedrawEvery) draw();
}

void progress_clear()
{
    if (!meter.shown) return;
    fputs("\r\033[K", stderr);
    fflush(stderr);
    meter.shown = false;
}

void progress_end()
{
    progress_clear();
    meter.wanted = false;
}
