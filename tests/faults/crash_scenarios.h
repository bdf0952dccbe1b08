// The writes that the crash-point test ends at every call, shared by the
// program that makes them (crash_writer) and the test that judges what they
// left: the record, the values of every grid, and the order of the writes.
#pragma once

#include <vector>

#include "fixtures.h"
#include "qgd.h"

namespace crash {

constexpr int kVars = 2, kNr = 6, kNc = 5, kNl = 2;
constexpr int kCreatedSteps = 3;   // a create writes these steps
constexpr int kAppendedSteps = 2;  // an append adds these
// A widening gives the created file so many steps that its header no
// longer fits twice in front of the grid area: a rewrite goes in one go.
constexpr int kWidenedSteps = 150;
constexpr int kPoints = kNr * kNc * kNl;

// The record of a create, with the stamps of the steps a widening and an append add.
inline qgdstruct record() {
    qgdstruct r =
        atmora_test::small_record(kWidenedSteps + kAppendedSteps, kVars, kNr, kNc, kNl, 2);
    r.NumTimes = kCreatedSteps;
    return r;
}

// Every grid differs from every other, and a rewrite (generation 2) from
// what it replaces, so a grid read from the wrong place or time shows.
inline std::vector<float> values(int t, int var, int generation) {
    std::vector<float> v(kPoints);
    for (int p = 0; p < kPoints; ++p)
        v[static_cast<std::size_t>(p)] =
            static_cast<float>((p * 7 + t * 13 + var * 5) % 41) + 100.0f * static_cast<float>(t) +
            1000.0f * static_cast<float>(var) + 5000.0f * static_cast<float>(generation - 1);
    return v;
}

// The grids an update rewrites, each followed by a sync.
struct Rewrite {
    int t, var;
};
constexpr Rewrite kRewrites[] = {{1, 0}, {2, 1}};

}  // namespace crash
