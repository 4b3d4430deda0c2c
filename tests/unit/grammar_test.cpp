// grammar_test.cpp: parse trees that parseWords builds from argument words (one line each,
// see tree_text.h), the merging of sections, and the displays and outcomes of the parse-time
// failures in each error mode: a syntax error gives nothing or returns to the recovery point,
// the other failures always return to it.
#include "notation/notation.h"
#include "tree_text.h"
#include "zellib.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

// Runs parseWords on lists of argument words and checks the tree it builds, the text it writes to
// stderr, and whether a failure comes back as a null result or as a RecoveryAbort. Words imitates
// argv: it owns the strings and keeps writable pointers into them, ended by a null, so it must
// live through the parse, and a copy would still point into the original. Trees are compared as
// the one line that treeText makes of them. Each test sets the global ncopts before parsing, since
// it decides what is printed and whether a syntax error throws.
struct Words {
    explicit Words(const std::vector<std::string>& texts) : storage(texts)
    {
        // The reference is essential: a copy would leave pointers to strings that die with each
        // round. storage must not change size after this.
        for (auto& text : storage) pointers.push_back(text.data());
        pointers.push_back(nullptr);
    }
    // The closing null is not counted, as with argc.
    int count() const { return static_cast<int>(storage.size()); }
    std::vector<std::string> storage;
    std::vector<char*> pointers;
};

std::string caseName(std::string id)
{
    for (char& c : id) if (c == '-' || c == '.') c = '_';
    return id;
}

struct TreeCase {
    const char* id;
    std::vector<std::string> words;
    const char* tree;
};

