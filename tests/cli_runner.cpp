// cli_runner.cpp: runs the command-line cases of tests/cli/*.cases against the programs of one
// build and compares standard output, standard error and exit status exactly.
// Each case runs in a fresh temporary folder holding the netCDF files made by ncgen from the
// CDL fixtures it names. The case format is described in tests/README.md.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Turns each parsed case into a googletest test registered at run time. main fills the global
// settings from the command line, parseCases builds Case records, and for each one a CliCase runs
// shell commands through runShell in its own folder and hands the texts to compare. settings must
// be complete before RUN_ALL_TESTS, because runShell and TestBody read it while the tests run. A
// file that cannot be read or parsed ends the program with status 2 before any test starts.
struct Settings {
    std::string bin;
    std::string fixtures;
    std::string ncgen = "ncgen";
};
Settings settings;

// One expected text: verbatim lines, or whole-line regular expressions.
struct Expected {
    // Set once the block's header is seen. TestBody looks at it for the after block alone: a case
    // without a stdout or stderr block expects that stream to be empty.
    bool present = false;
    bool regex = false;
    // The output must end without a newline after its last line.
    bool noeol = false;
    std::vector<std::string> lines;
};

struct Case {
    std::string file;
    // Counted from 1, the line of the "### " header; failure messages and the test registration
    // point to it.
    int lineNumber = 0;
    std::string id;
    std::vector<std::string> fixtures;
    std::string run;
    Expected out, err, after;
    // Runs in the same folder after the main command, so it can inspect the files that command
    // left.
    std::string afterCommand;
    int status = 0;
    std::string skipSanitized;  // why the case cannot run under the sanitizer, or ""
};

struct Result {
    std::string out, err;
    // Stays -1 when the command is killed at the deadline, a value that neither an exit code nor a
    // signal gives.
    int status = -1;
};

// Reads the bytes unchanged; a file that cannot be opened gives an empty text.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> result;
    for (std::string w; in >> w;) result.push_back(w);
    return result;
}

// Parses the header after "--- ": "stdout", "stderr regex", "after regex ncdump x.nc", ...
Expected* openBlock(Case& c, const std::string& header, std::string& error)
{
    std::istringstream in(header);
    std::string kind;
    in >> kind;
    // The status stands on the header line itself, so there is no block to fill: null makes
    // parseCases treat the next lines as outside any block.
    if (kind == "status") {
        if (!(in >> c.status)) error = "status needs a number";
        return nullptr;
    }
    Expected* block = kind == "stdout" ? &c.out : kind == "stderr" ? &c.err
                    : kind == "after" ? &c.after : nullptr;
    if (!block) {
        error = "unknown block '" + kind + "'";
        return nullptr;
    }
    block->present = true;
    std::string rest;
    std::getline(in, rest);
    // Takes the options off the front one at a time, in either order. For "after regex noeol
    // ncdump x.nc" the passes set regex, then noeol, and leave "ncdump x.nc" as the command.
    for (;;) {
        size_t start = rest.find_first_not_of(' ');
        rest = start == std::string::npos ? "" : rest.substr(start);
        // The option must be a whole word, so a command that starts with "regexp" is not cut.
        if (rest.rfind("regex", 0) == 0 && (rest.size() == 5 || rest[5] == ' ')) {
            block->regex = true;
            rest = rest.substr(5);
        } else if (rest.rfind("noeol", 0) == 0 && (rest.size() == 5 || rest[5] == ' ')) {
            block->noeol = true;
            rest = rest.substr(5);
        } else {
            break;
        }
    }
    if (kind == "after") {
        if (rest.empty()) error = "after needs a command";
        c.afterCommand = rest;
    } else if (!rest.empty()) {
        error = "unexpected text after '" + kind + "': " + rest;
    }
    return block;
}

// Blank lines between cases end up at the end of a block: drop them. A line "@EMPTY@" stands
// for an empty line that is really expected (an output that ends with an empty line).
void trimBlock(Expected& block)
{
    while (!block.lines.empty() && block.lines.back().empty()) block.lines.pop_back();
    // Must follow the trimming above: replaced earlier, a marker at the end would be dropped as a
    // blank line.
    for (std::string& line : block.lines)
        if (line == "@EMPTY@") line.clear();
}

