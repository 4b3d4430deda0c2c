// floor_read: the least work a mean needs through the netCDF library, as the benchmark's
// floor. Reads with nc_get_vara_float in blocks of at most 512 KiB, unpacks when the variable
// is packed, skips fill values and sums per result element in double. Over the first
// dimension it reads whole leading indices; over another dimension it reads one index of that
// dimension at a time, in the order zelfold's section v[dim] reads the file. Prints the mean
// of the results so that nothing can be optimised away.
#include <netcdf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

struct Sums {
    std::vector<double> sum;
    std::vector<long> n;
    float fill;
    bool packed;
    double scale, offset;

    // Adds rows of inner values of buf to the elements from first on, each row step further
    // (0: every row on the same elements).
    void add(const float* buf, size_t rows, size_t inner, size_t first, size_t step) {
        for (size_t k = 0; k < rows; ++k) {
            const float* row = buf + k * inner;
            double* s = sum.data() + first + k * step;
            long* c = n.data() + first + k * step;
            for (size_t e = 0; e < inner; ++e) {
                if (row[e] == fill) continue;
                s[e] += packed ? row[e] * scale + offset : row[e];
                ++c[e];
            }
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: floor_read FILE VARIABLE [DIMENSION]\n");
        return 2;
    }
    int nc, var, rank, dims[NC_MAX_VAR_DIMS];
    check(nc_open(argv[1], NC_NOWRITE, &nc), argv[1]);
    check(nc_inq_varid(nc, argv[2], &var), argv[2]);
    check(nc_inq_varndims(nc, var, &rank), "rank");
    check(nc_inq_vardimid(nc, var, dims), "dimensions");
    int reduced = 0;
    size_t start[NC_MAX_VAR_DIMS] = {0}, count[NC_MAX_VAR_DIMS];
    for (int d = 0; d < rank; ++d) {
        char name[NC_MAX_NAME + 1];
        check(nc_inq_dim(nc, dims[d], name, &count[d]), "dimension");
        if (argc == 4 && std::strcmp(name, argv[3]) == 0) reduced = d;
    }
    // inner: values per index of the first dimension that one read takes.
    size_t inner = 1, results = 1;
    for (int d = 1; d < rank; ++d)
        if (d != reduced) inner *= count[d];
    for (int d = 0; d < rank; ++d)
        if (d != reduced) results *= count[d];
    const size_t lead = count[0], across = reduced ? count[reduced] : 1;
    if (reduced) count[reduced] = 1;

    Sums s{std::vector<double>(results, 0.0), std::vector<long>(results, 0), NC_FILL_FLOAT,
           false, attOr(nc, var, "scale_factor", 1.0), attOr(nc, var, "add_offset", 0.0)};
    s.packed = s.scale != 1.0 || s.offset != 0.0;
    nc_get_att_float(nc, var, "_FillValue", &s.fill);

    const size_t block = std::max<size_t>(1, 524288 / (inner * sizeof(float)));
    std::vector<float> buf(block * inner);
    for (size_t k = 0; k < across; ++k) {
        start[reduced] = k;
        for (size_t t = 0; t < lead; t += block) {
            start[0] = t;
            count[0] = std::min(block, lead - t);
            check(nc_get_vara_float(nc, var, start, count, buf.data()), "read");
            if (reduced)
                s.add(buf.data(), count[0], inner, t * inner, inner);
            else
                s.add(buf.data(), count[0], inner, 0, 0);
        }
    }
    check(nc_close(nc), "close");
    double total = 0;
    long cells = 0;
    for (size_t e = 0; e < results; ++e)
        if (s.n[e] > 0) total += s.sum[e] / s.n[e], ++cells;
    std::printf("%.9g\n", cells ? total / cells : 0.0);
    return 0;
}
