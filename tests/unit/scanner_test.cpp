// scanner_test.cpp: the token stream of the notation scanner over argument words, the
// scanner position after each token (how far it reads ahead), and its internal check.
// Tokens are written as NAME(text), UINT(n), REAL(v), single characters as themselves,
// bytes outside ASCII as #code, and the end of input as "$".
#include "nasParse.tab.hpp"
#include "notation/notation.h"
#include "raised_failure.h"
#include "zellib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Words as the scanner reads them: a writable array of texts that outlives the scan.
struct Words {
    explicit Words(const std::vector<std::string>& texts) : storage(texts)
    {
        for (auto& text : storage) pointers.push_back(text.data());
        pointers.push_back(nullptr);
    }
    std::vector<std::string> storage;
    std::vector<char*> pointers;
};

void startScan(Words& words)
{
    Pargv = words.pointers.data();
    Pargc = static_cast<int>(words.storage.size());
    Pword = 0;
    Pcolumn = -1;
    Pstop = false;
    restartScanner();
}

std::string tokenText(int code)
{
    char number[32];
    switch (code) {
    case NAME: return "NAME(" + std::string(yylval.text) + ")";
    case FILENAME: return "FILENAME(" + std::string(yylval.text) + ")";
    case DATE: return "DATE(" + std::string(yylval.text) + ")";
    case GROUP: return "GROUP(" + std::string(yylval.text) + ")";
    case UNITS: return "UNITS(" + std::string(yylval.text) + ")";
    case UINT: return "UINT(" + std::to_string(yylval.ival) + ")";
    case NEGINT: return "NEGINT(" + std::to_string(yylval.ival) + ")";
    case LE: return yylval.ival == LE ? "LE" : "LE?";
    case GE: return yylval.ival == GE ? "GE" : "GE?";
    case REAL:
        snprintf(number, sizeof number, "REAL(%g)", yylval.dval);
        return number;
    case 0: return "$";
    default:
        if (code >= 128 || code < 32) return "#" + std::to_string(code);
        if (yylval.ival != code) return "bad value for " + std::string(1, char(code));
        return std::string(1, char(code));
    }
}

// The whole stream up to the end of input, plus one more request to show the end repeats.
std::string scanAll(const std::vector<std::string>& texts)
{
    Words words(texts);
    startScan(words);
    std::string stream;
    for (int n = 0; n < 100; ++n) {
        int code = yylex();
        stream += (n ? " " : "") + tokenText(code);
        if (code == 0) break;
    }
    if (yylex() != 0) stream += " (end of input not repeated)";
    return stream;
}

struct StreamCase {
    const char* id;
    std::vector<std::string> words;
    const char* tokens;
};

