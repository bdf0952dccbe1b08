// The tool's file operations judged by cdo: a grid file and its netCDF
// export are the inputs, and each operation's output, exported to netCDF,
// must be what cdo makes of the same export.
#pragma once

#include "cli_harness.h"

namespace cli_test {

inline ProgramRun run_cdo(std::vector<std::string> args) {
    args.insert(args.begin(), "-s");
    return run_program("cdo", args);
}

inline bool have_cdo() {
    return run_program("sh", {"-c", "command -v cdo"}).status == 0;
}

// cdo and the tool's netCDF export are both needed.
#define NEED_CDO()                                                                          \
    do {                                                                                    \
        if (!::cli_test::have_cdo()) GTEST_SKIP() << "skipped: cdo is not installed";      \
        if (!::cli_test::tool_exports_netcdf())                                             \
            GTEST_SKIP() << "skipped: this atmora was built without netCDF";                \
    } while (0)

inline bool tool_exports_netcdf() {
#ifdef ATMORA_WITH_NETCDF
    return true;
#else
    return false;
#endif
}

// `path` exported to netCDF beside itself, as `path`.nc.
inline std::string exported(const std::string &path) {
    const std::string nc = path + ".nc";
    const ToolRun r = atmora({"convert", path, nc});
    EXPECT_EQ(r.status, 0) << r.err;
    return nc;
}

// Empty when cdo finds the two netCDF files equal in names, levels, times and
// every value; otherwise what differs.
inline std::string cdo_difference(const std::string &ours, const std::string &theirs) {
    for (const char *op : {"showname", "showlevel", "showtimestamp"}) {
        const ProgramRun a = run_cdo({op, ours}), b = run_cdo({op, theirs});
        if (a.status != 0 || b.status != 0) return std::string(op) + " failed: " + a.err + b.err;
        if (a.out != b.out) return std::string(op) + ":\n" + a.out + "but cdo has\n" + b.out;
    }
    const ProgramRun d = run_cdo({"diffn", ours, theirs});
    if (d.status != 0 || !d.out.empty()) return "diffn: " + d.out + d.err;
    return {};
}

// Options of one of the tool's commands, and cdo's operator chain that should
// make the same file.
struct CdoCase {
    std::vector<std::string> ours;
    std::vector<std::string> cdo;
};

// cdo's operator chain on `input`, written to `out`.
inline void cdo_make(const std::vector<std::string> &chain, const std::vector<std::string> &input,
                     const std::string &out) {
    std::vector<std::string> args = chain;
    args.insert(args.end(), input.begin(), input.end());
    args.push_back(out);
    const ProgramRun r = run_cdo(args);
    ASSERT_EQ(r.status, 0) << r.err;
}

// The demo file: 8 steps of two days on a latitude-longitude grid, five
// variables on six pressure levels or fewer.
inline const std::string &demo_file() {
    static const std::string path = [] {
        const std::string p = Files::get().path("demo.qgd");
        const ToolRun r = atmora({"demo", p});
        EXPECT_EQ(r.status, 0) << r.err;
        return p;
    }();
    return path;
}

inline const std::string &demo_netcdf() {
    static const std::string nc = exported(demo_file());
    return nc;
}

// A file written through the library on the given projection: two steps
// (three with `steps`), two variables on two and three levels.
inline std::string file_on(const std::string &name, int projection, const std::vector<float> &args,
                           int rows, int cols, int steps = 2) {
    qgdstruct r = writer_record(2);
    r.NumTimes = steps;
    r.Nr = rows;
    r.Nc = cols;
    r.Projection = projection;
    for (std::size_t i = 0; i < args.size(); ++i) r.ProjArgs[i] = args[i];
    const std::string path = Files::get().path(name);
    captured([&] {
        ASSERT_EQ(qgdCreateFile(path.c_str(), &r), 1);
        for (int t = 0; t < r.NumTimes; ++t)
            for (int v = 0; v < r.NumVars; ++v)
                ASSERT_EQ(qgdWriteGrid(&r, t, v, written_grid(r, t, v).data()), 1);
        ASSERT_EQ(qgdCloseFile(&r), 1);
    });
    return path;
}

// The stored bytes of every grid of a file, in step and variable order.
inline std::vector<std::vector<std::uint8_t>> stored_grids(const std::string &path) {
    std::vector<std::vector<std::uint8_t>> out;
    qgdstruct r;
    captured([&] {
        if (!qgdOpenFile(path.c_str(), &r)) return;
        for (int t = 0; t < r.NumTimes; ++t)
            for (int v = 0; v < r.NumVars; ++v) {
                std::vector<float> a(static_cast<std::size_t>(r.Nl[v])), b(a.size());
                std::vector<std::uint8_t> codes(
                    static_cast<std::size_t>(r.Nr * r.Nc * r.Nl[v] * r.CompressMode));
                if (!qgdReadCompressedGrid(&r, t, v, a.data(), b.data(), codes.data())) return;
                std::vector<std::uint8_t> g(reinterpret_cast<std::uint8_t *>(a.data()),
                                            reinterpret_cast<std::uint8_t *>(a.data() + a.size()));
                g.insert(g.end(), reinterpret_cast<std::uint8_t *>(b.data()),
                         reinterpret_cast<std::uint8_t *>(b.data() + b.size()));
                g.insert(g.end(), codes.begin(), codes.end());
                out.push_back(std::move(g));
            }
        qgdCloseFile(&r);
    });
    return out;
}

}  // namespace cli_test
