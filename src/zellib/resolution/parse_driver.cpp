// parse_driver.cpp: nasParse, the one entry of the notation front end. Parses the words,
// resolves every section against its file (kept open read-only for the run, see
// open_files.cpp) and holds the recovery point to which every parse-time and
// resolution-time failure is raised.
#include "access/open_files.h"
#include "notation/notation.h"
#include "resolution/file_length.h"
#include "resolution/resolution.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

static const char* const kModule = "nasParse";

// Whether the file at path holds all the data its header places: the library would read
// the missing data of a truncated file as zeros. Each file is checked once per run.
static bool wholeFile(const char* path)
{
    static std::unordered_set<std::string> whole;
    if (whole.count(path)) return true;
    if (file_shorter_than_header(path)) return false;
    whole.insert(path);
    return true;
}

// The group that the designator's name reaches through its path ("forecast/member1/t2",
// "forecast/" for the group itself), in the open file ncid; the file itself without a path.
static int designatedGroup(int ncid, PN* nas)
{
    const PN* named = nas->ref->class_ == PNatt ? nas->ref->ref : nas->ref;
    if (!named || named->class_ != PNname) return ncid;
    const char* slash = strrchr(named->name, '/');
    if (!slash) return ncid;
    std::string path = "/";
    path.append(named->name, static_cast<size_t>(slash - named->name));
    int group;
    if (nc_inq_grp_full_ncid(ncid, path.c_str(), &group) != NC_NOERR)
        abortAt("nasParse: No such group", named);
    return group;
}

// One record for section node nas: standard output, attribute or variable section.
// Returns null for a section that lacks only one of file and designator.
static nca* resolveSection(PN* nas)
{
    if (nas->class_ != PNnas) parseFailure(__LINE__, "Assertion failed: nas->class == PNnas");
    if (!nas->name && !nas->ref) return ncaStdout(nas);
    if (!nas->name || !nas->ref) return nullptr;
    const int ncid = open_for_reading(nas->name);
    if (ncid < 0) abortAt("nasParse: Cannot open file", nas);
    if (!wholeFile(nas->name)) abortAt("nasParse: File shorter than its header says", nas);
    const int group = designatedGroup(ncid, nas);
    switch (nas->ref->class_) {
    case PNatt: return ncaAtt(group, nas);
    case PNname:
    case PNnum: return ncaVar(group, nas);
    default: abortAt("nasParse: Illegal class", nas);
    }
}

static nca* resolveList(int count, char** words)
{
    PN* sections = parseWords(count, words);
    if (!sections) return nullptr;
    nca* head = nullptr;
    nca* last = nullptr;
    for (PN* nas = sections; nas; nas = nas->next) {
        nca* section = resolveSection(nas);
        if (!section) return nullptr;
        if (!head) {
            head = section;
            head->list_size = 0;
        } else {
            last->next = section;
        }
        last = section;
        if (__builtin_add_overflow(head->list_size, section->size, &head->list_size))
            abortAt("nasParse: Too many values", nas);
    }
    return head;
}

// Parses and resolves the words into a list of sections; the first record's list_size is
// the total number of values. The recovery point: a parse or resolution failure under -p
// gives null, any other failure goes on to the tool. Not re-entrant: the scanner state and
// the error position are global.
nca* nasParse(int count, char** words)
{
    try {
        return resolveList(count, words);
    } catch (const RunFailure& failure) {
        if (!failure.atRecoveryPoint || (ncopts & NC_FATAL)) throw;
        return nullptr;
    }
}

PN* parseWordsQuietly(int count, char** words)
{
    try {
        QuietCalls quiet;
        return parseWords(count, words);
    } catch (const RunFailure& failure) {
        if (!failure.atRecoveryPoint) throw;
        return nullptr;
    }
}
