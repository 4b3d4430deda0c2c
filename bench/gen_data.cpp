// gen_data: writes the benchmark's input file, a daily global grid as climate archives hold it.
// temp(time, lat, lon) is a float in K with coordinate variables and units; tos is the same
// field packed into shorts (scale_factor, add_offset) with _FillValue on land and on scattered
// missing observations; gw(lat) holds the cosine weights an area mean over latitude needs.
// The number of time steps follows from the requested file size; values are deterministic.
#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr long kLat = 180;
constexpr long kLon = 360;
constexpr double kPi = 3.14159265358979323846;
constexpr short kFill = -32767;
constexpr double kScale = 0.001;
constexpr double kOffset = 290.0;

void check(int status, const char* what) {
    if (status != NC_NOERR) {
        std::fprintf(stderr, "gen_data: %s: %s\n", what, nc_strerror(status));
        std::exit(1);
    }
}

// A size such as 400M, 1500M or 1.5G, in bytes (K, M, G are powers of 1024).
long parseSize(const char* text) {
    char* end = nullptr;
    double v = std::strtod(text, &end);
    switch (*end) {
    case 'G': case 'g': v *= 1024.0; [[fallthrough]];
    case 'M': case 'm': v *= 1024.0; [[fallthrough]];
    case 'K': case 'k': v *= 1024.0; break;
    case '\0': break;
    default: v = -1;
    }
    return static_cast<long>(v);
}

// Reproducible noise in [-1, 1) from a position: one round of a 64-bit mixer.
double noise(uint64_t key) {
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    key *= 0xc4ceb9fe1a85ec53ULL;
    key ^= key >> 33;
    return static_cast<double>(key >> 11) * (2.0 / 9007199254740992.0) - 1.0;
}

// Land where a few smooth blobs rise above zero: about a third of the grid, fixed in time.
bool isLand(double lat, double lon) {
    double r = std::sin(lat * kPi / 60.0) * std::cos(lon * kPi / 45.0) + 0.4 * std::sin(lon * kPi / 120.0);
    return r > 0.45;
}

struct Ids {
    int nc, time, temp, tos;
};

Ids defineFile(const char* path) {
    Ids id{};
    check(nc_create(path, NC_CLOBBER | NC_64BIT_OFFSET, &id.nc), path);
    int dTime, dLat, dLon;
    check(nc_def_dim(id.nc, "time", NC_UNLIMITED, &dTime), "time dimension");
    check(nc_def_dim(id.nc, "lat", kLat, &dLat), "lat dimension");
    check(nc_def_dim(id.nc, "lon", kLon, &dLon), "lon dimension");
    int lat, lon, gw;
    check(nc_def_var(id.nc, "time", NC_DOUBLE, 1, &dTime, &id.time), "time");
    check(nc_def_var(id.nc, "lat", NC_FLOAT, 1, &dLat, &lat), "lat");
    check(nc_def_var(id.nc, "lon", NC_FLOAT, 1, &dLon, &lon), "lon");
    check(nc_def_var(id.nc, "gw", NC_DOUBLE, 1, &dLat, &gw), "gw");
    int d3[3] = {dTime, dLat, dLon};
    check(nc_def_var(id.nc, "temp", NC_FLOAT, 3, d3, &id.temp), "temp");
    check(nc_def_var(id.nc, "tos", NC_SHORT, 3, d3, &id.tos), "tos");

    auto text = [&](int var, const char* name, const char* value) {
        check(nc_put_att_text(id.nc, var, name, std::strlen(value), value), name);
    };
    text(id.time, "units", "days since 2000-01-01 00:00:00");
    text(id.time, "calendar", "standard");
    text(id.time, "standard_name", "time");
    text(id.time, "axis", "T");
    text(lat, "units", "degrees_north");
    text(lat, "standard_name", "latitude");
    text(lat, "axis", "Y");
    text(lon, "units", "degrees_east");
    text(lon, "standard_name", "longitude");
    text(lon, "axis", "X");
    text(gw, "long_name", "latitude weights");
    text(id.temp, "long_name", "air temperature at 2 m");
    text(id.temp, "units", "K");
    text(id.tos, "long_name", "sea surface temperature");
    text(id.tos, "units", "K");
    check(nc_put_att_double(id.nc, id.tos, "scale_factor", NC_DOUBLE, 1, &kScale), "scale_factor");
    check(nc_put_att_double(id.nc, id.tos, "add_offset", NC_DOUBLE, 1, &kOffset), "add_offset");
    check(nc_put_att_short(id.nc, id.tos, "_FillValue", NC_SHORT, 1, &kFill), "_FillValue");
    text(NC_GLOBAL, "Conventions", "CF-1.8");
    text(NC_GLOBAL, "title", "zel benchmark input: synthetic daily 1-degree fields");
    check(nc_enddef(id.nc), "enddef");

    std::vector<float> latv(kLat), lonv(kLon);
    std::vector<double> gwv(kLat);
    for (long j = 0; j < kLat; ++j) {
        latv[j] = static_cast<float>(-89.5 + j);
        gwv[j] = std::cos(latv[j] * kPi / 180.0);
    }
    for (long i = 0; i < kLon; ++i) lonv[i] = static_cast<float>(0.5 + i);
    check(nc_put_var_float(id.nc, lat, latv.data()), "lat values");
    check(nc_put_var_float(id.nc, lon, lonv.data()), "lon values");
    check(nc_put_var_double(id.nc, gw, gwv.data()), "gw values");
    return id;
}

