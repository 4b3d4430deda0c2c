// cdl_listing.h: zelinfo's listing of a file in the form ncdump -h prints: one declaration
// line per variable ("\tfloat v(time, x) ;") and, on request, the attribute lines with their
// typed values ("\t\tv:units = \"K\" ;", "\t\t:title = ...").
#pragma once

#include <cstdio>

// Which variables a listing covers and whether their attributes come with them.
struct ListingRequest {
    const char* variable = nullptr;  // null: every variable, in every group
    bool attributes = false;         // attribute lines, and the global attributes at the end
};

// Prints the listing of the open file ncid onto out. A variable of a group is named with its
// groups as the notation writes them (forecast::t2), a group's attribute as forecast:::title.
// Returns false, printing nothing, when request.variable is no variable of the root group.
bool print_cdl_listing(int ncid, const ListingRequest& request, FILE* out);
