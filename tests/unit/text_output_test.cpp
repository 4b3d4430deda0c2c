// text_output_test.cpp: print_var lays a section out the same whether it arrives as one slab
// or as many. Sections of dump_layout.cdl (rows that span slabs, broken lines, planes, text
// with newlines) are planned with small slab budgets and printed with several line widths;
// every output must be that of the single-slab plan.
#include "fixture_file.h"
#include "zellib.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What print_var writes on stdout for the sections, planned with a slab budget of `budget`.
std::string printed(const std::vector<std::string>& specs, long budget, int fieldsPerLine)
{
    std::string file = zeltest::fixture_file("dump_layout");
    std::vector<std::string> words{file};
    words.insert(words.end(), specs.begin(), specs.end());
    std::vector<char*> pointers;
    for (std::string& w : words) pointers.push_back(w.data());
    const long saved = maxBufferBytes;
    maxBufferBytes = budget;
    nca* sections = nasParse(static_cast<int>(pointers.size()), pointers.data());
    maxBufferBytes = saved;
    EXPECT_NE(sections, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(print_var(sections, nullptr, nullptr, "_", 10, fieldsPerLine), 0);
    return testing::internal::GetCapturedStdout();
}

TEST(PrintVar, SlabBySlabPrintsAsWhole)
{
    ncopts = NC_VERBOSE;
    const std::vector<std::vector<std::string>> cases = {
        {"rows"}, {"cube"}, {"rows[:,3:20]", "grid"}, {"text"}, {"word", "mixed"},
        {"rows[::-1,::-2]"}, {"cube[:,:,::-1]", "line"}};
    for (const auto& specs : cases) {
        for (int fields : {0, 3, 7}) {
            const std::string whole = printed(specs, 524288, fields);
            for (long budget : {16L, 24L, 40L, 100L}) {
                SCOPED_TRACE(specs[0] + " -n " + std::to_string(fields) + ", budget " +
                             std::to_string(budget));
                EXPECT_EQ(printed(specs, budget, fields), whole);
            }
        }
    }
}

}  // namespace