const StreamCase kStreams[] = {
    {"scan-1.1", {}, "$"},
    {"scan-1.2", {""}, "; $"},
    {"scan-1.3", {"   "}, "; $"},
    {"scan-1.4", {"a.nc", "v[0]"}, "FILENAME(a.nc) ; NAME(v) [ UINT(0) ] ; $"},
    {"scan-1.5", {"a.nc;v[0]"}, "FILENAME(a.nc) ; NAME(v) [ UINT(0) ] ; $"},
    {"scan-1.6", {"a.nc v[0]"}, "FILENAME(a.nc) NAME(v) [ UINT(0) ] ; $"},
    {"scan-1.7", {"a.nc\t\nv"}, "FILENAME(a.nc) NAME(v) ; $"},
    // reals, and the texts that are longer as file names
    {"scan-2.1", {"5.5 -.5 +5. 1.5e-3 1.E+2 .25"},
     "REAL(5.5) REAL(-0.5) REAL(5) REAL(0.0015) REAL(100) REAL(0.25) ; $"},
    {"scan-2.2", {"1.2.3 data.nc dir/x.nc -. . 5.5e-3x"},
     "FILENAME(1.2.3) FILENAME(data.nc) FILENAME(dir/x.nc) FILENAME(-.) FILENAME(.) "
     "FILENAME(5.5e-3x) ; $"},
    {"scan-2.3", {"1.5x3 2._1"}, "REAL(1.5) REAL(2) ; $"},
    {"scan-2.4", {"1.5e+x"}, "FILENAME(1.5e) + NAME(x) ; $"},
    {"scan-2.5", {"./a_b-c.nc"}, "FILENAME(./a_b-c.nc) ; $"},
    // integers, names and signs
    {"scan-3.1", {"5e3"}, "UINT(5) NAME(e3) ; $"},
    {"scan-3.2", {"+5 -5 007"}, "+ UINT(5) NEGINT(-5) UINT(7) ; $"},
    {"scan-3.3", {"temp-max _x9 t1-"}, "NAME(temp-max) NAME(_x9) NAME(t1-) ; $"},
    {"scan-3.4", {"- --5"}, "FILENAME(-) FILENAME(-) NEGINT(-5) ; $"},
    {"scan-3.5", {"v[1+2.5]"}, "NAME(v) [ UINT(1) REAL(2.5) ] ; $"},
    {"scan-3.6", {"v[1+-2]"}, "NAME(v) [ UINT(1) + NEGINT(-2) ] ; $"},
    {"scan-3.7", {"12345678901"}, "UINT(12345678901) ; $"},
    {"scan-3.8", {"99999999999999999999 -99999999999999999999"},
     "UINT(4611686018427387904) NEGINT(-4611686018427387904) ; $"},
    // the "/" token stops the stream after what was read ahead
    {"scan-4.1", {"a.nc", "/", "out.nc"}, "FILENAME(a.nc) ; ; ; $"},
    {"scan-4.2", {"a.nc / out.nc"}, "FILENAME(a.nc) ; $"},
    {"scan-4.3", {"a.b/c"}, "FILENAME(a.b) ; NAME(c) ; $"},
    {"scan-4.4", {"data/x"}, "NAME(data) ; NAME(x) ; $"},
    {"scan-4.5", {"a.nc/", "b.nc"}, "FILENAME(a.nc) ; ; $"},
    // operators, braces and single characters
    {"scan-5.1", {"<= >= < > = ~ @ : , ( ) [ ]"}, "LE GE < > = ~ @ : , ( ) [ ] ; $"},
    {"scan-5.2", {"<==>"}, "LE = > ; $"},
    {"scan-5.3", {"{ degC }{}{m s-1}"}, "UNITS(degC) UNITS() UNITS(m s-1) ; $"},
    {"scan-5.4", {"{\tK\t}"}, "UNITS(\tK\t) ; $"},
    {"scan-5.5", {"{m"}, "{ NAME(m) ; $"},
    {"scan-5.6", {"{m", "s}"}, "UNITS(m;s) ; $"},
    {"scan-5.7", {"}"}, "} ; $"},
    {"scan-5.8", {"a\rb"}, "NAME(a) #13 NAME(b) ; $"},
    {"scan-5.9", {"x\xc3\xa9!"}, "NAME(x) #195 #169 ! ; $"},
    {"scan-5.10", {"\x7f"}, "\x7f ; $"},
    // dates: only right after a coordinate operator, the time of day read greedily
    {"scan-6.1", {"~1999-06-15 @<=1999-06-15T06:00 @>2000-01-31T06:00:10"},
     "~ DATE(1999-06-15) @ LE DATE(1999-06-15T06:00) @ > DATE(2000-01-31T06:00:10) ; $"},
    {"scan-6.2", {"1999-06-15 :1999-06-15T06"},
     "UINT(1999) NEGINT(-6) NEGINT(-15) : UINT(1999) NEGINT(-6) NEGINT(-15) NAME(T06) ; $"},
    {"scan-6.3", {"~ 1999-06-15T06:00:1 ~1999-6-15 ~1999-06-15.nc"},
     "~ DATE(1999-06-15T06:00) : UINT(1) ~ UINT(1999) NEGINT(-6) NEGINT(-15) ~ "
     "FILENAME(1999-06-15.nc) ; $"},
    {"scan-6.4", {"~", "1999-01-01", "@>=-1999-01-01"},
     "~ ; UINT(1999) NEGINT(-1) NEGINT(-1) ; @ GE NEGINT(-1999) NEGINT(-1) NEGINT(-1) ; $"},
    // quoted names: any character but the word end, a doubled quote for a quote
    {"scan-7.1", {"\"torc.srf\"[\"x y\"=0] \"a\"\"b\" \"\""},
     "NAME(torc.srf) [ NAME(x y) = UINT(0) ] NAME(a\"b) NAME() ; $"},
    {"scan-7.2", {"\"Data Fields\"::\"T:+~=,@/\""}, "GROUP(Data Fields) NAME(T:+~=,@/) ; $"},
    {"scan-7.3", {"\"open", "v\""}, "\" NAME(open) ; NAME(v) \" ; $"},
    // a plain file:// URL is a local path, percent-decoded; others go on as written
    {"scan-7.4", {"file:///a%20b%3A.nc", "file://localhost/c%2fd", "file://rel%zz%00%4"},
     "FILENAME(/a b:.nc) ; FILENAME(/c/d) ; FILENAME(rel%zz%00%4) ; $"},
    {"scan-7.5", {"file:///z%20.nc#mode=nczarr,file", "https://h/a%20b"},
     "FILENAME(file:///z%20.nc#mode=nczarr,file) ; FILENAME(https://h/a%20b) ; $"},
};

