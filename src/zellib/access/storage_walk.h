// storage_walk.h: the state of a reader's storage-order traversal (storage_order.cpp): the
// section's box in file order and the piece counter that walks it.
#pragma once

#include "zellib_reading.h"

#include <climits>
#include <vector>

// One file dimension of the section's box.
struct FileDimension {
    int position;  // section position of this file dimension
    long lo;       // lowest file index selected
    long count;    // indices selected
    long stride;   // distance between them in the file, at least 1
    long first;    // file index of section index 0
    long step;     // signed distance in the file between section neighbours
};

struct SectionReader::StorageWalk {
    long typeLength = 0;
    int reduced = 0;                 // leading section dimensions reduced
    std::vector<FileDimension> box;  // in file order
    int split = 0;                   // the file dimension that pieces cut into ranges
    long perPiece = 0;               // indices of the split dimension per piece
    std::vector<long> at;            // file-order piece counter: box index of the next piece
    long left = LONG_MAX;            // pieces still to read (keepPieces)
    bool done = false;
};
