// tile_reading.h: the input of a reduction read in tiles of output elements, each tile with
// every value that falls on its elements (value j of the stream falls on element j mod N as
// its value j / N), for the reductions that need an element's values all at once.
#pragma once

#include "zellib_reading.h"

#include <memory>
#include <vector>

namespace fold {

// A run of output elements [first, first + elements).
struct Tile {
    long first;
    long elements;
};

// The tiles of a reduction onto N elements. With the kept dimensions of the first section
// known (kept, the output's shape), every tile is a box of them: single indices of the kept
// dimensions before `split`, a run of `perTile` indices of it, and all of those after; else
// (flat) runs of perTile elements.
struct TilePlan {
    long N = 0;
    long listSize = 0;            // values in the stream
    long slots = 0;               // values of the element that receives most
    std::vector<long> kept;       // empty: flat
    int split = 0;
    long perTile = 1;
    long count = 0;               // tiles

    Tile tile(long t) const;
};

// The plan for the stream of sections from input on onto N > 0 elements, tiles of at most
// tileBytes of values (at least one element each).
TilePlan planTiles(const nca* input, long N, long tileBytes);

// The values of one tile: element first + e's values at values[e * slots] on, in stream
// order; valuesOf(element) of them are its own (the others are spare slots).
struct TileValues {
    long first = 0;
    long elements = 0;
    long slots = 0;
    long N = 0;
    long listSize = 0;
    std::vector<double> values;

    long valuesOf(long element) const
    {
        return listSize / N + (element < listSize % N ? 1 : 0);
    }
};

// Reads tiles of the sections from input on, converted to the first section's units.
// Failures end the run (kStreamFailures).
class TileReader {
public:
    TileReader(nca* input, const TilePlan& plan);
    ~TileReader();

    // Every value of tile into values (its storage reused from call to call).
    void read(const Tile& tile, TileValues& values);

    struct Section;

private:
    const TilePlan& plan_;
    std::vector<std::unique_ptr<Section>> sections_;
};

}  // namespace fold
