// progress_meter_test.cpp: the text of the progress line: amounts in words past a thousand,
// the percentage, and the time left from the rate so far, none before anything is done or
// after everything is.
#include "core/progress_meter.h"

#include <gtest/gtest.h>

namespace {

struct TextCase {
    const char* id;
    long done, total;
    double elapsed;
    const char* unit;
    const char* text;
};

const TextCase kTexts[] = {
    {"progress-1.1", 0, 500, 3.0, "values", "0 of 500 values (0%)"},
    {"progress-1.2", 250, 500, 3.0, "values", "250 of 500 values (50%), 0:03 left"},
    {"progress-1.3", 12300000, 45000000, 10.0, "values",
     "12.3 million of 45 million values (27%), 0:27 left"},
    {"progress-1.4", 1500, 2100000000, 2.0, "values",
     "1.5 thousand of 2.1 billion values (0%), 777:46:38 left"},
    {"progress-1.5", 3, 12, 125.0, "files", "3 of 12 files (25%), 6:15 left"},
    {"progress-1.6", 12, 12, 125.0, "files", "12 of 12 files (100%)"},
};

class ProgressText : public testing::TestWithParam<TextCase> {};

TEST_P(ProgressText, Reads)
{
    const TextCase& c = GetParam();
    EXPECT_EQ(progress_text(c.done, c.total, c.elapsed, c.unit), c.text);
}

INSTANTIATE_TEST_SUITE_P(Table, ProgressText, testing::ValuesIn(kTexts),
                         [](const auto& info) {
                             std::string id = info.param.id;
                             for (char& ch : id)
                                 if (ch == '-' || ch == '.') ch = '_';
                             return id;
                         });

}  // namespace
