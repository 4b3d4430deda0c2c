// gen_years: writes the percentile task's model-size input: twenty yearly files
// DIR/year01.nc to DIR/year20.nc, each tas(time, lat, lon) of 365 x 192 x 288 floats in K
// (64-bit offset format), with time in days since 2000-01-01 running on across the files.
// Values are deterministic (a linear congruential sequence per file).
#include <netcdf.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr size_t kTime = 365, kLat = 192, kLon = 288;
constexpr int kYears = 20;

void check(int status, const char* what)
{
    if (status != NC_NOERR) {
        std::fprintf(stderr, "gen_years: %s: %s\n", what, nc_strerror(status));
        std::exit(1);
    }
}

void writeYear(const std::string& path, int year)
{
    int nc, time, lat, lon, timeVar, tas;
    check(nc_create(path.c_str(), NC_CLOBBER | NC_64BIT_OFFSET, &nc), "nc_create");
    check(nc_def_dim(nc, "time", NC_UNLIMITED, &time), "nc_def_dim");
    check(nc_def_dim(nc, "lat", kLat, &lat), "nc_def_dim");
    check(nc_def_dim(nc, "lon", kLon, &lon), "nc_def_dim");
    check(nc_def_var(nc, "time", NC_DOUBLE, 1, &time, &timeVar), "nc_def_var");
    const std::string units = "days since 2000-01-01";
    check(nc_put_att_text(nc, timeVar, "units", units.size(), units.c_str()), "nc_put_att");
    const int dims[3] = {time, lat, lon};
    check(nc_def_var(nc, "tas", NC_FLOAT, 3, dims, &tas), "nc_def_var");
    check(nc_put_att_text(nc, tas, "units", 1, "K"), "nc_put_att");
    check(nc_enddef(nc), "nc_enddef");
    std::vector<float> day(kLat * kLon);
    unsigned state = 12345u + static_cast<unsigned>(year);
    for (size_t t = 0; t < kTime; ++t) {
        for (float& x : day) {
            state = state * 1664525u + 1013904223u;
            x = 250.0f + static_cast<float>((state >> 8) % 10000) / 100.0f;
        }
        const size_t start[3] = {t, 0, 0}, count[3] = {1, kLat, kLon};
        check(nc_put_vara_float(nc, tas, start, count, day.data()), "nc_put_vara");
        const double days = static_cast<double>(year * kTime + t);
        check(nc_put_var1_double(nc, timeVar, &t, &days), "nc_put_var1");
    }
    check(nc_close(nc), "nc_close");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen_years DIR\n");
        return 2;
    }
    for (int year = 0; year < kYears; ++year) {
        char name[32];
        std::snprintf(name, sizeof name, "/year%02d.nc", year + 1);
        writeYear(argv[1] + std::string(name), year);
    }
    return 0;
}
