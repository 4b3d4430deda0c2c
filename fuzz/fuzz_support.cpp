// fuzz_support.cpp: word cutting, per-input storage release and the scratch folder for the
// fuzz targets. calloc_or_exit, free and realloc are reached through the linker's --wrap,
// so the library's own code is unchanged: the __wrap_ routines see every call it makes.
#include "fuzz_support.h"

#include "zellib.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unordered_set>
#include <unistd.h>

FuzzWords::FuzzWords(const uint8_t* data, size_t size)
{
    std::string word;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            texts_.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    texts_.push_back(word);
    for (auto& text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
}

namespace {
bool tracking = false;
std::unordered_set<void*>& blocks()
{
    static std::unordered_set<void*> set;
    return set;
}
}  // namespace

// The wrapped routines; __real_ names reach the originals (calloc_or_exit has C linkage for
// this). The library frees or moves some of its blocks itself, so free and realloc drop them
// from the record first.
extern "C" {
decltype(calloc_or_exit) __real_calloc_or_exit, __wrap_calloc_or_exit;
void __real_free(void*);
void* __real_realloc(void*, size_t);

void* __wrap_calloc_or_exit(size_t count, size_t size, int line, const char* module)
{
    void* block = __real_calloc_or_exit(count, size, line, module);
    if (tracking) blocks().insert(block);
    return block;
}

void __wrap_free(void* block)
{
    blocks().erase(block);
    __real_free(block);
}

void* __wrap_realloc(void* block, size_t size)
{
    blocks().erase(block);
    return __real_realloc(block, size);
}
}

void track_input_storage() { tracking = true; }

void release_input_storage()
{
    for (void* block : blocks()) __real_free(block);
    blocks().clear();
}

namespace {
std::string scratch;
void removeScratch()
{
    std::error_code ignored;
    if (!scratch.empty()) std::filesystem::remove_all(scratch, ignored);
}
}  // namespace

std::string enter_scratch_folder()
{
    char folder[] = "/tmp/zelfuzz.XXXXXX";
    if (!mkdtemp(folder) || chdir(folder) != 0) fuzz_fail("cannot make a scratch folder");
    scratch = folder;
    atexit(removeScratch);
    return scratch;
}

FILE* fuzz_report_stream = stderr;

void fuzz_fail(const char* what)
{
    fprintf(fuzz_report_stream, "fuzz invariant broken: %s\n", what);
    fflush(fuzz_report_stream);
    abort();
}
