// Which shared libraries each command loads: the grid-file commands start
// with libatmora alone, PROJ comes with the CF module and netCDF-C with the
// netCDF module, only for the commands that use them; a module that is
// missing or not the tool's ends the command with one line and status 1.
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "cli_harness.h"

namespace cli_test {
namespace {

// The libraries the dynamic loader mapped in the run, by file name without
// the version ("libproj.so"), from its own report.
std::set<std::string> loaded_libraries(const std::string &loader_report) {
    std::set<std::string> names;
    for (const std::string &line : lines(loader_report)) {
        const std::string::size_type at = line.find("file="), end = line.find(" [");
        if (at == std::string::npos || end == std::string::npos || end < at ||
            line.find("generating link map") == std::string::npos)
            continue;
        std::string name = line.substr(at + 5, end - at - 5);
        name = name.substr(name.rfind('/') + 1);
        names.insert(name.substr(0, name.find(".so") + 3));
    }
    return names;
}

ToolRun traced(const std::vector<std::string> &args) {
    std::vector<std::string> all{"LD_DEBUG=files", ATMORA_TOOL};
    all.insert(all.end(), args.begin(), args.end());
    return run_program("env", all);
}

bool loads(const std::set<std::string> &names, const std::string &prefix) {
    for (const std::string &n : names)
        if (n.rfind(prefix, 0) == 0) return true;
    return false;
}

TEST(CliModules, EachCommandLoadsOnlyTheLibrariesItNeeds) {
    TempDir dir;
    const std::string in = Files::get().path("writer2.qgd");
    struct Case {
        std::vector<std::string> args;
        bool proj, netcdf;  // expected to load them
    };
    std::vector<Case> cases = {
        {{"--version"}, false, false},
        {{"info", "--brief", in}, false, false},
        {{"info", in}, false, false},
        {{"info", "--vars", in}, false, false},
        {{"verify", in}, false, false},
        {{"convert", in, dir.path("copy.qgd")}, false, false},
        {{"cat", in, dir.path("cat.qgd")}, false, false},
#ifdef ATMORA_WITH_CF
        // The positions of the points come from the CF description.
        {{"dump", in, "--time", "1"}, true, false},
#endif
#ifdef ATMORA_WITH_NETCDF
        {{"convert", in, dir.path("out.nc")}, true, true},
#endif
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        const ToolRun r = traced(c.args);
        ASSERT_EQ(r.status, 0) << r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
        const std::set<std::string> names = loaded_libraries(r.err);
        ASSERT_TRUE(loads(names, "libatmora.so")) << "no loader report read";
        EXPECT_EQ(loads(names, "libproj"), c.proj);
        EXPECT_EQ(loads(names, "libatmora_cf"), c.proj);
        EXPECT_EQ(loads(names, "libnetcdf"), c.netcdf);
        EXPECT_EQ(loads(names, "libhdf5"), c.netcdf);
    }
}

// A copy of the tool in a directory of its own, with what it finds there as
// its modules.
struct ToolCopy {
    TempDir dir;
    std::string tool = dir.path("bin/atmora");
    std::string modules = dir.path("bin/" ATMORA_TOOL_MODULE_DIR);

    ToolCopy() {
        mkdir(dir.path("bin").c_str(), 0755);
        std::filesystem::copy_file(ATMORA_TOOL, tool);
    }
    void add_module(const std::string &file, const std::string &from) {
        std::filesystem::create_directories(std::filesystem::path(modules).lexically_normal());
        std::filesystem::copy_file(from, modules + "/" + file);
    }
    ToolRun run(const std::vector<std::string> &args) const { return run_program(tool, args); }
};

TEST(CliModules, TheGridCommandsNeedNoModule) {
    ToolCopy copy;
    const std::string in = Files::get().path("writer2.qgd");
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"info", "--brief", in}, {"verify", in}, {"--version"}}) {
        SCOPED_TRACE(args[0]);
        const ToolRun alone = copy.run(args), installed = atmora(args);
        EXPECT_EQ(alone.status, 0) << alone.err;
        EXPECT_EQ(alone.out, installed.out);
        EXPECT_EQ(alone.err, installed.err);
    }
}

#ifdef ATMORA_WITH_CF
TEST(CliModules, AModuleMissingOrNotTheToolsIsOneLineAndStatus1) {
    const std::string in = Files::get().path("writer2.qgd");
    struct Case {
        std::string what;
        std::vector<std::string> args;  // OUT, when written, appended
        std::string module, line;       // the module it needs, and the start of the error
        std::string out;                // the output's name, "" for none
    };
    std::vector<Case> cases = {
        {"dump", {"dump", in}, ATMORA_TOOL_CF_FILE, "atmora: cannot load the CF description: ", ""},
        {"convert --box", {"convert", in, "--box", "0,10,0,10"}, ATMORA_TOOL_CF_FILE,
         "atmora: cannot load the CF description: ", "box.qgd"},
#ifdef ATMORA_WITH_NETCDF
        {"convert to netCDF", {"convert", in}, ATMORA_TOOL_NETCDF_FILE,
         "atmora: cannot load the netCDF exchange: ", "out.nc"},
#endif
    };
    for (const Case &c : cases)
        for (const bool present : {false, true}) {
            SCOPED_TRACE(c.what + (present ? ", a module without its table" : ", no module"));
            ToolCopy copy;
            if (present) copy.add_module(c.module, NO_TABLE_MODULE);
            std::vector<std::string> args = c.args;
            const std::string out = copy.dir.path("work/" + c.out);
            mkdir(copy.dir.path("work").c_str(), 0755);
            if (!c.out.empty()) args.push_back(out);
            const ToolRun r = copy.run(args);
            EXPECT_EQ(r.status, 1);
            ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
            EXPECT_EQ(r.err.rfind(c.line, 0), 0u) << r.err;
            EXPECT_NE(r.err.find(copy.modules + "/" + c.module), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(present ? "undefined symbol" : "No such file"), std::string::npos)
                << r.err;
            // Nothing begun is left behind.
            EXPECT_EQ(files_in(copy.dir.path("work")), std::vector<std::string>{});
        }
}
#endif

}  // namespace
}  // namespace cli_test
