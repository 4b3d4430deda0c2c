// compare: checks that two tools computed the same field. Reads a variable from each of two
// netCDF files as doubles, unpacks them ("scale_factor", "add_offset"), marks fill and
// "missing_value" entries as missing, and compares element by element in storage order
// (dimensions of length 1 do not matter). Exit 0 when the missing masks are equal and every
// other pair a, b has |a - b| <= ATOL + RTOL * max(|a|, |b|); prints the largest relative
// difference. ATOL allows for an output that was packed again (half its packing step).
#include <netcdf.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Field {
    std::vector<double> v;
    std::vector<bool> missing;
};

void check(int status, const char* what) {
    if (status != NC_NOERR) {
        std::fprintf(stderr, "compare: %s: %s\n", what, nc_strerror(status));
        std::exit(2);
    }
}

double defaultFill(nc_type t) {
    switch (t) {
    case NC_BYTE: return NC_FILL_BYTE;
    case NC_CHAR: return NC_FILL_CHAR;
    case NC_SHORT: return NC_FILL_SHORT;
    case NC_INT: return NC_FILL_INT;
    case NC_FLOAT: return NC_FILL_FLOAT;
    default: return NC_FILL_DOUBLE;
    }
}

Field readField(const char* path, const char* name) {
    int nc, var;
    check(nc_open(path, NC_NOWRITE, &nc), path);
    check(nc_inq_varid(nc, name, &var), name);
    nc_type type;
    int rank, dims[NC_MAX_VAR_DIMS];
    check(nc_inq_var(nc, var, nullptr, &type, &rank, dims, nullptr), name);
    size_t n = 1;
    for (int d = 0; d < rank; ++d) {
        size_t len;
        check(nc_inq_dimlen(nc, dims[d], &len), "dimension length");
        n *= len;
    }
    Field f{std::vector<double>(n), std::vector<bool>(n)};
    check(nc_get_var_double(nc, var, f.v.data()), "read");
    double fill = defaultFill(type), miss, scale = 1, offset = 0;
    nc_get_att_double(nc, var, "_FillValue", &fill);
    bool hasMiss = nc_get_att_double(nc, var, "missing_value", &miss) == NC_NOERR;
    nc_get_att_double(nc, var, "scale_factor", &scale);
    nc_get_att_double(nc, var, "add_offset", &offset);
    for (size_t i = 0; i < n; ++i) {
        f.missing[i] = f.v[i] == fill || (hasMiss && f.v[i] == miss) || std::isnan(f.v[i]);
        f.v[i] = f.v[i] * scale + offset;
    }
    check(nc_close(nc), "close");
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: compare RTOL ATOL FILE1 VAR1 FILE2 VAR2\n");
        return 2;
    }
    const double rtol = std::atof(argv[1]), atol = std::atof(argv[2]);
    Field a = readField(argv[3], argv[4]), b = readField(argv[5], argv[6]);
    if (a.v.size() != b.v.size()) {
        std::printf("sizes differ: %zu and %zu values\n", a.v.size(), b.v.size());
        return 1;
    }
    long maskDiff = 0, bad = 0, valid = 0;
    double worst = 0;
    for (size_t i = 0; i < a.v.size(); ++i) {
        if (a.missing[i] != b.missing[i]) {
            ++maskDiff;
            continue;
        }
        if (a.missing[i]) continue;
        ++valid;
        double scale = std::fmax(std::fabs(a.v[i]), std::fabs(b.v[i]));
        double diff = std::fabs(a.v[i] - b.v[i]);
        double rel = scale == 0 ? 0 : diff / scale;
        if (rel > worst) worst = rel;
        if (diff > atol + rtol * scale) ++bad;
    }
    std::printf("%ld values, %ld missing in one only, %ld beyond tolerance, max rel diff %.3g\n",
                valid, maskDiff, bad, worst);
    return maskDiff == 0 && bad == 0 && valid > 0 ? 0 : 1;
}
