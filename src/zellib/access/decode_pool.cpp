// decode_pool.cpp: the number of threads a run decodes with, by default and from -j; the pool
// itself is a template (include/decode_pool.h).
#include "decode_pool.h"

#include "zellib.h"

#include <sched.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>

int decodeThreads = 0;

int decode_threads(int requested)
{
    if (requested > 0) return requested;
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) == 0) return std::max(CPU_COUNT(&mask), 1);
    return std::max(static_cast<int>(std::thread::hardware_concurrency()), 1);
}

int thread_option(const char* text, const char* module)
{
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || n < 1 || n > INT_MAX) {
        const std::string message =
            std::string(module) + ": illegal -j option value (a number of threads from 1 on)";
        fatal_error(__LINE__, module, message.c_str());
    }
    return static_cast<int>(n);
}