class ScannerStream : public testing::TestWithParam<StreamCase> {};

TEST_P(ScannerStream, Tokens)
{
    EXPECT_EQ(scanAll(GetParam().words), GetParam().tokens);
}

INSTANTIATE_TEST_SUITE_P(Table, ScannerStream, testing::ValuesIn(kStreams),
                         [](const auto& info) {
                             std::string id = info.param.id;
                             for (char& c : id) if (c == '-' || c == '.') c = '_';
                             return id;
                         });

// Scanner position (word:column) after each token: the scanner reads ahead only as far as
// the longest match needs, so a closing "]" leaves the position on itself.
struct PositionCase {
    const char* id;
    std::vector<std::string> words;
    const char* positions;
};

const PositionCase kPositions[] = {
    {"pos-1.1", {"a.nc", "v[0]]"}, "1:-1 1:-1 1:1 1:1 1:3 1:3 1:4 2:-1 2:0"},
    {"pos-1.2", {"nofile.nc v"}, "0:9 1:-1 1:-1 1:0"},
    {"pos-1.3", {"x 1.5e+y"}, "0:1 0:7 0:7 1:-1 1:-1 1:0"},
    {"pos-1.4", {"{m"}, "1:0 1:0 1:0 1:0"},
    {"pos-1.5", {"a", "/", "b"}, "1:-1 1:-1 2:-1 2:-1 2:0"},
};

class ScannerPosition : public testing::TestWithParam<PositionCase> {};

TEST_P(ScannerPosition, AfterEachToken)
{
    Words words(GetParam().words);
    startScan(words);
    std::string positions;
    for (int n = 0; n < 20; ++n) {
        int code = yylex();
        positions += (n ? " " : "") + std::to_string(Pword) + ":" + std::to_string(Pcolumn);
        if (code == 0) break;
    }
    EXPECT_EQ(positions, GetParam().positions);
}

INSTANTIATE_TEST_SUITE_P(Table, ScannerPosition, testing::ValuesIn(kPositions),
                         [](const auto& info) {
                             std::string id = info.param.id;
                             for (char& c : id) if (c == '-' || c == '.') c = '_';
                             return id;
                         });

// Tokens of a megabyte and more: the same stream and positions as for short ones, with the
// long texts shown by length. Words of this size reach the scanner through parseWords even
// where the command line is shorter.
std::string summary(int code)
{
    if ((code == NAME || code == FILENAME || code == UNITS) && strlen(yylval.text) > 16)
        return std::string(code == NAME ? "NAME" : code == FILENAME ? "FILENAME" : "UNITS") +
               "(" + std::to_string(strlen(yylval.text)) + " chars)";
    return tokenText(code);
}

struct LongCase {
    const char* id;
    std::vector<std::string> words;
    const char* tokens;  // each token, @word:column after it, *n for n equal entries
};

const long kMega = 1L << 20;

