// text_routines_test.cpp: argSplit, str2vec, str_cat and str_trim, as tables of cases, and
// str_cat's own always-printed messages when memory runs out.
#include "core/text_routines.h"
#include "raised_failure.h"
#include "zellib.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

// One call of argSplit: the words passed in and the texts wanted back. The separator is the first
// slash with blanks or word ends on both sides, so "a/b" and "/out.nc" do not split.
struct SplitCase {
    const char* id;
    std::vector<std::string> words;
    std::vector<std::string> texts;  // empty: no separator, result 0
    // Read only when more than one text is expected; in the other rows the 0 is a filler.
    int firstWord;                   // index of the first word out[1] must point at
};

// The first text is what follows the slash inside its own word plus one blank: "b / c / d" gives "
// c / d ", and a bare "/" gives " ". Later words follow as they are, even another "/" (ts-1.4).
const SplitCase kSplitCases[] = {
    {"ts-1.1", {"in.nc", "/", "out.nc"}, {" ", "out.nc"}, 2},
    {"ts-1.2", {"in.nc v / out.nc w"}, {" out.nc w "}, 0},
    {"ts-1.3", {"in.nc", "a/b"}, {}, 0},
    {"ts-1.4", {"a", "b / c / d", "/", "e"}, {" c / d ", "/", "e"}, 2},
    {"ts-1.5", {"in.nc /", "out.nc"}, {" ", "out.nc"}, 1},
    {"ts-1.6", {"/out.nc"}, {}, 0},
    {"ts-1.7", {"in.nc", "/ out.nc"}, {" out.nc "}, 0},
    {"ts-1.8", {}, {}, 0},
};

TEST(ArgSplit, Table)
{
    for (const SplitCase& c : kSplitCases) {
        std::vector<std::string> storage(c.words);
        std::vector<char*> words;
        for (std::string& w : storage) words.push_back(w.data());
        char** out = nullptr;
        const int n = argSplit(static_cast<int>(words.size()), words.data(), &out);
        ASSERT_EQ(n, static_cast<int>(c.texts.size())) << c.id;
        if (n == 0) continue;
        for (int i = 0; i < n; ++i) EXPECT_STREQ(out[i], c.texts[i].c_str()) << c.id << " text " << i;
        EXPECT_EQ(out[n], nullptr) << c.id;
        if (n > 1) {
            EXPECT_EQ(out[1], words[c.firstWord]) << c.id << ": words are not copied";
        }
        EXPECT_EQ(storage, c.words) << c.id << ": words unchanged";
    }
}

struct VectorCase {
    const char* id;
    const char* text;
    long result;
    std::vector<double> values;
};

// One bad token spoils the whole text: "1 2x" gives -1, not 1. A blank text is no error and gives
// 0.
const VectorCase kVectorCases[] = {
    {"ts-2.1", "3 1.5 .8", 3, {3, 1.5, 0.8}},
    {"ts-2.2", "  42  ", 1, {42}},
    {"ts-2.3", "", 0, {}},
    {"ts-2.4", " \t\n", 0, {}},
    {"ts-2.5", "1,2", -1, {}},
    {"ts-2.6", "1 x", -1, {}},
    {"ts-2.7", "x 1", -1, {}},
    {"ts-2.8", "-1e3\t2.5e-1\n7\r", 3, {-1000, 0.25, 7}},
    {"ts-2.9", "1 2x", -1, {}},
};

TEST(Str2vec, Table)
{
    for (const VectorCase& c : kVectorCases) {
        double* vec = nullptr;
        EXPECT_EQ(str2vec(c.text, &vec), c.result) << c.id;
        // Failed and empty texts must also hand back a non-null vector, and the same free follows
        // in each case.
        ASSERT_NE(vec, nullptr) << c.id;
        for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(vec[i], c.values[i]) << c.id << " value " << i;
        free(vec);
    }
}

struct TrimCase {
    const char* id;
    const char* text;
    const char* trimmed;
};

// Only blanks are cut, at both ends. A tab stays, so "m\t " loses just the final blank.
const TrimCase kTrimCases[] = {
    {"ts-3.1", "  m s  ", "m s"},
    {"ts-3.2", "\tm", "\tm"},
    {"ts-3.3", "m\t ", "m\t"},
    {"ts-3.4", "   ", ""},
    {"ts-3.5", "", ""},
    {"ts-3.6", "degC", "degC"},
};

