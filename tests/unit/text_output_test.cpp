// text_output_test.cpp: the printer lays a section out the same whether it arrives as one
// slab or as many. Sections of dump_layout.cdl (rows that span slabs, broken lines, planes,
// text with newlines) are planned with small slab budgets and printed by print_var with
// several line widths; every output must be that of the single-slab plan.
// print_stdout_section prints a standard-output section pulled in pieces as put_var_stdout
// and print_var print it whole. The printer itself takes its format from what it is handed
// and reads no file.
#include "fixture_file.h"
#include "output/text_output.h"
#include "output/text_printer.h"
#include "zellib.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    const PrintOptions options{.missingText = "_", .fieldsPerLine = fieldsPerLine};
    EXPECT_EQ(print_var(sections, options), 0);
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

// The standard-output section of shape counts, as zelfold resolves it.
nca* stdoutSection(const std::vector<long>& counts)
{
    ncaDim* dims = nullptr;
    for (auto count = counts.rbegin(); count != counts.rend(); ++count) {
        ncaDim* dim = newNcaDim("d", 0, *count, 0, nullptr, 0, nullptr);
        dim->next = dims;
        dims = dim;
    }
    stdoutDims = dims;
    char* none[] = {nullptr};
    nca* section = nasParse(0, none);
    stdoutDims = nullptr;
    return section;
}

// What zelfold prints for values on standard output, whole or pulled in pieces.
std::string printedStdout(const std::vector<long>& counts, const std::vector<double>& values,
                          const char* format, int fieldsPerLine, bool streamed)
{
    nca* section = stdoutSection(counts);
    EXPECT_NE(section, nullptr);
    const PrintOptions options{.format = format, .missingText = "_", .fieldsPerLine = fieldsPerLine};
    testing::internal::CaptureStdout();
    if (streamed) {
        StdoutConversion conversion;
        EXPECT_EQ(stdout_conversion(section, nullptr, &conversion), 0);
        print_stdout_section(section, held_values(values.data()), conversion, nullptr, options);
    } else {
        EXPECT_EQ(put_var_stdout(values.data(), section, nullptr), 0);
        EXPECT_EQ(print_var(section, options), 0);
    }
    return testing::internal::GetCapturedStdout();
}

TEST(PrintStdoutSection, PiecesPrintAsWhole)
{
    ncopts = NC_VERBOSE;
    // Rows and planes longer than a piece (65536 values), so that pieces end mid-row and
    // mid-line; characters with newlines, which restart the line count.
    const std::vector<long> shape{2, 3, 40001};
    std::vector<double> numbers, characters;
    for (long i = 0; i < 2 * 3 * 40001; ++i) {
        numbers.push_back(i % 97 == 0 ? MISSING : i * 0.25);
        characters.push_back(i % 61 == 0 ? 10.0 : 'a' + i % 26);
    }
    for (int fields : {0, 7}) {
        SCOPED_TRACE("-n " + std::to_string(fields));
        EXPECT_EQ(printedStdout(shape, numbers, nullptr, fields, true),
                  printedStdout(shape, numbers, nullptr, fields, false));
        EXPECT_EQ(printedStdout(shape, characters, "%c", fields, true),
                  printedStdout(shape, characters, "%c", fields, false));
    }
    EXPECT_EQ(printedStdout({70000}, numbers, "%.3f", 0, true),
              printedStdout({70000}, numbers, "%.3f", 0, false));
}

}  // namespace

