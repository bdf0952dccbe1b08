// What a band is, in the words GDAL users look for: the variable, its units,
// the valid time and the level's pressure or height, all as the CF
// description of the record gives them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cf_json.h"
#include "qgd.h"

namespace atmora_gdal {

struct BandLabel {
    std::string description;                                 // "T 500 hPa 2024-01-01T00:30:00"
    std::vector<std::pair<std::string, std::string>> items;  // band metadata
};

class BandLabels {
public:
    // Labels from the record's CF description (qgdDescribeCF's, parsed);
    // without one (null: a record it refuses), bands still get their
    // variable, step and level, and `why` says what went wrong.
    BandLabels(const qgdstruct &record, const atmora_cf::SortedJson &description, std::string &why);

    BandLabel label(int time, int var, int level) const;
    const std::string &name(int var) const { return vars_[static_cast<std::size_t>(var)].name; }
    const std::string &units(int var) const { return vars_[static_cast<std::size_t>(var)].units; }

private:
    struct Variable {
        std::string name, units;
        int low = 0;  // the vertical level of the variable's first level
        std::string level_key, level_units;  // PRESSURE hPa, HEIGHT km or LEVEL_VALUE
        std::vector<double> levels;
    };
    std::vector<std::string> times_;  // ISO 8601, of every step
    std::vector<Variable> vars_;
};

// A variable's name as the record holds it, trailing blanks and any bytes
// past its field left out.
std::string record_name(const qgdstruct &record, int var);

}  // namespace atmora_gdal