const TreeCase kTrees[] = {
    // sections, files and designators
    {"tree-1.1", {}, "- -"},
    {"tree-1.2", {"", "  "}, "- -"},
    {"tree-1.3", {";;"}, "- -"},
    {"tree-1.4", {"data.nc", "temp"}, "data.nc temp"},
    {"tree-1.5", {"data.nc temp"}, "data.nc temp"},
    {"tree-1.6", {"temp data.nc"}, "data.nc temp"},
    {"tree-1.7", {"a.nc"}, "a.nc -"},
    {"tree-1.8", {"v[0]"}, "- v[0+0:0+0:1]"},
    {"tree-1.9", {"a.nc :title"}, "a.nc :title"},
    {"tree-1.10", {"a.nc v:units"}, "a.nc v:units"},
    {"tree-1.11", {"a.nc -1"}, "a.nc #-1"},
    {"tree-1.12", {"a.nc 2:-1"}, "a.nc #2:#-1"},
    {"tree-1.13", {"a.nc", "u", "/", "b.nc", "w"}, "a.nc u"},
    // merging
    {"tree-2.1", {"temp(1:10:2,lat=~30{degrees_north})", "x.nc"},
     "x.nc temp[lat=~30{degrees_north}+0:~30{degrees_north}+0:1,0+0:9+0:2]"},
    {"tree-2.2", {"a.nc", "u[0]", "v"}, "a.nc u[0+0:0+0:1] ; a.nc v"},
    {"tree-2.3", {"a.nc u[0]", "b.nc"}, "a.nc u[0+0:0+0:1] ; b.nc u[0+0:0+0:1]"},
    {"tree-2.4", {"a.nc", "u", "v", "b.nc", "c.nc w"}, "a.nc u ; a.nc v ; b.nc v ; c.nc w"},
    {"tree-2.5", {"a.nc", ";", "u"}, "a.nc u"},
    // subscripts and brackets
    {"tree-3.1", {"data.nc temp[0,:,5:10]"}, "data.nc temp[0+0:0+0:1,0:-1:1,5+0:10+0:1]"},
    {"tree-3.2", {"a.nc v[]"}, "a.nc v[0:-1:1]"},
    {"tree-3.3", {"a.nc v[=,lat,lat=,2=,=4]"},
     "a.nc v[0:-1:1,lat=0:-1:1,lat=0:-1:1,#2=0:-1:1,4+0:4+0:1]"},
    {"tree-3.4", {"a.nc v[lat=1:2,2=3]"}, "a.nc v[lat=1+0:2+0:1,#2=3+0:3+0:1]"},
    {"tree-3.5", {"a.nc v[1:-1]"}, "a.nc v[1+0:-1+0:1]"},
    {"tree-3.6", {"a.nc v(1:-1)"}, "a.nc v[0+0:-2+0:1]"},
    {"tree-3.7", {"a.nc v(1,2,3)"}, "a.nc v[2+0:2+0:1,1+0:1+0:1,0+0:0+0:1]"},
    {"tree-3.8", {"a.nc v[0,1)"}, "a.nc v[1+0:1+0:1,0+0:0+0:1]"},
    {"tree-3.9", {"a.nc v(0,3=1:2:-1]"}, "a.nc v[-1+0:-1+0:1,#3=0+0:1+0:-1]"},
    // progressions
    {"tree-4.1", {"a.nc v[1:2 5:7]"}, "a.nc v[1+0:2+0:1 5+0:7+0:1]"},
    {"tree-4.2", {"a.nc v[(1:2)(5:7)]"}, "a.nc v[1+0:2+0:1 5+0:7+0:1]"},
    {"tree-4.3", {"a.nc v[1::2,::2,:5,1: 5,:]"},
     "a.nc v[1+0:-1:2,0:-1:2,0:5+0:1,1+0:5+0:1,0:-1:1]"},
    {"tree-4.4", {"a.nc v[10:0:-2,::-1,1:]"}, "a.nc v[10+0:0+0:-2,-1:0:-1,1+0:-1:1]"},
    {"tree-4.5", {"a.nc v[((1) 2)(3)]"}, "a.nc v[1+0:1+0:1 2+0:2+0:1 3+0:3+0:1]"},
    // bounds and coordinate terms
    {"tree-5.1", {"a.nc v[~30+2,1+-2]"}, "a.nc v[~30+2:~30+2:1,1+-2:1+-2:1]"},
    {"tree-5.2", {"a.nc v[@lat<30]"}, "a.nc v[@<30+0:@<30+0:1]"},
    {"tree-5.3", {"a.nc v[@>=1.5{m}:@lat<=-2,@>3]"},
     "a.nc v[@>=1.5{m}+0:@<=-2+0:1,@>3+0:@>3+0:1]"},
    {"tree-5.4", {"a.nc v[@2.5{ K },~-1.5e1]"}, "a.nc v[@2.5{K}+0:@2.5{K}+0:1,~-15+0:~-15+0:1]"},
    {"tree-5.5", {"a.nc v(3:~4{days})"}, "a.nc v[2+0:~4{days}+0:1]"},
    {"tree-5.6", {"a.nc v[time=@>=1999-06-01:@<1999-07-01T12:00,~2000-01-01+1]"},
     "a.nc v[time=@>=1999-06-01+0:@<1999-07-01T12:00+0:1,~2000-01-01+1:~2000-01-01+1:1]"},
    {"tree-5.7", {"a.nc v[@t>1999-06-01:]"}, "a.nc v[@>1999-06-01+0:-1:1]"},
};

class GrammarTree : public testing::TestWithParam<TreeCase> {};

TEST_P(GrammarTree, Text)
{
    ncopts = NC_VERBOSE;
    Words words(GetParam().words);
    EXPECT_EQ(treeText(parseWords(words.count(), words.pointers.data())), GetParam().tree);
}

// Naming rows by id instead of by index keeps a test's name stable when rows are added before it.
INSTANTIATE_TEST_SUITE_P(Table, GrammarTree, testing::ValuesIn(kTrees),
                         [](const auto& info) { return caseName(info.param.id); });

