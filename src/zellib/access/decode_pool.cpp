// decode_pool.cpp: the number of threads a run decodes with; the pool itself is a template
// (include/decode_pool.h).
#include "decode_pool.h"

#include <sched.h>

#include <thread>

int decode_threads(int requested)
{
    if (requested > 0) return requested;
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) == 0) return std::max(CPU_COUNT(&mask), 1);
    return std::max(static_cast<int>(std::thread::hardware_concurrency()), 1);
}