// The printer takes its format from what it is handed: the options' format, else the
// section's "C_format" given with it, else %G; a refused format falls back as an absent one
// does (a refused option does not fall back to "C_format"). The section names a file that
// is not there, which the printer must never open.
TEST(TextPrinter, FormatFromOptionsElseGivenCFormat)
{
    ncopts = NC_VERBOSE;
    struct Case {
        const char* id;
        const char* option;
        const char* cFormat;
        const char* expected;
    };
    const Case cases[] = {
        {"printer-1.1", nullptr, "%.1f", "1.5 -2.5 _ 1000000.0 \n"},
        {"printer-1.2", "%.2e", "%.1f", "1.50e+00 -2.50e+00 _ 1.00e+06 \n"},
        {"printer-1.3", "%s", "%.1f", "1.5 -2.5 _ 1E+06 \n"},
        {"printer-1.4", nullptr, "%d%d", "1.5 -2.5 _ 1E+06 \n"},
        {"printer-1.5", nullptr, nullptr, "1.5 -2.5 _ 1E+06 \n"},
    };
    const double values[] = {1.5, -2.5, MISSING, 1e6};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        nca* section = stdoutSection({4});
        ASSERT_NE(section, nullptr);
        section->filename = const_cast<char*>("no_such_file.nc");
        const PrintOptions options{.format = c.option, .missingText = "_"};
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        {
            TextPrinter printer(options);
            printer.begin(section, c.cFormat);
            printer.take(values, 2);  // in two pieces, as slabs come
            printer.take(values + 2, 2);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
    }
}

// Ranges laid out apart (layOut, as the reading's threads do, in any order) and taken in
// order print what the values taken one piece after another print: for every shape, line
// width (0: the default of 10, -1: a line per field) and both ends of a list (more), with
// ranges of 1 to 7 values, so that they start at every place of a row and of a line.
TEST(TextPrinter, RangesLaidOutApartPrintAsTaken)
{
    ncopts = NC_VERBOSE;
    const std::vector<std::vector<long>> shapes{{1}, {23}, {3, 7}, {2, 3, 5}, {2, 2, 1, 4}};
    std::vector<double> values;
    for (long i = 0; i < 60; ++i) values.push_back(i % 11 == 4 ? MISSING : i * 1.25 - 20);
    for (const std::vector<long>& shape : shapes) {
        nca* section = stdoutSection(shape);
        ASSERT_NE(section, nullptr);
        nca* follower = stdoutSection({1});
        for (bool more : {false, true}) {
            section->next = more ? follower : nullptr;
            for (int fields : {0, 1, 3, -1}) {
                for (const char* format : {static_cast<const char*>(nullptr), "<%6.2f|"}) {
                    const PrintOptions options{.format = format, .missingText = "NA",
                                               .fieldsPerLine = fields};
                    testing::internal::CaptureStdout();
                    {
                        TextPrinter printer(options);
                        printer.begin(section, nullptr);
                        ASSERT_TRUE(printer.laysOutAnywhere());
                        printer.take(values.data(), section->size);
                    }
                    const std::string taken = testing::internal::GetCapturedStdout();
                    for (long width = 1; width <= 7; width += 2) {
                        SCOPED_TRACE(std::to_string(shape.size()) + "-d of " +
                                     std::to_string(section->size) + ", -n " +
                                     std::to_string(fields) + (more ? ", more" : "") +
                                     (format ? ", -f" : "") + ", ranges of " +
                                     std::to_string(width));
                        testing::internal::CaptureStdout();
                        {
                            TextPrinter printer(options);
                            printer.begin(section, nullptr);
                            const long ranges = (section->size + width - 1) / width;
                            std::vector<std::string> texts(static_cast<size_t>(ranges));
                            for (long r = ranges - 1; r >= 0; --r)
                                printer.layOut(r * width, values.data() + r * width,
                                               std::min(width, section->size - r * width),
                                               &texts[r]);
                            for (long r = 0; r < ranges; ++r)
                                printer.takeText(texts[r], std::min(width, section->size - r * width));
                        }
                        EXPECT_EQ(testing::internal::GetCapturedStdout(), taken);
                    }
                }
            }
        }
        section->next = nullptr;
    }
}

// Characters, whose lines follow the text before them, are only laid out in order.
TEST(TextPrinter, CharactersAreNotLaidOutApart)
{
    ncopts = NC_VERBOSE;
    nca* section = stdoutSection({5});
    ASSERT_NE(section, nullptr);
    const PrintOptions options{.format = "%c", .missingText = "_"};
    TextPrinter printer(options);
    printer.begin(section, nullptr);
    EXPECT_FALSE(printer.laysOutAnywhere());
}
