// The netCDF exchange judged from outside: the atmora tool and the field's
// own programs (cdo, gdalinfo, ncdump, ncgen, pyproj) run as child processes
// on grid files the tests write.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "qgd.h"
#include "qgd_cf.h"
#include "temp_dir.h"

extern char **environ;

namespace nc_test {

using atmora_test::TempDir;

struct ProgramRun {
    int status = -1;
    std::string out, err;
};

inline std::string slurp(int fd) {
    std::string text;
    char buf[8192];
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return text;
}

inline int scratch() {
    char name[] = "/tmp/atmora-nc-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    unlink(name);
    return fd;
}

// Runs `args` (the program found on PATH unless given with a slash).
inline ProgramRun run(std::vector<std::string> args) {
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int out = scratch(), err = scratch();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out, 1);
    posix_spawn_file_actions_adddup2(&fa, err, 2);
    pid_t pid;
    ProgramRun r;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
        int ws = 0;
        waitpid(pid, &ws, 0);
        r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    }
    posix_spawn_file_actions_destroy(&fa);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

inline ProgramRun atmora(std::vector<std::string> args) {
    args.insert(args.begin(), ATMORA_TOOL);
    return run(std::move(args));
}

inline bool exists(const std::string &path) {
    return access(path.c_str(), F_OK) == 0;
}

inline bool have_program(const std::string &name) {
    return run({"sh", "-c", "command -v " + name}).status == 0;
}

// The field's tools are part of the test set-up; without one the test says so.
#define NEED_PROGRAM(name)                                                             \
    do {                                                                               \
        if (!nc_test::have_program(name)) GTEST_SKIP() << name << " is not installed"; \
    } while (0)

// A test value for point p of level plane k of grid (t, var).
inline float sample(int t, int var, int k, int p) {
    return 250.0f + 1.5f * static_cast<float>(t) + 10.0f * static_cast<float>(var) +
           4.0f * static_cast<float>(k) + 0.01f * static_cast<float>(p % 97) +
           0.3f * static_cast<float>(p / 97);
}

// A record of 3 steps on pressure levels: T on 3 levels and PS on one
// (another level range), names and units as the field writes them.
inline qgdstruct export_record(int projection, std::vector<float> args, int bytes = 2) {
    qgdstruct v;
    qgdInitStruct(&v);
    v.NumTimes = 3;
    v.NumVars = 2;
    v.Nr = 6;
    v.Nc = 7;
    v.CompressMode = bytes;
    v.Nl[0] = 3;
    v.Nl[1] = 1;
    std::strcpy(v.VarName[0], "T");
    std::strcpy(v.VarName[1], "PS");
    std::strcpy(v.Units[0], "K");
    std::strcpy(v.Units[1], "mb");
    for (int t = 0; t < 3; ++t) {
        v.DateStamp[t] = 95032 + t / 2;  // 1 and 2 February 1995
        v.TimeStamp[t] = t % 2 ? 183000 : 63000;
    }
    v.VerticalSystem = 3;
    const float hpa[] = {1000.0f, 850.0f, 500.0f};
    for (int k = 0; k < 3; ++k) v.VertArgs[k] = pressure_to_height(hpa[k]);
    v.Projection = projection;
    for (std::size_t i = 0; i < args.size(); ++i) v.ProjArgs[i] = args[i];
    return v;
}

// Writes the record with sample() values; point 5 of every grid is missing.
inline void write_grid_file(const std::string &path, qgdstruct v) {
    ASSERT_EQ(qgdCreateFile(path.c_str(), &v), 1);
    for (int t = 0; t < v.NumTimes; ++t)
        for (int var = 0; var < v.NumVars; ++var) {
            const int plane = v.Nr * v.Nc;
            std::vector<float> g(static_cast<std::size_t>(plane * v.Nl[var]));
            for (std::size_t i = 0; i < g.size(); ++i)
                g[i] = sample(t, var, static_cast<int>(i) / plane, static_cast<int>(i) % plane);
            g[5] = 1.0e35f;
            ASSERT_EQ(qgdWriteGrid(&v, t, var, g.data()), 1);
        }
    ASSERT_EQ(qgdCloseFile(&v), 1);
}

// Every grid of a grid file, time-major.
inline std::vector<std::vector<float>> read_grids(const std::string &path, qgdstruct &v) {
    std::vector<std::vector<float>> out;
    if (!qgdOpenFile(path.c_str(), &v)) return out;
    for (int t = 0; t < v.NumTimes; ++t)
        for (int var = 0; var < v.NumVars; ++var) {
            std::vector<float> g(static_cast<std::size_t>(v.Nr * v.Nc * v.Nl[var]));
            if (!qgdReadGrid(&v, t, var, g.data())) return {};
            out.push_back(std::move(g));
        }
    qgdCloseFile(&v);
    return out;
}

inline bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

inline std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A netCDF file made by ncgen from CDL text.
inline std::string ncgen(const TempDir &dir, const std::string &name, const std::string &cdl) {
    const std::string cdl_path = dir.path(name + ".cdl"), nc = dir.path(name + ".nc");
    std::ofstream(cdl_path) << cdl;
    const ProgramRun r = run({"ncgen", "-k", "nc4", "-o", nc, cdl_path});
    EXPECT_EQ(r.status, 0) << r.err;
    return nc;
}

}  // namespace nc_test
