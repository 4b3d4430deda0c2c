// get_var.h: whole sections read through the reader (get_var.cpp), for the printer and the
// library's other readers.
#pragma once

#include "zellib.h"

#include <functional>
#include <string>
#include <vector>

// Reads the section whole: section->size doubles in section order, unpacked and converted to
// unit (null: the file's), that the caller frees; null after a failure under the library rule,
// among them a section that holds no numbers ("get_var: " and value_refusal's reason).
double* get_var(nca* section, const char* unit);

// Reads the section as get_var does, but slab by slab in section order: take receives each
// slab's values (an attribute's all at once), valid until it returns, so only one slab is
// held at a time. Returns 0, or -1 after a failure under the library rule (the slabs before
// it have been handed on).
int get_var_slabs(nca* section, const char* unit,
                  const std::function<void(const double*, long)>& take);

// A reader's consumer that works on whole ranges of a section's values beside the reading
// (the text printer formats them): finish makes a range's result in a slot of the consumer's
// own, take hands the results on in section order. A section decoded by a pool of threads
// is finished in its workers, several slots at once; any other section in the calling
// thread, slab by slab, in slot 0.
class RangeConsumer {
public:
    virtual ~RangeConsumer() = default;
    // Calling thread, before the first range: finish will be given slots below slots.
    virtual void open(int slots) = 0;
    // Values [first, first + n) of the section, into slot's result. It may run in a worker
    // thread, beside finish of other slots, so it touches nothing but the slot and reads only
    // what stays fixed during the reading; it must not report.
    virtual void finish(int slot, long first, const double* values, long n) = 0;
    // Calling thread, range after range in section order: the result finish made in slot of
    // the values [first, first + n), which are still there.
    virtual void take(int slot, long first, const double* values, long n) = 0;
    // Bytes that one value's result holds (an estimate), to bound the ranges in flight.
    virtual long resultBytesPerValue() const = 0;
};

// Reads the section as get_var_slabs does, handing its values to consumer. Returns 0, or -1
// after a failure under the library rule (the ranges before it have been taken).
int get_var_ranges(nca* section, const char* unit, RangeConsumer& consumer);

// Reads a section of strings whole into texts: its size strings in section order (a null
// one as ""). False after a failure under the library rule, among them a section that is not
// of type string ("get_var: " and string_refusal's reason).
bool get_strings(const nca* section, std::vector<std::string>* texts);