// Reads in one pass, with block as the state. "### " and "--- " are recognised even inside a
// block, so expected text cannot hold lines that start with them. Any other line inside a block is
// taken verbatim, also "#" and "run:" lines, so the settings of a case belong before its first
// text block.
std::vector<Case> parseCases(const std::string& file)
{
    std::ifstream in(file);
    if (!in) {
        fprintf(stderr, "cli_runner: cannot read %s\n", file.c_str());
        exit(2);
    }
    std::vector<Case> cases;
    // Points into the last element of cases, which may move when the vector grows; it is therefore
    // cleared at each new case.
    Expected* block = nullptr;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::string error;
        if (line.rfind("### ", 0) == 0) {
            cases.emplace_back();
            Case& c = cases.back();
            c.file = file;
            c.lineNumber = number;
            std::vector<std::string> w = words(line.substr(4));
            c.id = w.empty() ? "case" + std::to_string(number) : w[0];
            block = nullptr;
        } else if (line.rfind("--- ", 0) == 0) {
            if (cases.empty()) error = "block before the first case";
            else block = openBlock(cases.back(), line.substr(4), error);
        } else if (block) {
            block->lines.push_back(line);
        } else if (line.empty() || line[0] == '#') {
            continue;
        } else if (!cases.empty() && line.rfind("fixtures:", 0) == 0) {
            cases.back().fixtures = words(line.substr(9));
        } else if (!cases.empty() && line.rfind("skip-sanitized:", 0) == 0) {
            size_t start = line.find_first_not_of(' ', 15);
            // A line without a reason still needs a text here, since an empty skipSanitized means
            // that the case is not skipped.
            cases.back().skipSanitized = start == std::string::npos ? "skipped" : line.substr(start);
        } else if (!cases.empty() && line.rfind("run:", 0) == 0) {
            size_t start = line.find_first_not_of(' ', 4);
            cases.back().run = start == std::string::npos ? "" : line.substr(start);
        } else {
            error = "unexpected line: " + line;
        }
        if (!error.empty()) {
            fprintf(stderr, "%s:%d: %s\n", file.c_str(), number, error.c_str());
            exit(2);
        }
    }
    // Done after the whole file is read, when all blocks are complete, including the last one.
    for (Case& c : cases)
        for (Expected* e : {&c.out, &c.err, &c.after}) trimBlock(*e);
    return cases;
}

