#include "subdataset_name.h"

#include <strings.h>

#include <cstring>

namespace atmora_gdal {

std::optional<DatasetName> parse_dataset_name(const std::string &name) {
    const std::size_t prefix = std::strlen(kPrefix);
    // GDAL matches connection prefixes without regard to case.
    if (name.size() < prefix || strncasecmp(name.c_str(), kPrefix, prefix) != 0)
        return DatasetName{name, {}};
    const std::string rest = name.substr(prefix);
    // The path is quoted, so it may hold colons; the variable follows the
    // last colon after it.
    std::size_t colon;
    DatasetName out;
    if (!rest.empty() && rest.front() == '"') {
        const std::size_t close = rest.rfind("\":");
        if (close == std::string::npos || close == 0) return std::nullopt;
        out.path = rest.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = rest.rfind(':');
        if (colon == std::string::npos) return std::nullopt;
        out.path = rest.substr(0, colon);
    }
    out.variable = rest.substr(colon + 1);
    if (out.path.empty() || out.variable.empty()) return std::nullopt;
    return out;
}

std::string subdataset_name(const std::string &path, const std::string &variable) {
    return std::string(kPrefix) + "\"" + path + "\":" + variable;
}

}  // namespace atmora_gdal