// A section that inherits from a complete one shares its designator and subscript nodes.
TEST(Grammar, InheritedNodesAreShared)
{
    ncopts = NC_VERBOSE;
    Words words({"a.nc u[0]", "b.nc"});
    PN* first = parseWords(words.count(), words.pointers.data());
    // The lines below follow both pointers, so the test has to stop here if either is null.
    ASSERT_TRUE(first && first->next);
    // These compare addresses, not contents: a change made to the nodes through one section shows
    // in the other.
    EXPECT_EQ(first->next->ref, first->ref);
    EXPECT_EQ(first->next->sub, first->sub);
}

// A node made just after a word end belongs to the last character of that word.
TEST(Grammar, SectionPosition)
{
    ncopts = NC_VERBOSE;
    Words words({"nofile.nc v"});
    PN* section = parseWords(words.count(), words.pointers.data());
    ASSERT_TRUE(section);
    EXPECT_EQ(section->word, 0);
    // Columns count from 0: nofile.nc fills 0 to 8, the blank is 9 and v is 10.
    EXPECT_EQ(section->column, 10);
}

// Failures: what is written to stderr when NC_VERBOSE is set. A syntax error returns the
// parse to the recovery point only in fatal mode; every other failure always does.
enum class Outcome { SyntaxError, Recovery };

// display is the full stderr text under NC_VERBOSE, with @LINE@ in place of a report's line
// number.
struct FailureCase {
    const char* id;
    std::vector<std::string> words;
    Outcome outcome;
    std::string display;
};

// nested(2) gives ((1)). Each level costs the parser stack room without changing the resulting
// tree.
std::string nested(int depth)
{
    return std::string(depth, '(') + "1" + std::string(depth, ')');
}

const FailureCase kFailures[] = {
    {"fail-1.1", {"a.nc", "v[0]]"}, Outcome::SyntaxError,
     "syntax error; yychar=93 ]\nv[0]]\n    ^\n"},
    {"fail-1.2", {"a.nc u[0] v"}, Outcome::SyntaxError,
     "syntax error; yychar=257\na.nc u[0] v\n          ^\n"},
    {"fail-1.3", {"a.nc v[3 lat]"}, Outcome::SyntaxError,
     "syntax error; yychar=257\na.nc v[3 lat]\n            ^\n"},
    {"fail-1.4", {"a.nc v[1+2.5]", "x"}, Outcome::SyntaxError,
     "syntax error; yychar=265\na.nc v[1+2.5]\n            ^\n"},
    // the end of a word was never typed: named as such, the caret just after the word
    {"fail-1.5", {"a.nc v[0", "b"}, Outcome::SyntaxError,
     "syntax error at the end of the word\na.nc v[0\n        ^\n"},
    // a typed ";" is a token like any other; a word read ahead to its end (URL-scheme
    // characters) shows the word of the faulty token, the caret under it
    {"fail-1.5.1", {"a.nc;v[0;"}, Outcome::SyntaxError,
     "syntax error; yychar=59 ;\na.nc;v[0;\n        ^\n"},
    {"fail-1.5.2", {"guam+v2.nc", "Time"}, Outcome::SyntaxError,
     "syntax error; yychar=43 +\nguam+v2.nc\n    ^\n"},
    {"fail-1.6", {"a.nc v\xc3\xa9"}, Outcome::SyntaxError,
     "syntax error; yychar=195\na.nc v\xc3\xa9\n      ^\n"},
    {"fail-1.7", {"a.nc v[1]:x"}, Outcome::SyntaxError,
     "syntax error; yychar=58 :\na.nc v[1]:x\n         ^\n"},
    {"fail-1.8", {"a.nc v[" + nested(144) + "]"}, Outcome::SyntaxError,
     "yacc stack overflow; yychar=-1\na.nc v[" + nested(144) + "]\n" +
         std::string(7 + 144 + 1, ' ') + "^\n"},
    {"fail-1.9", {"a.nc v[~1999-06-15{days}]"}, Outcome::SyntaxError,
     "syntax error; yychar=259\na.nc v[~1999-06-15{days}]\n                       ^\n"},
    {"fail-2.1", {"a.nc", "b.nc"}, Outcome::Recovery,
     "yyparse: incompatible arguments\nb.nc\n   ^\n"},
    {"fail-2.2", {"u", "v"}, Outcome::Recovery, "yyparse: incompatible arguments\nv\n^\n"},
    {"fail-2.3", {"v", "a.nc u"}, Outcome::Recovery,
     "yyparse: incompatible arguments\na.nc u\n     ^\n"},
    {"fail-2.4", {"a.nc", ";", "b.nc"}, Outcome::Recovery,
     "yyparse: incompatible arguments\nb.nc\n   ^\n"},
    {"fail-2.5", {"a.nc v[0:5:0]"}, Outcome::Recovery,
     "\n**** ERROR at line @LINE@ of nasParse\nnewPNap: stride is 0\n"},
};

