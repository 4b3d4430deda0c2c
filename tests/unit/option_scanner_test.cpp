// option_scanner_test.cpp: zel::getopt over tables of argument vectors. Each case scans to the
// end of the options and records every answer; the scanner's position is empty after its
// final -1, so resetting optind, optarg and optopt starts the next case afresh.
#include "zellib.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ScanCase {
    const char* id;
    std::vector<std::string> words;  // argv, program name first
    const char* optstring;
    std::vector<std::string> answers;  // "p", "b=512", "?x" (optopt after '?'), "end@<optind>"
    std::string stderrText;
};

// Scans words completely; returns the answers in the notation of ScanCase. optarg points into
// words, which the caller keeps.
std::vector<std::string> scanAll(std::vector<std::string>& storage, const char* optstring,
                                 std::string* errors)
{
    std::vector<char*> argv;
    for (std::string& w : storage) argv.push_back(w.data());
    argv.push_back(nullptr);
    zel::optind = 1;
    zel::optarg = nullptr;
    zel::optopt = 0;

    std::vector<std::string> answers;
    testing::internal::CaptureStderr();
    for (int calls = 0; calls < 20; ++calls) {
        const int c = zel::getopt(static_cast<int>(storage.size()), argv.data(), optstring);
        if (c == -1) {
            answers.push_back("end@" + std::to_string(zel::optind));
            break;
        }
        if (c == '?')
            answers.push_back("?" + std::string(1, static_cast<char>(zel::optopt)));
        else
            answers.push_back(std::string(1, static_cast<char>(c)) +
                              (zel::optarg ? "=" + std::string(zel::optarg) : ""));
    }
    *errors = testing::internal::GetCapturedStderr();
    return answers;
}

const ScanCase kCases[] = {
    {"os-1.1", {"zelfold", "-b512", "in.nc"}, "b:ps", {"b=512", "end@2"}, ""},
    {"os-1.2", {"zelfold", "-b", "512", "in.nc"}, "b:ps", {"b=512", "end@3"}, ""},
    {"os-1.3", {"zelfold", "-ps", "in.nc"}, "b:ps", {"p", "s", "end@2"}, ""},
    {"os-1.4", {"zelfold", "-pb512", "x"}, "b:ps", {"p", "b=512", "end@2"}, ""},
    {"os-1.5", {"zelfold", "-b", "-p", "x"}, "b:ps", {"b=-p", "end@3"}, ""},
    {"os-1.6", {"zelfold", "-p", "--", "-s"}, "b:ps", {"p", "end@3"}, ""},
    {"os-1.7", {"zelfold", "--verbose", "-s"}, "b:ps", {"end@2"}, ""},
    {"os-1.8", {"zelfold", "-p", "-", "-s"}, "b:ps", {"p", "end@2"}, ""},
    {"os-1.9", {"zelfold", "in.nc", "-p"}, "b:ps", {"end@1"}, ""},
    {"os-1.10", {"zelfold", "", "-p"}, "b:ps", {"end@1"}, ""},
    {"os-1.11", {"zelfold"}, "b:ps", {"end@1"}, ""},
    {"os-1.12", {"zelfold", "-x", "in.nc"}, "b:ps", {"?x", "end@2"},
     "zelfold: illegal option -- x\n"},
    {"os-1.13", {"zelfold", "-xp", "in.nc"}, "b:ps", {"?x", "p", "end@2"},
     "zelfold: illegal option -- x\n"},
    {"os-1.14", {"zelfold", "-px", "in.nc"}, "b:ps", {"p", "?x", "end@2"},
     "zelfold: illegal option -- x\n"},
    {"os-1.15", {"zelfold", "-:"}, "b:ps", {"?:", "end@2"}, "zelfold: illegal option -- :\n"},
    {"os-1.16", {"zelfold", "-p", "-b"}, "b:ps", {"p", "?b", "end@3"},
     "zelfold: option requires an argument -- b\n"},
    {"os-1.17", {"zelfold", "-pb"}, "b:ps", {"p", "?b", "end@2"},
     "zelfold: option requires an argument -- b\n"},
    {"os-1.18", {"/usr/local/bin/zelinfo", "-q"}, "esw:", {"?q", "end@2"},
     "zelinfo: illegal option -- q\n"},
    {"os-1.19", {"bin/zelinfo", "-w"}, "esw:", {"?w", "end@2"},
     "zelinfo: option requires an argument -- w\n"},
};

TEST(OptionScanner, Table)
{
    for (const ScanCase& c : kCases) {
        std::string errors;
        std::vector<std::string> words(c.words);
        const std::vector<std::string> answers = scanAll(words, c.optstring, &errors);
        EXPECT_EQ(answers, c.answers) << c.id;
        EXPECT_EQ(errors, c.stderrText) << c.id;
    }
}

// os-2.1: a missing argument leaves optarg as the previous option set it.
TEST(OptionScanner, MissingArgumentKeepsPreviousOptarg)
{
    std::string errors;
    std::vector<std::string> words{"zelload", "-m", "7", "-m"};
    scanAll(words, "m:", &errors);
    ASSERT_NE(zel::optarg, nullptr);
    EXPECT_STREQ(zel::optarg, "7");
    EXPECT_EQ(zel::optopt, 'm');
}

// os-2.2: with opterr clear the scanner answers the same and prints nothing.
TEST(OptionScanner, OpterrSilences)
{
    zel::opterr = 0;
    std::string errors;
    std::vector<std::string> words{"zelload", "-x", "-m"};
    const std::vector<std::string> answers = scanAll(words, "m:", &errors);
    zel::opterr = 1;
    EXPECT_EQ(answers, (std::vector<std::string>{"?x", "?m", "end@3"}));
    EXPECT_EQ(errors, "");
}

}  // namespace
