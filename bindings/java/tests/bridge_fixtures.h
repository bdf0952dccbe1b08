// Grid files for the bridge tests, written through the library's C interface.
// The Java test recomputes the same values from the same formula.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "file_io.h"
#include "qgd.h"

namespace bridge_fixtures {

// Every grid point of the fixtures: distinct per step, variable and point,
// and exact in a float.
inline float grid_value(int time, int var, int point) {
    return static_cast<float>(10000 * time + 1000 * var + point - 50);
}

struct Layout {
    std::vector<int> dates;  // YYDDD per step
    std::vector<int> times;  // HHMMSS per step
    std::vector<std::string> names;
    std::vector<int> levels;  // per variable
    int nr = 3;
    int nc = 4;
    int compressmode = 4;
};

// Writes a valid file with every grid filled by grid_value; true on success.
inline bool write_grid_file(const std::string &path, const Layout &layout) {
    qgdstruct *r = qgdNewStruct();
    if (!r) return false;
    r->NumTimes = static_cast<int>(layout.dates.size());
    r->NumVars = static_cast<int>(layout.names.size());
    r->Nr = layout.nr;
    r->Nc = layout.nc;
    for (int i = 0; i < r->NumTimes; ++i) {
        r->DateStamp[i] = layout.dates[i];
        r->TimeStamp[i] = layout.times[i];
    }
    for (int j = 0; j < r->NumVars; ++j) {
        std::strncpy(r->VarName[j], layout.names[j].c_str(), 9);
        r->Nl[j] = layout.levels[j];
    }
    r->CompressMode = layout.compressmode;
    r->VerticalSystem = 1;
    r->VertArgs[0] = 0.0f;
    r->VertArgs[1] = 0.5f;
    r->Projection = 1;
    r->ProjArgs[0] = 50.0f;
    r->ProjArgs[1] = 10.0f;
    r->ProjArgs[2] = 1.0f;
    r->ProjArgs[3] = 1.0f;
    bool ok = qgdCreateFile(path.c_str(), r) == 1;
    for (int t = 0; ok && t < r->NumTimes; ++t) {
        for (int j = 0; ok && j < r->NumVars; ++j) {
            std::vector<float> grid(static_cast<std::size_t>(r->Nr * r->Nc * r->Nl[j]));
            for (std::size_t p = 0; p < grid.size(); ++p) {
                grid[p] = grid_value(t, j, static_cast<int>(p));
            }
            ok = qgdWriteGrid(r, t, j, grid.data()) == 1;
        }
    }
    if (r->AccessMode != 0 && qgdCloseFile(r) != 1) ok = false;
    qgdFreeStruct(r);
    return ok;
}

// Two variables of 12 levels, names of 4 and 9 characters, and the steps
// 97001 12:00:00 and 97002 06:00:00.
inline Layout uniform_layout() {
    return {{97001, 97002}, {120000, 60000}, {"temp", "NINECHARS"}, {12, 12}, 3, 4, 4};
}

// Three variables of 10, 10 and 12 levels.
inline Layout unequal_layout() {
    return {{97001}, {0}, {"u", "v", "w"}, {10, 10, 12}, 2, 3, 4};
}

// One variable whose name is given ten characters by patch_ten_char_name; 1-byte codes.
inline Layout ten_char_layout() {
    return {{97001}, {0}, {"ABCDEFGHI"}, {2}, 2, 2, 1};
}

// Steps from the first to the last day of the century that two-digit years cover.
inline Layout century_layout() {
    return {{50001, 75182, 49365}, {0, 123456, 235959}, {"t"}, {1}, 2, 2, 4};
}

// Fills the zero byte after the 9-character name of variable 0 with 'J', so
// the file holds a name field of ten characters and no terminator.
inline bool patch_ten_char_name(const std::string &path) {
    std::vector<std::uint8_t> bytes = atmora_test::read_file(path);
    // Tag 1003, length 14, variable 0, then the name field.
    const std::uint8_t pattern[] = {0, 0,   3,   0xEB, 0,   0,   0,   14,  0,   0,   0,
                                    0, 'A', 'B', 'C',  'D', 'E', 'F', 'G', 'H', 'I', 0};
    auto at = std::search(bytes.begin(), bytes.end(), std::begin(pattern), std::end(pattern));
    if (at == bytes.end()) return false;
    *(at + sizeof pattern - 1) = 'J';
    atmora_test::write_file(path, bytes);
    return true;
}

struct Fixture {
    const char *file;
    Layout (*layout)();
};

inline const Fixture kFixtures[] = {{"uniform.qgd", uniform_layout},
                                    {"unequal.qgd", unequal_layout},
                                    {"tenchars.qgd", ten_char_layout},
                                    {"century.qgd", century_layout}};

// Writes every fixture into dir; true on success.
inline bool write_all(const std::string &dir) {
    for (const Fixture &f : kFixtures) {
        const std::string path = dir + "/" + f.file;
        if (!write_grid_file(path, f.layout())) return false;
    }
    return patch_ten_char_name(dir + "/tenchars.qgd");
}

}  // namespace bridge_fixtures