// Report line numbers change with the code.
std::string withoutLineNumbers(const std::string& text)
{
    return std::regex_replace(text, std::regex("at line [0-9]+ of"), "at line @LINE@ of");
}

class GrammarFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(GrammarFailure, DisplayAndOutcome)
{
    const FailureCase& c = GetParam();
    for (int options : {NC_VERBOSE, NC_VERBOSE | NC_FATAL, 0}) {
        SCOPED_TRACE("ncopts " + std::to_string(options));
        ncopts = options;
        Words words(c.words);
        bool recovered = false;
        PN* result = nullptr;
        testing::internal::CaptureStderr();
        try {
            result = parseWords(words.count(), words.pointers.data());
        } catch (const RunFailure&) {
            recovered = true;
        }
        std::string display = testing::internal::GetCapturedStderr();
        EXPECT_EQ(withoutLineNumbers(display), options & NC_VERBOSE ? c.display : "");
        EXPECT_EQ(recovered, c.outcome == Outcome::Recovery || (options & NC_FATAL));
        EXPECT_EQ(result, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, GrammarFailure, testing::ValuesIn(kFailures),
                         [](const auto& info) { return caseName(info.param.id); });

TEST(Grammar, StackOfDepthJustBelowTheLimitParses)
{
    ncopts = NC_VERBOSE;
    // One level fewer than fail-1.8, so the two together fix the exact depth limit.
    Words words({"a.nc v[" + nested(143) + "]"});
    EXPECT_EQ(treeText(parseWords(words.count(), words.pointers.data())), "a.nc v[1+0:1+0:1]");
}

TEST(Grammar, MissingFirstWordIsReported)
{
    ncopts = NC_VERBOSE;
    char* words[] = {nullptr};
    testing::internal::CaptureStderr();
    EXPECT_THROW(parseWords(1, words), RunFailure);
    EXPECT_EQ(withoutLineNumbers(testing::internal::GetCapturedStderr()),
              "\n**** ERROR at line @LINE@ of nasParse\nAssertion failed: *argv\n");
}

// Whatever the previous parse left behind (read-ahead characters, the stop at "/", an
// abort thrown from an action), the next parse sees only its own words.
TEST(Grammar, RepeatedParsesAreIndependent)
{
    const std::vector<std::vector<std::string>> previous = {
        {"a.nc v[0]] w x y"}, {"a.nc", "u", "/", "b.nc"}, {"a.nc b.nc c.nc"}, {"a.nc v[0:1:0] w"}};
    for (const auto& before : previous) {
        SCOPED_TRACE(before[0]);
        ncopts = 0;
        Words first(before);
        try {
            parseWords(first.count(), first.pointers.data());
        } catch (const RunFailure&) {
        }
        Words second({"b.nc", "w(2)"});
        EXPECT_EQ(treeText(parseWords(second.count(), second.pointers.data())),
                  "b.nc w[1+0:1+0:1]");
    }
}

}  // namespace
