// resolution_fuzz.cpp: parse and resolution of arbitrary argument words against a small
// fixture file (tests/fixtures/resolve.cdl, made with ncgen in a scratch folder), with
// NC_FATAL cleared so that every failure returns. A list that resolves is then printed
// (to the discarded standard output), which reads every section through its slab plan.
#include "fuzz_support.h"
#include "notation/notation.h"
#include "zellib.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Values printed per input at most, so that a huge section costs no more than a small one.
constexpr long kMaxPrinted = 1L << 16;

// File names are kept inside the scratch folder: a name with a "/" could reach a device
// or a large file elsewhere, which is no part of what is tested here.
bool staysInScratchFolder(FuzzWords& words)
{
    ncopts = 0;
    PN* list = nullptr;
    try {
        list = parseWords(words.count(), words.argv());
    } catch (const RunFailure&) {
        return true;
    }
    for (PN* nas = list; nas; nas = nas->next)
        if (nas->name && strchr(nas->name, '/')) return false;
    return true;
}

void checkList(const nca* first)
{
    long total = 0;
    for (const nca* section = first; section; section = section->next) {
        if (section->size < 0) fuzz_fail("negative section size");
        if (section != first && section->list_size != 0) fuzz_fail("list_size off the head");
        long product = 1;
        int rank = 0;
        for (const ncaDim* dim = section->dims; dim; dim = dim->next) {
            if (dim->count < 0) fuzz_fail("negative dimension count");
            product *= dim->count;
            ++rank;
        }
        if (rank != section->rank) fuzz_fail("rank differs from the dimension list");
        if (section->attname == nullptr && section->filename && product != section->size)
            fuzz_fail("size differs from the product of the counts");
        total += section->size;
    }
    if (total != first->list_size) fuzz_fail("list_size is not the sum of the sizes");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    enter_scratch_folder();
    std::string command = std::string(ZEL_NCGEN) + " -o resolve.nc " + ZEL_FUZZ_FIXTURE;
    if (system(command.c_str()) != 0) fuzz_fail("ncgen could not make the fixture");
    track_input_storage();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzWords words(data, size);
    if (staysInScratchFolder(words)) {
        ncopts = NC_VERBOSE;
        nca* list = nasParse(words.count(), words.argv());
        if (list) {
            checkList(list);
            if (list->list_size <= kMaxPrinted) print_var(list, PrintOptions{.missingText = "M"});
        }
    }
    release_input_storage();
    return 0;
}
