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

// Reads a section of strings whole into texts: its size strings in section order (a null
// one as ""). False after a failure under the library rule, among them a section that is not
// of type string ("get_var: " and string_refusal's reason).
bool get_strings(const nca* section, std::vector<std::string>* texts);
