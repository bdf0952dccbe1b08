// Where each point lies and what each level is: the CF module's answer, and
// the level columns made of it.
#include <string>
#include <vector>

#include "cli.h"
#ifdef ATMORA_WITH_CF
#include "tool_modules.h"
#endif

namespace atmora_cli {

#ifdef ATMORA_WITH_CF

bool compute_coordinates(const qgdstruct &r, Coordinates &c) {
    return cf_module().coordinates(r, c);
}

#else

bool compute_coordinates(const qgdstruct &, Coordinates &c) {
    c.why = "this atmora was built without the CF description (it needs libproj-dev)";
    return false;
}

#endif

std::string level_column(const Coordinates &c) {
    if (c.level_name.empty() || c.levels.empty()) return {};
    return c.level_name + (c.level_units.empty() ? "" : "_" + c.level_units);
}

std::string level_value(const Coordinates &c, int var, int level) {
    if (var < 0 || static_cast<std::size_t>(var) >= c.levels.size()) return {};
    const std::vector<double> &values = c.levels[static_cast<std::size_t>(var)];
    if (level < 0 || static_cast<std::size_t>(level) >= values.size()) return {};
    return format("%.8g", values[static_cast<std::size_t>(level)]);
}

}  // namespace atmora_cli
