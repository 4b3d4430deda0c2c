// floor_read: the least work a mean over the leading dimension needs through the netCDF
// library, as the benchmark's floor: nc_get_vara_float over blocks of whole leading indices
// (at most 512 KiB each), unpacked when the variable is packed, fill values skipped, summed per
// trailing element in double. Prints the grand mean so that nothing can be optimised away.
#include <netcdf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void check(int status, const char* what) {
    if (status != NC_NOERR) {
        std::fprintf(stderr, "floor_read: %s: %s\n", what, nc_strerror(status));
        std::exit(1);
    }
}

double attOr(int nc, int var, const char* name, double fallback) {
    double v;
    return nc_get_att_double(nc, var, name, &v) == NC_NOERR ? v : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: floor_read FILE VARIABLE\n");
        return 2;
    }
    int nc, var, rank, dims[NC_MAX_VAR_DIMS];
    check(nc_open(argv[1], NC_NOWRITE, &nc), argv[1]);
    check(nc_inq_varid(nc, argv[2], &var), argv[2]);
    check(nc_inq_varndims(nc, var, &rank), "rank");
    check(nc_inq_vardimid(nc, var, dims), "dimensions");
    size_t start[NC_MAX_VAR_DIMS] = {0}, count[NC_MAX_VAR_DIMS];
    size_t inner = 1;
    for (int d = 0; d < rank; ++d) {
        check(nc_inq_dimlen(nc, dims[d], &count[d]), "dimension length");
        if (d > 0) inner *= count[d];
    }
    const size_t lead = count[0];
    const bool packed = attOr(nc, var, "scale_factor", 1.0) != 1.0 || attOr(nc, var, "add_offset", 0.0) != 0.0;
    const double scale = attOr(nc, var, "scale_factor", 1.0), offset = attOr(nc, var, "add_offset", 0.0);
    float fill;
    if (nc_get_att_float(nc, var, "_FillValue", &fill) != NC_NOERR) fill = NC_FILL_FLOAT;

    const size_t block = std::max<size_t>(1, 524288 / (inner * sizeof(float)));
    std::vector<float> buf(block * inner);
    std::vector<double> sum(inner, 0.0);
    std::vector<long> n(inner, 0);
    for (size_t t = 0; t < lead; t += block) {
        start[0] = t;
        count[0] = std::min(block, lead - t);
        check(nc_get_vara_float(nc, var, start, count, buf.data()), "read");
        for (size_t k = 0; k < count[0]; ++k) {
            const float* row = buf.data() + k * inner;
            for (size_t e = 0; e < inner; ++e) {
                if (row[e] == fill) continue;
                sum[e] += packed ? row[e] * scale + offset : row[e];
                ++n[e];
            }
        }
    }
    check(nc_close(nc), "close");
    double total = 0;
    long cells = 0;
    for (size_t e = 0; e < inner; ++e)
        if (n[e] > 0) total += sum[e] / n[e], ++cells;
    std::printf("%.9g\n", cells ? total / cells : 0.0);
    return 0;
}
