// Records on each projection and the description read back as JSON.
#pragma once

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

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
