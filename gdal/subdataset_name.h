// Names of the per-variable subdatasets: ATMORA:"path":VARIABLE.
#pragma once

#include <optional>
#include <string>

namespace atmora_gdal {

inline constexpr const char *kPrefix = "ATMORA:";

struct DatasetName {
    std::string path;
    std::string variable;  // empty: the whole file
};

// The parts of a subdataset name, or nullopt when it is malformed. A plain
// path (no prefix) is the whole file.
std::optional<DatasetName> parse_dataset_name(const std::string &name);

// The name GDAL lists for one variable's subdataset.
std::string subdataset_name(const std::string &path, const std::string &variable);

}  // namespace atmora_gdal