// One day: a meridional profile, a seasonal cycle opposite in the two hemispheres, a
// travelling wave and weather noise of a few kelvin.
void fillStep(long t, std::vector<float>& temp, std::vector<short>& tos) {
    double season = std::cos(2.0 * kPi * (t + 0.5) / 365.25);
    for (long j = 0; j < kLat; ++j) {
        double lat = -89.5 + j;
        double s = std::sin(lat * kPi / 180.0);
        double base = 300.0 - 45.0 * s * s - 12.0 * season * s;
        for (long i = 0; i < kLon; ++i) {
            double lon = 0.5 + i;
            long k = j * kLon + i;
            uint64_t key = (static_cast<uint64_t>(t) << 20) ^ static_cast<uint64_t>(k);
            double wave = 3.0 * std::sin((lon + 2.0 * t) * kPi / 90.0) * std::cos(lat * kPi / 180.0);
            double v = base + wave + 2.5 * noise(key);
            temp[k] = static_cast<float>(v);
            bool missing = isLand(lat, lon) || noise(key ^ 0x5bd1e995ULL) > 0.998;
            double sst = std::fmax(271.35, v + 1.5);
            tos[k] = missing ? kFill : static_cast<short>(std::lround((sst - kOffset) / kScale));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || parseSize(argv[2]) <= 0) {
        std::fprintf(stderr, "usage: gen_data FILE SIZE   (SIZE like 400M or 1.5G)\n");
        return 2;
    }
    const long stepBytes = kLat * kLon * (4 + 2) + 8;
    const long nTime = std::max(1L, parseSize(argv[2]) / stepBytes);
    Ids id = defineFile(argv[1]);
    std::vector<float> temp(kLat * kLon);
    std::vector<short> tos(kLat * kLon);
    for (long t = 0; t < nTime; ++t) {
        fillStep(t, temp, tos);
        size_t start[3] = {static_cast<size_t>(t), 0, 0};
        size_t count[3] = {1, kLat, kLon};
        double day = t + 0.5;
        check(nc_put_var1_double(id.nc, id.time, start, &day), "time value");
        check(nc_put_vara_float(id.nc, id.temp, start, count, temp.data()), "temp values");
        check(nc_put_vara_short(id.nc, id.tos, start, count, tos.data()), "tos values");
    }
    check(nc_close(id.nc), "close");
    std::printf("%s: time=%ld lat=%ld lon=%ld\n", argv[1], nTime, kLat, kLon);
    return 0;
}
