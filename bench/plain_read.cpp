// plain_read: the plain library read of a variable over a list of files, the floor of the
// archive rows: each file opened with a 48 KiB read size, the variable read with
// nc_get_vara_float in whole slabs (as many leading slices as fit 512 KiB, at least one),
// nothing else in the loop. Prints one value so that the reads count.
#include <netcdf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: plain_read VARIABLE FILE...\n");
        return 2;
    }
    float last = 0;
    std::vector<float> slab;
    for (int a = 2; a < argc; ++a) {
        size_t chunk = 48 << 10;
        int nc, var, rank, dims[NC_MAX_VAR_DIMS];
        if (nc__open(argv[a], NC_NOWRITE, &chunk, &nc) != NC_NOERR || nc_inq_varid(nc, argv[1], &var) != NC_NOERR ||
            nc_inq_varndims(nc, var, &rank) != NC_NOERR || nc_inq_vardimid(nc, var, dims) != NC_NOERR) {
            std::fprintf(stderr, "plain_read: cannot read %s in %s\n", argv[1], argv[a]);
            return 1;
        }
        size_t start[NC_MAX_VAR_DIMS] = {0}, count[NC_MAX_VAR_DIMS], slice = 1;
        for (int d = 0; d < rank; ++d) {
            nc_inq_dimlen(nc, dims[d], &count[d]);
            if (d > 0) slice *= count[d];
        }
        const size_t total = count[0];
        count[0] = std::max<size_t>(1, (512 << 10) / sizeof(float) / slice);
        slab.resize(count[0] * slice);
        for (start[0] = 0; start[0] < total; start[0] += count[0]) {
            count[0] = std::min(count[0], total - start[0]);
            if (nc_get_vara_float(nc, var, start, count, slab.data()) != NC_NOERR) return 1;
        }
        last = slab[0];
        nc_close(nc);
    }
    std::printf("%g\n", last);
    return 0;
}