const LongCase kLongTokens[] = {
    {"long-1.1", {std::string(kMega, 'a')}, "NAME(1048576 chars)@1:-1 ;@1:-1 $@1:0"},
    {"long-1.2", {std::string(kMega, 'a') + ".nc v"},
     "FILENAME(1048579 chars)@0:1048579 NAME(v)@1:-1 ;@1:-1 $@1:0"},
    {"long-1.3", {std::string(kMega, '7') + "]"}, "UINT(4611686018427387904)@0:1048576 ]@0:1048576 ;@1:-1 $@1:0"},
    {"long-1.4", {std::string(kMega, ' ') + "x", "y"}, "NAME(x)@1:-1 ;@1:-1 NAME(y)@2:-1 ;@2:-1 $@2:0"},
    {"long-1.5", {"{" + std::string(kMega, 'm'), std::string(kMega, 's') + "}"},
     "UNITS(2097153 chars)@1:1048576 ;@2:-1 $@2:0"},
    {"long-1.6", {"{" + std::string(kMega, 'm')}, "{@1:0 NAME(1048576 chars)@1:0 ;@1:0 $@1:0"},
    {"long-1.7", {"+" + std::string(kMega, '1') + "x"},
     "+@0:1048577 UINT(4611686018427387904)@1:-1 NAME(x)@1:-1 ;@1:-1 $@1:0"},
    {"long-1.8", {std::string(kMega, '/')}, ";@1:-1*1048577 $@1:0"},
    {"long-1.9", {std::string(kMega, '-') + "1"}, "FILENAME(-)@1:-1*1048575 NEGINT(-1)@1:-1 ;@1:-1 $@1:0"},
    {"long-1.10", {std::string(kMega, '{')}, "{@1:0*1048576 ;@1:0 $@1:0"},
    {"long-1.11", {"x" + std::string(kMega, '/') + "y.nc"}, "FILENAME(1048581 chars)@1:-1 ;@1:-1 $@1:0"},
};

class ScannerLongToken : public testing::TestWithParam<LongCase> {};

TEST_P(ScannerLongToken, WholeTokenAndPositions)
{
    Words words(GetParam().words);
    startScan(words);
    std::string stream, last;
    long repeats = 0;
    for (long n = 0; n <= 4 * kMega; ++n) {
        int code = yylex();
        std::string entry = summary(code) + "@" + std::to_string(Pword) + ":" +
                            std::to_string(Pcolumn);
        if (entry == last) {
            ++repeats;
        } else {
            if (repeats) stream += "*" + std::to_string(repeats + 1);
            stream += (n ? " " : "") + entry;
            last = entry;
            repeats = 0;
        }
        if (code == 0) break;
    }
    EXPECT_EQ(stream, GetParam().tokens);
}

INSTANTIATE_TEST_SUITE_P(Table, ScannerLongToken, testing::ValuesIn(kLongTokens),
                         [](const auto& info) {
                             std::string id = info.param.id;
                             for (char& c : id) if (c == '-' || c == '.') c = '_';
                             return id;
                         });

// A restart drops what was read ahead: the next scan starts from its own words only.
TEST(Scanner, RestartDiscardsReadAhead)
{
    Words first({"abc def"});
    startScan(first);
    ASSERT_EQ(yylex(), NAME);  // "abc" and the blank after it have been read
    EXPECT_EQ(scanAll({"x.nc"}), "FILENAME(x.nc) ; $");
}

TEST(Scanner, ColumnCheckEndsTheRunWithStatus1)
{
    Words words({"v"});
    for (int options : {NC_VERBOSE, 0}) {
        ncopts = options;
        startScan(words);
        Pcolumn = -2;
        const auto scanned = zeltest::outcome_of([] { yylex(); });
        EXPECT_TRUE(scanned.raised);
        EXPECT_EQ(scanned.status, 1);
        if (options)
            EXPECT_NE(scanned.stderrText.find(" of nasScan\nAssertion failed: Pcolumn >= -1\n"),
                      std::string::npos) << scanned.stderrText;
        else
            EXPECT_EQ(scanned.stderrText, "");
    }
}

}  // namespace
