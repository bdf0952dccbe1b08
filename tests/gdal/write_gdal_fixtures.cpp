// Writes the grid files the GDAL tests open, each with what qgdReadGrid
// reads from it: write_gdal_fixtures DIR.
//
//   NAME.qgd       the file (tagged or legacy bytes, built as the unit tests build them)
//   NAME.ref       qgdReadGrid of every grid, step-major, native float32
//   manifest.json  per file: dimensions, names, levels, projection and its arguments
//   hostile/       truncated and bit-flipped copies of a tagged and a legacy file
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "file_io.h"
#include "fixtures.h"

using namespace atmora_test;

namespace {

struct Fixture {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

// Two variables of different level counts on pressure levels, so a band's
// level and pressure are told apart from its place in the file.
qgdstruct base_record(int mode) {
    qgdstruct r = small_record(2, 2, 5, 7, 3, mode);
    r.Nl[1] = 1;
    r.LowLev[1] = 1;
    std::snprintf(r.Units[0], sizeof r.Units[0], "K");
    std::snprintf(r.Units[1], sizeof r.Units[1], "m/s");
    r.VerticalSystem = 3;
    const float pressures[] = {1000.0f, 850.0f, 500.0f};
    for (int k = 0; k < 3; ++k) r.VertArgs[k] = pressure_to_height(pressures[k]);
    return r;
}

qgdstruct projected(int projection, std::vector<float> args) {
    qgdstruct r = base_record(1);
    r.Projection = projection;
    for (std::size_t i = 0; i < MAXPROJARGS; ++i) r.ProjArgs[i] = i < args.size() ? args[i] : 0.0f;
    return r;
}

std::vector<Fixture> fixtures() {
    std::vector<Fixture> out;
    for (int mode : {1, 2, 4}) out.push_back({"mode" + std::to_string(mode), tagged_file(base_record(mode))});
    out.push_back({"latlon", tagged_file(projected(1, {60, -10, 0.5f, 0.25f}))});
    out.push_back({"generic", tagged_file(projected(0, {100, 0, 2, 3}))});
    out.push_back({"lambert", tagged_file(projected(2, {30, 60, -20, 3, -100, 50}))});
    out.push_back({"lambert_south", tagged_file(projected(2, {-30, -60, 24, 3, 140, 40}))});
    out.push_back({"stereo_polar", tagged_file(projected(3, {90, -105, 2, 3, 100}))});
    out.push_back({"stereo_oblique", tagged_file(projected(3, {45, 10, 2, 3, 50}))});
    out.push_back({"rotated", tagged_file(projected(4, {2, -3, 0.5f, 0.5f, 40, 10, 0}))});
    // Steps on a leap day, the last day of a century's year and the window's far end.
    qgdstruct dates = small_record(3, 1, 2, 2, 1, 1);
    const int date_codes[] = {24060, 99365, 49001}, time_codes[] = {235959, 120000, 0};
    for (int t = 0; t < 3; ++t) {
        dates.DateStamp[t] = date_codes[t];
        dates.TimeStamp[t] = time_codes[t];
    }
    out.push_back({"dates", tagged_file(dates)});
    qgdstruct twins = base_record(1);  // two variables of one name
    std::snprintf(twins.VarName[1], sizeof twins.VarName[1], "%s", twins.VarName[0]);
    out.push_back({"twins", tagged_file(twins)});
    // 400 steps x 30 variables x 6 levels: more grid levels than one dataset shows.
    qgdstruct many = small_record(MAXTIMES, MAXVARS, 2, 2, 6, 1);
    out.push_back({"many_levels", tagged_file(many)});
    for (std::uint32_t word = 0x80808080u; word <= 0x80808083u; ++word) {
        char name[32];
        std::snprintf(name, sizeof name, "legacy_%x", static_cast<unsigned>(word & 0xff));
        out.push_back({name, legacy_bytes(legacy_sample(word, 2, 2, 5, 7, 3))});
    }
    return out;
}

nlohmann::json describe(const qgdstruct &r) {
    nlohmann::json j;
    j["times"] = r.NumTimes;
    j["rows"] = r.Nr;
    j["columns"] = r.Nc;
    j["projection"] = r.Projection;
    j["proj_args"] = std::vector<float>(r.ProjArgs, r.ProjArgs + 8);
    for (int v = 0; v < r.NumVars; ++v) {
        std::string name(r.VarName[v], strnlen(r.VarName[v], sizeof r.VarName[v]));
        while (!name.empty() && name.back() == ' ') name.pop_back();
        j["variables"].push_back({{"name", name}, {"levels", r.Nl[v]}, {"low_level", r.LowLev[v]}});
    }
    return j;
}

// The reference: the library's own reading of every grid.
bool write_reference(const std::string &file, const std::string &ref, nlohmann::json &entry) {
    qgdstruct *r = qgdOpenFile(file.c_str(), nullptr);
    if (!r) return false;
    std::ofstream out(ref, std::ios::binary | std::ios::trunc);
    bool ok = true;
    for (int t = 0; t < r->NumTimes && ok; ++t)
        for (int v = 0; v < r->NumVars && ok; ++v) {
            std::vector<float> grid(static_cast<std::size_t>(r->Nr) * r->Nc * r->Nl[v]);
            ok = qgdReadGrid(r, t, v, grid.data()) == 1;
            out.write(reinterpret_cast<const char *>(grid.data()),
                      static_cast<std::streamsize>(grid.size() * sizeof(float)));
        }
    entry = describe(*r);
    qgdCloseFile(r);
    qgdFreeStruct(r);
    return ok && out.good();
}

// Cut inside the header, at its end and inside the first grid; every bit of
// the first header bytes flipped in turn would be slow, so one bit per byte.
void write_hostile(const std::string &dir, const std::string &stem, const std::vector<std::uint8_t> &good,
                   std::size_t header) {
    for (std::size_t cut : {std::size_t{4}, std::size_t{8}, std::size_t{12}, std::size_t{40}, header / 2,
                            header - 1, header + 3})
        write_file(dir + "/" + stem + "_cut" + std::to_string(cut) + ".qgd",
                   {good.begin(), good.begin() + static_cast<std::ptrdiff_t>(std::min(cut, good.size()))});
    for (std::size_t at = 8; at < std::min<std::size_t>(header, 160); ++at) {
        std::vector<std::uint8_t> bad = good;
        bad[at] ^= static_cast<std::uint8_t>(0x80u >> (at % 8));
        write_file(dir + "/" + stem + "_flip" + std::to_string(at) + ".qgd", bad);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const std::string hostile = dir + "/hostile";
    for (const std::string &d : {dir, hostile})
        if (mkdir(d.c_str(), 0777) != 0 && errno != EEXIST) {
            std::perror(d.c_str());
            return 1;
        }
    nlohmann::json manifest;
    for (const Fixture &f : fixtures()) {
        const std::string file = dir + "/" + f.name + ".qgd";
        write_file(file, f.bytes);
        nlohmann::json entry;
        if (!write_reference(file, dir + "/" + f.name + ".ref", entry)) {
            std::fprintf(stderr, "could not read back %s\n", file.c_str());
            return 1;
        }
        manifest[f.name] = entry;
    }
    const qgdstruct r = base_record(2);
    write_hostile(hostile, "tagged", tagged_file(r),
                  static_cast<std::size_t>(tagged_header_size(r.NumVars, r.NumTimes)));
    const LegacyFile legacy = legacy_sample(0x80808082u, 2, 2, 5, 7, 3);
    // Per-level header: 36 bytes, L heights, V names of 8 and two ranges, four tables of G.
    write_hostile(hostile, "legacy", legacy_bytes(legacy), 36 + 4 * 3 + 16 * 2 + 16 * 2);
    std::ofstream(dir + "/manifest.json") << manifest.dump(1) << "\n";
    return 0;
}