// Runs command with /bin/sh in folder, stdin from /dev/null, and the test environment.
Result runShell(const std::string& command, const fs::path& folder)
{
    // Files instead of pipes: a command with much output cannot block on a full pipe while the
    // parent only polls. The next call in the same folder overwrites them, so they are read before
    // returning.
    fs::path outPath = folder / ".stdout", errPath = folder / ".stderr";
    pid_t pid = fork();
    if (pid == 0) {
        // _exit leaves the child without running the parent's exit handlers or flushing its copied
        // stdio buffers.
        if (chdir(folder.c_str()) != 0) _exit(126);
        int in = open("/dev/null", O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // The build's folder comes first, so its programs win over installed ones of the same
        // name.
        std::string path = settings.bin + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
        setenv("PATH", path.c_str(), 1);
        unsetenv("COLUMNS");
        setenv("LOGNAME", "zeltest", 1);
        setenv("TZ", "UTC", 1);
        setenv("LC_ALL", "C", 1);
        // The child leads its own process group, so that the kill below, sent to -pid, also
        // reaches processes the shell has started.
        setpgid(0, 0);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    Result result;
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // With WNOHANG, waitpid gives 0 as long as the child is running; the loop polls every 2 ms.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            result.err = "(killed after 120 s)\n";
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    // A death by signal is coded as shells do it: SIGKILL, signal 9, gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// Makes a literal line usable as a pattern: "a.b" becomes "a\.b". The character @ is not special,
// so "@LINE@" passes through and compare can still find it.
std::string escapeRegex(const std::string& text)
{
    static const std::string special = R"(\^$.|?*+()[]{})";
    std::string result;
    for (char ch : text) {
        if (special.find(ch) != std::string::npos) result += '\\';
        result += ch;
    }
    return result;
}

// Lines "a" and "b" give "a\nb\n", or "a\nb" with noeol; no lines give an empty text either way.
std::string joinLines(const std::vector<std::string>& lines, bool noeol)
{
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        if (i + 1 < lines.size() || !noeol) text += '\n';
    }
    return text;
}

// Compares actual with the expected block; returns an empty text when they agree.
std::string compare(const char* what, const Expected& expected, const std::string& actual)
{
    std::string wanted = joinLines(expected.lines, expected.noeol);
    // A verbatim block that contains @LINE@ also goes line by line, with the rest of its text
    // escaped.
    bool patterns = expected.regex || wanted.find("@LINE@") != std::string::npos;
    if (!patterns) {
        if (wanted == actual) return "";
    } else {
        std::vector<std::string> got;
        std::istringstream in(actual);
        for (std::string l; std::getline(in, l);) got.push_back(l);
        // getline hides whether the last line ended with a newline, so this is checked separately.
        // Empty output agrees only with a block without lines.
        bool eolAgrees = actual.empty() ? expected.lines.empty()
                                        : (actual.back() == '\n') != expected.noeol;
        bool agree = eolAgrees && got.size() == expected.lines.size();
        for (size_t i = 0; agree && i < got.size(); ++i) {
            std::string pattern = expected.regex ? expected.lines[i] : escapeRegex(expected.lines[i]);
            for (size_t at; (at = pattern.find("@LINE@")) != std::string::npos;)
                pattern.replace(at, 6, "[0-9]+");
            agree = std::regex_match(got[i], std::regex(pattern));
        }
        if (agree) return "";
    }
    return std::string(what) + " differs\n--- expected\n" + wanted + "--- actual\n" + actual +
           "--- end\n";
}

class CliCase : public testing::Test {
public:
    explicit CliCase(Case c) : case_(std::move(c)) {}

    void TestBody() override
    {
#if defined(__SANITIZE_ADDRESS__)
        if (!case_.skipSanitized.empty()) GTEST_SKIP() << case_.skipSanitized;
#endif
        // mkdtemp writes the final name into this array, so it cannot be a string literal.
        char pattern[] = "/tmp/zelcli.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        fs::path folder = pattern;
        for (const std::string& name : case_.fixtures) {
            std::string make = "'" + settings.ncgen + "' -o " + name + ".nc '" + settings.fixtures +
                               "/" + name + ".cdl'";
            Result made = runShell(make, folder);
            // A fatal assertion returns from TestBody, so the command never runs on incomplete
            // fixtures.
            ASSERT_EQ(made.status, 0) << "ncgen failed for fixture " << name << ":\n" << made.err;
        }
        Result result = runShell(case_.run, folder);
        std::string where = case_.file + ":" + std::to_string(case_.lineNumber) + " [" + case_.id +
                            "] " + case_.run + "\n";
        // Differences are collected rather than asserted one by one, so one failure shows them
        // all.
        std::string problems = compare("stdout", case_.out, result.out) +
                               compare("stderr", case_.err, result.err);
        if (result.status != case_.status)
            problems += "status " + std::to_string(result.status) + ", expected " +
                        std::to_string(case_.status) + "\n";
        if (case_.after.present) {
            Result after = runShell(case_.afterCommand, folder);
            problems += compare(("after `" + case_.afterCommand + "`").c_str(), case_.after, after.out);
            // The stderr of the after command is not compared, only shown when that command fails.
            if (after.status != 0) problems += "after command failed: " + after.err;
        }
        EXPECT_TRUE(problems.empty()) << where << problems;
        // After a failure the folder stays, with the files the commands made.
        if (problems.empty()) fs::remove_all(folder);
    }

private:
    Case case_;
};

// Replaces what is not a letter or digit: "ac-1.1" becomes "ac_1_1".
std::string testName(const std::string& id)
{
    std::string name;
    for (char ch : id) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

}  // namespace

int main(int argc, char** argv)
{
    // Removes googletest's own flags from argv, so it must run before the loop, which would take
    // them for case files.
    testing::InitGoogleTest(&argc, argv);
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Made absolute because runShell changes into the case's folder, where a relative path
        // would lead elsewhere. The ncgen path stays as given, so a bare name is looked up in
        // PATH.
        if (arg == "--bin" && i + 1 < argc) settings.bin = fs::absolute(argv[++i]);
        else if (arg == "--fixtures" && i + 1 < argc) settings.fixtures = fs::absolute(argv[++i]);
        else if (arg == "--ncgen" && i + 1 < argc) settings.ncgen = argv[++i];
        else files.push_back(arg);
    }
    if (settings.bin.empty() || files.empty()) {
        fprintf(stderr, "usage: cli_runner --bin DIR --fixtures DIR [--ncgen PATH] FILE.cases...\n");
        return 2;
    }
    for (const std::string& file : files) {
        std::string suite = testName(fs::path(file).stem());
        for (Case& c : parseCases(file)) {
            std::string name = testName(c.id);
            std::string source = c.file;
            int line = c.lineNumber;
            // The factory runs later, inside RUN_ALL_TESTS, when the vector from parseCases is
            // gone; it therefore captures its own copy of the case. googletest deletes the object
            // it returns.
            testing::RegisterTest(suite.c_str(), name.c_str(), nullptr, nullptr, source.c_str(), line,
                                  [c]() -> testing::Test* { return new CliCase(c); });
        }
    }
    return RUN_ALL_TESTS();
}
