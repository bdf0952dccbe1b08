// Records on each projection and the description read back as JSON.
#pragma once

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qgd.h"
#include "qgd_cf.h"

namespace atmora_test {

using Json = nlohmann::json;

// A record of 2 steps and 3 variables on pressure levels: T and U share one
// (LowLev, Nl) pair, Z has another.
inline qgdstruct cf_record(int projection, const float *args, int nargs, int nr = 4, int nc = 5) {
    qgdstruct r;
    qgdInitStruct(&r);
    r.NumTimes = 2;
    r.NumVars = 3;
    r.Nr = nr;
    r.Nc = nc;
    const char *names[] = {"T", "U", "Z"};
    const char *units[] = {"K", "m/s", "mb"};
    const int nl[] = {3, 3, 1}, low[] = {0, 0, 2};
    for (int i = 0; i < 3; ++i) {
        std::strcpy(r.VarName[i], names[i]);
        std::strcpy(r.Units[i], units[i]);
        r.Nl[i] = nl[i];
        r.LowLev[i] = low[i];
    }
    r.MinVal[0] = 200.0f;
    r.MaxVal[0] = 300.5f;
    r.DateStamp[0] = 95032;  // 1 February 1995
    r.TimeStamp[0] = 0;
    r.DateStamp[1] = 95032;
    r.TimeStamp[1] = 63000;  // 06:30:00
    r.VerticalSystem = 3;
    const float hpa[] = {1000.0f, 850.0f, 500.0f};
    for (int k = 0; k < 3; ++k) r.VertArgs[k] = pressure_to_height(hpa[k]);
    r.Projection = projection;
    for (int i = 0; i < nargs; ++i) r.ProjArgs[i] = args[i];
    return r;
}

struct ProjectionCase {
    const char *what;
    int projection;
    std::vector<float> args;
};

// One record of each projection, with hemispheres and turns.
inline const ProjectionCase kProjections[] = {
    {"generic", 0, {5.0f, 100.0f, 2.0f, 3.0f}},
    {"latlon", 1, {60.0f, -10.0f, 0.1f, 0.25f}},
    {"lambert north", 2, {30.0f, 60.0f, -50.0f, 2.0f, -100.0f, 40.0f}},
    {"lambert south", 2, {-30.0f, -60.0f, 52.0f, 2.5f, 140.0f, 25.0f}},
    {"polar stereographic", 3, {90.0f, -105.0f, 50.0f, 2.0f, 40.0f}},
    {"south polar stereographic", 3, {-90.0f, 30.0f, -20.0f, 1.5f, 12.5f}},
    {"oblique stereographic", 3, {45.0f, 10.0f, 1.5f, 2.0f, 10.0f}},
    {"rotated", 4, {1.0f, -1.0f, 0.5f, 0.5f, 50.0f, 10.0f, 0.0f}},
    {"rotated south turned", 4, {0.0f, 0.0f, 0.25f, 0.5f, -35.0f, 150.0f, 20.0f}},
};

// The description, or a JSON null with the message in `why`.
inline Json describe(const qgdstruct &r, std::string *why = nullptr) {
    char message[256];
    char *text = qgdDescribeCF(&r, message, sizeof message);
    if (!text) {
        if (why) *why = message;
        return nullptr;
    }
    Json d = Json::parse(text);
    qgdFreeCF(text);
    return d;
}

inline const Json &named(const Json &list, const std::string &name) {
    for (const Json &e : list)
        if (e.at("name") == name) return e;
    static const Json none;
    return none;
}

}  // namespace atmora_test
