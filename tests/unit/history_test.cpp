// history_test.cpp: put_history's bookkeeping of the "history" attribute: the length it
// gives the attribute, the spare zero bytes, and that a line which fits is written in
// data mode. The text of the lines is pinned by the command-line cases (history.cases).
#include "access/put_history.h"
#include "fixture_file.h"
#include "zellib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

namespace {

char prog[] = "zelload";
char file[] = "f.nc";
char section[] = "v";
char* args[] = {prog, file, section, nullptr};

// The whole attribute, spare bytes included; "" when absent.
std::string history_of(int ncid)
{
    size_t length = 0;
    if (nc_inq_attlen(ncid, NC_GLOBAL, "history", &length) != NC_NOERR) return "";
    std::string text(length, '?');
    EXPECT_EQ(nc_get_att_text(ncid, NC_GLOBAL, "history", text.data()), NC_NOERR);
    return text;
}

// The text before the first zero byte, checking that every byte after it is zero.
std::string text_of(const std::string& attribute)
{
    const size_t end = attribute.find('\0');
    EXPECT_NE(end, std::string::npos) << "no terminating zero";
    if (end == std::string::npos) return attribute;
    EXPECT_EQ(attribute.find_first_not_of('\0', end), std::string::npos) << "non-zero spare byte";
    return attribute.substr(0, end);
}

class PutHistory : public ::testing::Test {
protected:
    void SetUp() override { ncopts = NC_VERBOSE; }

    int open(const std::string& name)
    {
        path_ = zeltest::fixture_file(name);
        return ncopen(path_.c_str(), NC_WRITE);
    }
    int reopen() { return ncopen(path_.c_str(), NC_WRITE); }

    std::string path_;
};

const char* const kStamp = "[0-9]{2}[A-Z][a-z]{2}[0-9]{4} [0-9]{4}; [^;]*;";

// hist-1.1: a file without history gets the line and 1000 spare zero bytes.
TEST_F(PutHistory, FirstLineGetsSpareBytes)
{
    const int ncid = open("load");
    ASSERT_NE(ncid, -1);
    EXPECT_EQ(put_history(3, args, ncid), 0);
    const std::string attribute = history_of(ncid);
    const std::string text = text_of(attribute);
    EXPECT_TRUE(std::regex_match(text, std::regex(std::string(kStamp) + " zelload f.nc v\n")))
        << text;
    EXPECT_EQ(attribute.size(), text.size() + 1 + 1000);
    ncclose(ncid);
}

// hist-1.2: a second line that fits keeps the length and is written without define mode.
TEST_F(PutHistory, SecondLineFitsInDataMode)
{
    int ncid = open("load");
    put_history(-3, args, ncid);
    const size_t first = history_of(ncid).size();
    ncclose(ncid);

    ncid = reopen();
    put_history(-2, args, ncid);
    EXPECT_EQ(nc_redef(ncid), NC_NOERR) << "put_history left the file in define mode";
    const std::string attribute = history_of(ncid);
    EXPECT_EQ(attribute.size(), first);
    EXPECT_EQ(text_of(attribute), " zelload f.nc v\n zelload f.nc\n");
    ncclose(ncid);
}

// hist-1.3: history 0 reads and writes nothing.
TEST_F(PutHistory, ZeroWritesNothing)
{
    const int ncid = open("load");
    EXPECT_EQ(put_history(0, args, ncid), 0);
    EXPECT_EQ(history_of(ncid), "");
    ncclose(ncid);
}

// hist-1.4: a line that no longer fits grows the attribute to text + 1 + 1000 again, keeping
// the earlier text whole.
TEST_F(PutHistory, LongLineGrowsAttribute)
{
    int ncid = open("load");
    put_history(-1, args, ncid);
    ncclose(ncid);

    std::string word(1500, 'w');
    char* longArgs[] = {word.data(), nullptr};
    ncid = reopen();
    put_history(-1, longArgs, ncid);
    const std::string attribute = history_of(ncid);
    const std::string expected = " zelload\n " + word + "\n";
    EXPECT_EQ(text_of(attribute), expected);
    EXPECT_EQ(attribute.size(), expected.size() + 1 + 1000);
    ncclose(ncid);
}

// hist-1.5: another program's history without a final newline gets one before the new line.
TEST_F(PutHistory, ForeignHistoryIsExtended)
{
    const int ncid = open("load_history");
    put_history(-1, args, ncid);
    EXPECT_EQ(text_of(history_of(ncid)), "created by hand\n zelload\n");
    ncclose(ncid);
}

}  // namespace