TEST(StrTrim, Table)
{
    for (const TrimCase& c : kTrimCases) {
        char* t = str_trim(c.text);
        EXPECT_STREQ(t, c.trimmed) << c.id;
        // Must hold even when there is nothing to trim (ts-3.6), because the result is freed next
        // and a literal cannot be.
        EXPECT_NE(t, c.text) << c.id << ": a new text";
        free(t);
    }
}

// Option integers: no error check, yet no text overflows the int they are held in.
TEST(DecimalOption, Table)
{
    // Reading stops at the first character that is no digit. do-7 would fit a 64-bit long but not
    // an int, while do-6 exceeds both, so clamping is checked at both widths.
    struct Row {
        const char* id;
        const char* text;
        int value;
    } rows[] = {
        {"do-1", "12", 12},
        {"do-2", "-3", -3},
        {"do-3", "7x", 7},
        {"do-4", "abc", 0},
        {"do-5", "", 0},
        {"do-6", "99999999999999999999", INT_MAX},
        {"do-7", "-99999999999999", INT_MIN},
    };
    for (const Row& row : rows) EXPECT_EQ(decimal_option(row.text), row.value) << row.id;
}

TEST(StrCat, Appends)
{
    char* empty = str_cat(nullptr, nullptr);
    EXPECT_STREQ(empty, "") << "ts-4.1";
    free(empty);

    // Each result replaces s, because growing the text may move it and leave the old pointer dead.
    char* s = str_cat(nullptr, "history");
    s = str_cat(s, nullptr);
    s = str_cat(s, ": ");
    s = str_cat(s, "zelload x.nc");
    EXPECT_STREQ(s, "history: zelload x.nc") << "ts-4.2";
    free(s);
}

// Address space in use now, from /proc/self/status (VmSize, in kB).
long addressSpaceBytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long kb = 0;
    while (status >> key) {
        if (key == "VmSize:") {
            status >> kb;
            break;
        }
    }
    return kb * 1024;
}

// Leaves so little address space that a further 64 MiB cannot be had, until it goes: only
// the soft limit is lowered, so that it can be raised again.
class AddressSpaceLimit {
public:
    AddressSpaceLimit()
    {
        // Saved first, so that the destructor can restore what was in force.
        getrlimit(RLIMIT_AS, &saved_);
        const rlimit r{static_cast<rlim_t>(addressSpaceBytes()) + (16L << 20), saved_.rlim_max};
        setrlimit(RLIMIT_AS, &r);
    }
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &saved_); }
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

private:
    rlimit saved_{};
};

#if defined(__SANITIZE_ADDRESS__)
#define ZEL_ADDRESS_LIMITS_WORK 0
#else
#define ZEL_ADDRESS_LIMITS_WORK 1
#endif

// ts-4.3, ts-4.4: the messages are written to stderr whatever ncopts and the error stream
// say, and the failure is raised.
TEST(StrCat, OutOfMemory)
{
    if (!ZEL_ADDRESS_LIMITS_WORK) GTEST_SKIP() << "the address-space limit breaks the sanitizer";
    // Built before any limit is set, since it takes 64 MiB itself; the lambdas only pass its
    // pointer.
    const std::string big(64L << 20, 'x');
    const int savedOptions = ncopts;
    FILE* const savedStream = errorStream;
    ncopts = 0;
    errorStream = stdout;
    const auto fresh = zeltest::outcome_of([&] {
        AddressSpaceLimit limit;
        str_cat(nullptr, big.c_str());
    });
    // A non-null start sends str_cat to realloc; the null start above goes to malloc.
    char* s = str_cat(nullptr, "x");
    const auto grown = zeltest::outcome_of([&] {
        AddressSpaceLimit limit;
        // When the failure is raised no assignment takes place, so s still holds the earlier
        // pointer for the free below.
        s = str_cat(s, big.c_str());
    });
    free(s);
    ncopts = savedOptions;
    errorStream = savedStream;
    // regex_match must cover the whole captured text, so extra output fails the test; the find
    // calls then tell malloc from realloc.
    const std::regex report("\n\\*{4} ERROR at line [0-9]+ of str_cat\ncalling (malloc|realloc)\n");
    EXPECT_TRUE(fresh.raised);
    EXPECT_EQ(fresh.status, 1);
    EXPECT_TRUE(std::regex_match(fresh.stderrText, report)) << fresh.stderrText;
    EXPECT_NE(fresh.stderrText.find("calling malloc"), std::string::npos);
    EXPECT_TRUE(grown.raised);
    EXPECT_TRUE(std::regex_match(grown.stderrText, report)) << grown.stderrText;
    EXPECT_NE(grown.stderrText.find("calling realloc"), std::string::npos);
}

}  // namespace
