// Loading the tool's modules (see modules/tool_modules.h) from their directory
// beside the tool, found from where the running tool lies, in the build tree
// as after an install.
// Built without the CF description, the tool has no modules.
#ifdef ATMORA_WITH_CF
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "cli.h"
#include "tool_modules.h"

namespace atmora_cli {

namespace {

std::string module_path(const char *file) {
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string dir = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string();
    dir.erase(dir.rfind('/') + 1);  // all of it when there is no slash
    return dir + ATMORA_TOOL_MODULE_DIR + "/" + file;
}

// The loader's words when the address space cannot take the module or a
// library it brings (no errno survives dlopen). Elsewhere the tool is on the
// same file system, so a mount that refuses to map code is no other cause.
bool short_of_memory(const char *why) {
    return why && (std::strstr(why, "failed to map segment") ||
                   std::strstr(why, "Cannot allocate memory") || std::strstr(why, "out of memory"));
}

// Kept loaded for the rest of the process: its tables are used until exit.
const void *load_table(const char *what, const char *file, const char *table) {
    const std::string path = module_path(file);
    const char *why = nullptr;
    if (void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        dlerror();
        if (const void *found = dlsym(module, table)) return found;
        why = dlerror();
    } else {
        why = dlerror();
    }
    if (short_of_memory(why)) throw ModuleError(format("out of memory loading %s (%s)", what, why));
    throw ModuleError(format("cannot load %s: %s", what, why ? why : path.c_str()));
}

}  // namespace

const CfModule &cf_module() {
    static const CfModule *const table = static_cast<const CfModule *>(load_table(
        "the CF description", ATMORA_TOOL_CF_FILE, ATMORA_MODULE_NAME(ATMORA_CF_MODULE_TABLE)));
    return *table;
}

#ifdef ATMORA_WITH_NETCDF
const NetcdfModule &netcdf_module() {
    static const NetcdfModule *const table = static_cast<const NetcdfModule *>(
        load_table("the netCDF exchange", ATMORA_TOOL_NETCDF_FILE,
                   ATMORA_MODULE_NAME(ATMORA_NETCDF_MODULE_TABLE)));
    return *table;
}
#endif

}  // namespace atmora_cli
#endif
