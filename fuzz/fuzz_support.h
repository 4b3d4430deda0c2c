// fuzz_support.h: what the fuzz targets share: argument words cut from raw bytes, the
// release of every block an input allocated through calloc_or_exit, and a scratch folder.
// The library keeps parse trees and section records for the life of a run by design; a
// fuzzer runs millions of inputs in one process, so it frees them after each input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Argument words: the bytes of an input cut at each newline (a NUL ends a word early, as
// it would on a command line). Owns the texts; argv() is valid while the object lives.
class FuzzWords {
public:
    FuzzWords(const uint8_t* data, size_t size);
    int count() const { return static_cast<int>(texts_.size()); }
    char** argv() { return pointers_.data(); }
    const std::string& text(int i) const { return texts_[i]; }

private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

// From the first call on, every block that calloc_or_exit hands out is recorded, and
// release_input_storage frees all recorded blocks. Call it at the end of each input.
void track_input_storage();
void release_input_storage();

// Makes a new temporary folder the working directory (removed with its files at exit) and
// returns its path.
std::string enter_scratch_folder();

// Where fuzz_fail writes: standard error, unless a driver that silences the target moves it.
extern FILE* fuzz_report_stream;

// Aborts with a message: a broken invariant is a finding.
[[noreturn]] void fuzz_fail(const char* what);
