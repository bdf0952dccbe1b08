// The writes that the crash-point test ends at every call, shared by the
// program that makes them (crash_writer) and the test that judges what they
// left: the record, the values of every grid, and the order of the writes.
#pragma once

#include <cstring>
#include <vector>

#include "qgd.h"

namespace crash {

constexpr int kVars = 2, kNr = 6, kNc = 5, kNl = 2;
constexpr int kCreatedSteps = 3;   // a create writes these steps
constexpr int kAppendedSteps = 2;  // an append adds these
constexpr int kPoints = kNr * kNc * kNl;

inline qgdstruct record(int steps) {
    qgdstruct r;
    qgdInitStruct(&r);
    r.NumTimes = steps;
    r.NumVars = kVars;
    r.Nr = kNr;
    r.Nc = kNc;
    r.CompressMode = 2;
    for (int i = 0; i < kVars; ++i) {
        r.Nl[i] = kNl;
        std::strcpy(r.VarName[i], i == 0 ? "T" : "RH");
        std::strcpy(r.Units[i], i == 0 ? "K" : "%");
    }
    for (int t = 0; t < MAXTIMES; ++t) {
        r.DateStamp[t] = 30001 + t / 4;
        r.TimeStamp[t] = (t % 4) * 60000;
    }
    r.Projection = 1;
    const float proj[4] = {50.0f, 10.0f, 0.5f, 0.5f};
    std::memcpy(r.ProjArgs, proj, sizeof proj);
    r.VerticalSystem = 1;
    r.VertArgs[0] = 0.5f;
    r.VertArgs[1] = 1.0f;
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
