// option_scanner.cpp: the suite's getopt. It never reorders argv; "--" (or any word starting
// with two dashes) ends the options and is consumed, a lone "-" ends them and stays as the
// first operand. Its two messages always go to stderr, whatever -e and -s say. --help and
// --version as the first argument are answered before any scanning.
#include "zellib.h"

#include <cerrno>
#include <cstring>

namespace zel {
int optind = 1;
char* optarg = nullptr;
int optopt = 0;
int opterr = 1;
}  // namespace zel

namespace {

char emptyText[] = "";

// Where the next letter is read; the empty text means a new word is due. It goes back to
// emptyText whenever a word is finished, so it never points into a word already scanned.
char* scanPosition = emptyText;

// Moves on to the next word when the current one is used up.
void finishWordIfDone()
{
    if (!*scanPosition) {
        ++zel::optind;
        scanPosition = emptyText;
    }
}

const char* programName(const char* argv0)
{
    const char* slash = std::strrchr(argv0, '/');
    return slash ? slash + 1 : argv0;
}

}  // namespace

int zel::getopt(int argc, char* const argv[], const char* optstring)
{
    if (!*scanPosition) {
        if (optind >= argc || argv[optind][0] != '-') return -1;
        scanPosition = argv[optind];
        if (scanPosition[1] != '\0' && *++scanPosition == '-') {
            ++optind;
            scanPosition = emptyText;
            return -1;
        }
    }

    const int c = static_cast<unsigned char>(*scanPosition++);
    optopt = c;
    const char* letter = c == ':' ? nullptr : std::strchr(optstring, c);
    if (!letter) {
        if (c == '-') {
            if (!*scanPosition) scanPosition = emptyText;
            return -1;
        }
        finishWordIfDone();
        if (opterr) fprintf(stderr, "%s: illegal option -- %c\n", programName(argv[0]), c);
        return '?';
    }

    if (letter[1] == ':') {
        if (*scanPosition) {
            optarg = scanPosition;
            ++optind;
        } else if (++optind < argc) {
            optarg = argv[optind++];
        } else {
            scanPosition = emptyText;
            if (opterr)
                fprintf(stderr, "%s: option requires an argument -- %c\n", programName(argv[0]), c);
            return '?';
        }
        scanPosition = emptyText;
        return c;
    }

    optarg = nullptr;
    finishWordIfDone();
    return c;
}

bool answers_help_or_version(int argc, char** argv,
                             void (*print_usage)(FILE* out, const char* program))
{
    if (argc < 2) return false;
    if (std::strcmp(argv[1], "--help") == 0) {
        print_usage(stdout, argv[0]);
        return true;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        printf("%s (zel) %s\n", program_invocation_short_name, ZEL_VERSION);
        return true;
    }
    return false;
}
