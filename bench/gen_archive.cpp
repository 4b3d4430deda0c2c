// gen_archive: writes a model-like archive of yearly files, as a model's output holds daily
// near-surface temperature: DIR/tas_YYYY.nc (classic format, time a record dimension), each
// tas(time=365, lat=192, lon=288) float in K with its coordinates; values deterministic. The
// benchmark makes its deflated copies from these with nccopy.
#include <netcdf.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// A model's grid of about 1.25 degrees, and its year without leap days.
constexpr long kDays = 365, kLat = 192, kLon = 288;
constexpr double kPi = 3.14159265358979323846;

void check(int status, const char* what) {
    if (status != NC_NOERR) {
        std::fprintf(stderr, "gen_archive: %s: %s\n", what, nc_strerror(status));
        std::exit(1);
    }
}

// The length passed leaves out the terminating NUL. Attributes are added while the file is still
// in define mode, so calls belong before nc_enddef.
void text(int nc, int var, const char* name, const char* value) {
    check(nc_put_att_text(nc, var, name, std::strlen(value), value), name);
}

// Defines dimensions, variables and attributes first, then leaves define mode and writes the
// coordinates, then one record per day. year counts from 0, and an existing file at path is
// overwritten.
void writeYear(const std::string& path, long year) {
    int nc, dims[3], time, lat, lon, tas;
    check(nc_create(path.c_str(), NC_CLOBBER, &nc), path.c_str());
    // The classic format allows one unlimited dimension, and it must come first in a variable's
    // dimensions; its length grows as the day loop writes records.
    check(nc_def_dim(nc, "time", NC_UNLIMITED, &dims[0]), "time");
    check(nc_def_dim(nc, "lat", kLat, &dims[1]), "lat");
    check(nc_def_dim(nc, "lon", kLon, &dims[2]), "lon");
    check(nc_def_var(nc, "time", NC_DOUBLE, 1, &dims[0], &time), "time");
    check(nc_def_var(nc, "lat", NC_DOUBLE, 1, &dims[1], &lat), "lat");
    check(nc_def_var(nc, "lon", NC_DOUBLE, 1, &dims[2], &lon), "lon");
    check(nc_def_var(nc, "tas", NC_FLOAT, 3, dims, &tas), "tas");
    text(nc, time, "units", "days since 2000-01-01 00:00:00");
    text(nc, time, "calendar", "noleap");
    text(nc, lat, "units", "degrees_north");
    text(nc, lon, "units", "degrees_east");
    text(nc, tas, "units", "K");
    text(nc, tas, "long_name", "near-surface air temperature");
    check(nc_enddef(nc), "enddef");
    std::vector<double> latv(kLat), lonv(kLon);
    // Cell centres, so no row lies on a pole: with a spacing of 0.9375 degrees, j = 0 gives
    // -89.53125 and j = 191 gives 89.53125.
    for (long j = 0; j < kLat; ++j) latv[j] = -90.0 + (j + 0.5) * 180.0 / kLat;
    for (long i = 0; i < kLon; ++i) lonv[i] = i * 360.0 / kLon;
    check(nc_put_var_double(nc, lat, latv.data()), "lat values");
    check(nc_put_var_double(nc, lon, lonv.data()), "lon values");
    std::vector<float> field(kLat * kLon);
    for (long t = 0; t < kDays; ++t) {
        // Runs on across the files, so each day has its own seed and time value: year 1, t = 0
        // gives day 365.
        const long day = year * kDays + t;
        // Weather noise, reproducible from the day alone.
        std::mt19937 weather(static_cast<unsigned>(day));
        std::uniform_real_distribution<double> noise(-1.0, 1.0);
        // Close to 1 at both ends of the year and -1 in the middle. Multiplied by s below, it
        // shifts the hemispheres in opposite directions: early in the year base nears 243 K at the
        // north pole and 267 K at the south.
        const double season = std::cos(2.0 * kPi * (t + 0.5) / kDays);
        for (long j = 0; j < kLat; ++j) {
            const double s = std::sin(latv[j] * kPi / 180.0);
            const double base = 300.0 - 45.0 * s * s - 12.0 * season * s;
            for (long i = 0; i < kLon; ++i)
                field[j * kLon + i] = static_cast<float>(base + 2.5 * noise(weather));
        }
        const size_t start[3] = {static_cast<size_t>(t), 0, 0}, count[3] = {1, kLat, kLon};
        const double middle = day + 0.5;
        // time has one dimension, so only start[0] is used here.
        check(nc_put_var1_double(nc, time, start, &middle), "time value");
        check(nc_put_vara_float(nc, tas, start, count, field.data()), "tas values");
    }
    check(nc_close(nc), "close");
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, so that is refused here too.
    if (argc != 3 || std::atoi(argv[2]) < 1) {
        std::fprintf(stderr, "usage: gen_archive DIR YEARS\n");
        return 2;
    }
    for (long year = 0; year < std::atoi(argv[2]); ++year) {
        char name[32];
        // The leading slash joins the name to DIR, which must already exist; year 0 gives
        // /tas_2000.nc, matching the epoch in the time units.
        std::snprintf(name, sizeof name, "/tas_%04ld.nc", 2000 + year);
        writeYear(argv[1] + std::string(name), year);
    }
    return 0;
}
