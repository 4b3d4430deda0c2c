// notation_fuzz.cpp: the notation front end over arbitrary argument words. parseWords runs
// with the error options cleared (no report), with reports on, and in fatal mode, where every
// failure is raised; each time it must give a well-formed section list, nothing or a raised
// failure, and never fault.
#include "fuzz_support.h"
#include "notation/notation.h"

namespace {

bool isIdent(const PN* node)
{
    return node && ((node->class_ == PNname && node->name) || node->class_ == PNnum);
}

void checkIndex(const PN* index)
{
    if (!index || index->class_ != PNindex) fuzz_fail("progression bound is no PNindex");
    if (index->oper == 0) return;
    if (index->oper != '+') fuzz_fail("PNindex with an unknown operator");
    const PN* term = index->sub;
    if (!term) fuzz_fail("PNindex '+' without a term");
    if (term->class_ == PNindex) {
        if (term->oper != 0) fuzz_fail("nested PNindex term with an operator");
    } else if (term->class_ == PNcoord) {
        int o = term->oper;
        if (o != '~' && o != '@' && o != '<' && o != '>' && o != OPER_LE && o != OPER_GE)
            fuzz_fail("PNcoord with an unknown operator");
    } else {
        fuzz_fail("PNindex term of another class");
    }
}

void checkDims(const PN* dim)
{
    for (; dim; dim = dim->next) {
        if (dim->class_ != PNdim) fuzz_fail("subscript is no PNdim");
        if (dim->ref && !isIdent(dim->ref)) fuzz_fail("PNdim designator of another class");
        if (!dim->sub) fuzz_fail("PNdim without progressions");
        for (const PN* ap = dim->sub; ap; ap = ap->next) {
            if (ap->class_ != PNap) fuzz_fail("progression is no PNap");
            if (ap->ival == 0) fuzz_fail("PNap with stride 0");
            checkIndex(ap->from);
            checkIndex(ap->To);
        }
    }
}

// The contract of parseWords' result: a list of PNnas, each with a designator of a known
// class (none only in the one section of an empty specification) and well-formed subscripts.
void checkSections(const PN* list, int count)
{
    for (const PN* nas = list; nas; nas = nas->next) {
        if (nas->class_ != PNnas) fuzz_fail("section is no PNnas");
        if (nas->word < 0 || nas->word > count || nas->column < -1) fuzz_fail("bad position");
        const PN* ref = nas->ref;
        if (ref && ref->class_ == PNatt) {
            if (!isIdent(ref->sub)) fuzz_fail("attribute without a designator");
            if (ref->ref && !isIdent(ref->ref)) fuzz_fail("attribute of a bad variable");
        } else if (ref && !isIdent(ref)) {
            fuzz_fail("designator of another class");
        }
        if (list->next && (!nas->name || !ref))
            fuzz_fail("incomplete section in a list of two or more");
        checkDims(nas->sub);
    }
}

void parseOnce(FuzzWords& words, int options)
{
    ncopts = options;
    PN* list = nullptr;
    try {
        list = parseWords(words.count(), words.argv());
    } catch (const RunFailure&) {
        return;
    }
    if (list) checkSections(list, words.count());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    track_input_storage();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzWords words(data, size);
    parseOnce(words, 0);
    parseOnce(words, NC_VERBOSE);
    parseOnce(words, NC_FATAL | NC_VERBOSE);
    release_input_storage();
    return 0;
}
