// Crash points: a write is ended by SIGKILL at each of its calls that change
// a file in turn, before the call and after half of it, by a preloaded shim.
// After every crash the file is in its previous state or in the new one:
// never a header that opens with values no complete write gave it, and
// every grid acknowledged by a returned qgdSyncFile (or there before the
// write began) reads back exactly. Where a header is too large to be copied
// into the reserved space, a crash in its rewrite may instead leave a file
// that no reader opens until qgdRepairFile mends it to the same standard.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "capture_stdout.h"
#include "child_process.h"
#include "crash_scenarios.h"
#include "file_io.h"
#include "qgd.h"
#include "temp_dir.h"

namespace {

using atmora_test::ProgramRun;
using atmora_test::read_file;
using atmora_test::TempDir;
using atmora_test::write_file;

// More calls than any of these writes makes: a sweep that gets here has
// lost its end.
constexpr long kMaxCalls = 400;

struct Crash {
    long at;
    bool half;
};

// Runs the program with the shim ending it as `crash` says, for files in dir.
ProgramRun run_crashing(const Crash &crash, const std::string &dir, const std::string &program,
                        const std::vector<std::string> &args) {
    setenv("LD_PRELOAD", CRASH_SHIM, 1);
    setenv("ATMORA_CRASH_DIR", dir.c_str(), 1);
    setenv("ATMORA_CRASH_AT", std::to_string(crash.at).c_str(), 1);
    setenv("ATMORA_CRASH_HALF", crash.half ? "1" : "0", 1);
    ProgramRun r = atmora_test::run_program(program, args);
    for (const char *name :
         {"LD_PRELOAD", "ATMORA_CRASH_DIR", "ATMORA_CRASH_AT", "ATMORA_CRASH_HALF"})
        unsetenv(name);
    return r;
}

// Ends `run` at every call in turn, each in a fresh folder, and has `judge`
// look at what was left (`finished`: the run got past its last call and
// succeeded, which also ends the sweep).
void sweep(const std::function<ProgramRun(const Crash &, const TempDir &)> &run,
           const std::function<void(const TempDir &, const ProgramRun &, bool finished)> &judge) {
    for (long n = 1;; ++n) {
        ASSERT_LE(n, kMaxCalls) << "the write never ended by itself";
        bool finished = false;
        for (bool half : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "ended at call " << n << (half ? ", halfway" : ", before it"));
            TempDir dir;
            const ProgramRun r = run(Crash{n, half}, dir);
            // A program may also end by itself with an error, when the
            // crash ended a child of its (the tool reads and writes netCDF
            // in one): that is judged as a crash too.
            finished = r.status == 0;
            if (!finished) {
                EXPECT_TRUE(r.status == 128 + SIGKILL || r.status == 1)
                    << r.status << r.out << r.err;
            }
            judge(dir, r, finished);
            if (testing::Test::HasFailure()) return;
        }
        if (finished) {
            // A write the shim never saw would pass without a single crash.
            EXPECT_GT(n, 1) << "no call changed a file in the folder";
            return;
        }
    }
}

// ---- The library's writes ---------------------------------------------------

// Everything the header says, compared field by field.
bool same_header(const qgdstruct &a, const qgdstruct &b) {
    if (a.NumTimes != b.NumTimes || a.NumVars != b.NumVars || a.Nr != b.Nr || a.Nc != b.Nc ||
        a.CompressMode != b.CompressMode || a.VerticalSystem != b.VerticalSystem ||
        a.Projection != b.Projection || a.GridAreaStart != b.GridAreaStart)
        return false;
    for (int i = 0; i < a.NumVars; ++i)
        if (a.Nl[i] != b.Nl[i] || a.LowLev[i] != b.LowLev[i] ||
            std::strcmp(a.VarName[i], b.VarName[i]) != 0 ||
            std::strcmp(a.Units[i], b.Units[i]) != 0 ||
            std::memcmp(&a.MinVal[i], &b.MinVal[i], 4) != 0 ||
            std::memcmp(&a.MaxVal[i], &b.MaxVal[i], 4) != 0)
            return false;
    for (int t = 0; t < a.NumTimes; ++t)
        if (a.TimeStamp[t] != b.TimeStamp[t] || a.DateStamp[t] != b.DateStamp[t]) return false;
    return std::memcmp(a.VertArgs, b.VertArgs, sizeof a.VertArgs) == 0 &&
           std::memcmp(a.ProjArgs, b.ProjArgs, sizeof a.ProjArgs) == 0;
}

// A file as a reader finds it: its header, and every grid's values (empty
// where the grid cannot be read).
struct Opened {
    bool ok = false;
    qgdstruct header;
    std::vector<std::vector<float>> grids;  // time-major
};

Opened open_file(const std::string &path) {
    Opened o;
    qgdstruct *v = nullptr;
    // A crash between the switching writes leaves the skip tag's one line.
    atmora_test::captured([&] { v = qgdOpenFile(path.c_str(), &o.header); });
    if (v == nullptr) return o;
    o.ok = true;
    for (int t = 0; t < o.header.NumTimes; ++t)
        for (int var = 0; var < o.header.NumVars; ++var) {
            std::vector<float> g(
                static_cast<std::size_t>(o.header.Nr * o.header.Nc * o.header.Nl[var]));
            int read = 0;
            atmora_test::captured([&] { read = qgdReadGrid(&o.header, t, var, g.data()); });
            if (read != 1) g.clear();
            o.grids.push_back(g);
        }
    atmora_test::captured([&] { qgdCloseFile(&o.header); });
    return o;
}

int count_syncs(const std::string &out) {
    int n = 0;
    for (std::size_t at = out.find("synced "); at != std::string::npos;
         at = out.find("synced ", at + 1))
        ++n;
    return n;
}

struct LibraryWrite {
    const char *name;
    const char *what;
    bool from_created;  // starts from the file a create left
    bool widened;       // ... and a widening
};

void PrintTo(const LibraryWrite &w, std::ostream *os) {
    *os << w.name;
}

class CrashPoints : public ::testing::TestWithParam<LibraryWrite> {};

// The grids that must read exactly after `syncs` acknowledged syncs, and
// which file holds their values: the new one (true) or the old one.
std::vector<std::pair<int, bool>> required_grids(const std::string &what, int syncs, int steps,
                                                 int first_appended) {
    std::vector<std::pair<int, bool>> out;  // (time * kVars + var, new)
    for (int t = 0; t < steps; ++t)
        for (int var = 0; var < crash::kVars; ++var) {
            const int k = t * crash::kVars + var;
            if (what == "create") {
                if (t < syncs) out.push_back({k, true});
            } else if (what == "append") {
                if (t < first_appended)
                    out.push_back({k, false});
                else if (t - first_appended < syncs)
                    out.push_back({k, true});
            } else {
                int rewrite = -1;
                for (int i = 0; i < 2; ++i)
                    if (crash::kRewrites[i].t == t && crash::kRewrites[i].var == var) rewrite = i;
                if (rewrite < 0)
                    out.push_back({k, false});
                else if (rewrite < syncs)
                    out.push_back({k, true});
            }
        }
    return out;
}

TEST_P(CrashPoints, EveryCrashLeavesTheOldStateOrTheNew) {
    const std::string what = GetParam().what;
    TempDir ref;
    // The file the write starts from, and every header a clean run leaves.
    const std::string start = ref.path("start.qgd");
    if (GetParam().from_created) {
        ASSERT_EQ(atmora_test::run_program(CRASH_WRITER, {"create", start}).status, 0);
    }
    if (GetParam().widened) {
        ASSERT_EQ(atmora_test::run_program(CRASH_WRITER, {"widen", start}).status, 0);
    }
    const int first_appended = GetParam().widened ? crash::kWidenedSteps : crash::kCreatedSteps;
    const std::string clean = ref.path("clean.qgd");
    const std::string snaps = ref.path("snapshots");
    ASSERT_EQ(mkdir(snaps.c_str(), 0755), 0);
    if (GetParam().from_created) write_file(clean, read_file(start));
    ASSERT_EQ(atmora_test::run_program(CRASH_WRITER, {what, clean, snaps}).status, 0);
    std::vector<Opened> states;  // states[k]: after k acknowledged syncs
    if (GetParam().from_created) states.push_back(open_file(start));
    for (int k = 1;; ++k) {
        struct stat st;
        const std::string s = snaps + "/" + std::to_string(k);
        if (stat(s.c_str(), &st) != 0) break;
        states.push_back(open_file(s));
    }
    for (const Opened &o : states) ASSERT_TRUE(o.ok);
    const Opened old_file = GetParam().from_created ? states.front() : Opened{};
    const Opened &new_file = states.back();
    int refused = 0;  // crashes that left a file no reader opens
    int dropped = 0;  // ... and a whole header with its rescue copy still behind

    sweep(
        [&](const Crash &c, const TempDir &dir) {
            const std::string path = dir.path("f.qgd");
            if (GetParam().from_created) write_file(path, read_file(start));
            return run_crashing(c, dir.root(), CRASH_WRITER, {what, path});
        },
        [&](const TempDir &dir, const ProgramRun &r, bool finished) {
            const int syncs = count_syncs(r.out);
            const std::string path = dir.path("f.qgd");
            // The header of a complete write no older than the last acknowledged one,
            // and every grid acknowledged or there before.
            auto judge_opened = [&](const Opened &o, const char *when) {
                SCOPED_TRACE(when);
                bool known = false;
                for (std::size_t k = static_cast<std::size_t>(syncs); k < states.size(); ++k)
                    known = known || same_header(o.header, states[k].header);
                EXPECT_TRUE(known) << "a header no complete write left, after " << syncs
                                   << " syncs";
                if (finished) {
                    EXPECT_TRUE(same_header(o.header, new_file.header));
                }
                const int steps =
                    finished ? first_appended + (what == "append" ? crash::kAppendedSteps : 0)
                             : o.header.NumTimes;
                for (const auto &[k, fresh] :
                     required_grids(what, finished ? 99 : syncs, steps, first_appended)) {
                    ASSERT_LT(static_cast<std::size_t>(k), o.grids.size());
                    EXPECT_EQ(o.grids[static_cast<std::size_t>(k)],
                              (fresh ? new_file : old_file).grids[static_cast<std::size_t>(k)])
                        << "grid " << k / crash::kVars << "," << k % crash::kVars;
                }
            };
            const Opened o = open_file(path);
            if (o.ok) {
                judge_opened(o, "as the crash left it");
            } else {
                // Only a create that nothing acknowledged yet may leave no file to open,
                // and a rewrite in one go of a header too large to be copied.
                EXPECT_TRUE(((what == "create" && syncs == 0) || GetParam().widened) && !finished)
                    << syncs << " syncs";
                if (GetParam().widened) ++refused;
            }
            if (!GetParam().widened || testing::Test::HasFailure()) return;
            // A repair mends every such file, and the tool's repair does as the library's.
            const std::string by_tool = dir.path("tool.qgd");
            write_file(by_tool, read_file(path));
            const std::size_t size_before = read_file(path).size();
            int repaired = -1, ok = 0;
            atmora_test::captured([&] { ok = qgdRepairFile(path.c_str(), &repaired); });
            ASSERT_EQ(ok, 1) << "a repair failed";
            if (!o.ok) {
                EXPECT_EQ(repaired, 1);
            }
            const Opened mended = open_file(path);
            ASSERT_TRUE(mended.ok) << "the repair left a file that does not open";
            judge_opened(mended, "after a repair");
            // What it mends, it mends by putting the rescue copy back or by
            // removing one that a whole rewrite left behind.
            if (repaired == 1) {
                EXPECT_LT(read_file(path).size(), size_before);
                if (o.ok) ++dropped;
            }
#ifdef ATMORA_TOOL
            if (!o.ok) {
                const ProgramRun r = atmora_test::run_program(ATMORA_TOOL, {"repair", by_tool});
                EXPECT_EQ(r.status, 0) << r.out << r.err;
                EXPECT_EQ(r.out, by_tool + ": repaired\n");
                EXPECT_TRUE(read_file(by_tool) == read_file(path)) << "the tool repaired otherwise";
            }
#endif
        });
    // The large header's sweep must have ended inside a rewrite in one go.
    if (GetParam().widened) {
        EXPECT_GT(refused, 0);
        EXPECT_GT(dropped, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Writes, CrashPoints,
                         ::testing::Values(LibraryWrite{"create", "create", false, false},
                                           LibraryWrite{"append", "append", true, false},
                                           LibraryWrite{"append_to_large_header", "append",
                                                        true, true},
                                           LibraryWrite{"update", "update", true, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Writers that replace OUT ------------------------------------------------

// A program that writes OUT over an earlier file: after any crash OUT is the
// earlier file or the complete new one, as `same` judges two files alike.
struct Replacing {
    const char *what;
    std::function<bool(std::string *why)> available;
    // The program and its arguments, writing from the grid file `in` to `out`.
    std::function<std::vector<std::string>(const std::string &in, const std::string &out)> command;
    const char *out_name;
    std::function<bool(const std::string &a, const std::string &b)> same;
};

bool same_bytes(const std::string &a, const std::string &b) {
    return read_file(a) == read_file(b);
}

// netCDF files of one content differ in their history line and file name.
std::string netcdf_text(const std::string &path) {
    const ProgramRun r = atmora_test::run_program("ncdump", {path});
    std::string kept;
    std::size_t from = r.out.find('\n');
    while (from != std::string::npos && from + 1 < r.out.size()) {
        const std::size_t to = r.out.find('\n', from + 1);
        const std::string line = r.out.substr(from + 1, to - from);
        if (line.find(":history = ") == std::string::npos) kept += line;
        from = to;
    }
    return r.status == 0 ? kept : std::string();
}

bool same_netcdf(const std::string &a, const std::string &b) {
    if (same_bytes(a, b)) return true;
    const std::string ta = netcdf_text(a);
    return !ta.empty() && ta == netcdf_text(b);
}

bool program_exists(const char *program) {
    return atmora_test::run_program("sh", {"-c", std::string("command -v ") + program}).status == 0;
}

const char kPythonWriter[] = R"(
import sys
import numpy as np
import atmora
# The earlier OUT is written from "other", with other values.
scale = 3.0 if "other" in sys.argv[1] else 1.0
grids = (np.arange(2 * 3 * 4 * 5, dtype=np.float32).reshape(2, 3, 4, 5) % 17) * scale
atmora.write(sys.argv[2], {"T": grids}, np.array(["2030-06-01T00", "2030-06-01T06"], "datetime64[s]"),
             projection=atmora.latlon_grid(41.0, 0.0, 1.0, 1.0), bytes=2)
)";

std::vector<Replacing> replacing_writers() {
    std::vector<Replacing> out;
#ifdef ATMORA_TOOL
    out.push_back({"convert_to_grid_file", [](std::string *) { return true; },
                   [](const std::string &in, const std::string &o) {
                       return std::vector<std::string>{ATMORA_TOOL, "convert", in,
                                                       o,           "--bytes", "1"};
                   },
                   "out.qgd", same_bytes});
#ifdef ATMORA_WITH_NETCDF
    out.push_back({"convert_to_netcdf",
                   [](std::string *why) {
                       *why = "ncdump (netcdf-bin) is not installed";
                       return program_exists("ncdump");
                   },
                   [](const std::string &in, const std::string &o) {
                       return std::vector<std::string>{ATMORA_TOOL, "convert", in, o};
                   },
                   "out.nc", same_netcdf});
#endif
#endif
    out.push_back(
        {"python_writer",
         [](std::string *why) {
             *why = "the Python package or numpy is missing";
             struct stat st;
             return stat(ATMORA_PYTHON_SITE "/atmora/__init__.py", &st) == 0 &&
                    atmora_test::run_program("/usr/bin/python3", {"-c", "import numpy"}).status ==
                        0;
         },
         [](const std::string &in, const std::string &o) {
             return std::vector<std::string>{"/usr/bin/python3", "-c", kPythonWriter, in, o};
         },
         "out.qgd", same_bytes});
    return out;
}

void PrintTo(const Replacing &w, std::ostream *os) {
    *os << w.what;
}

class CrashPointsReplacing : public ::testing::TestWithParam<Replacing> {};

TEST_P(CrashPointsReplacing, OutIsTheEarlierFileOrTheNewOne) {
    const Replacing &w = GetParam();
    std::string why;
    if (!w.available(&why)) GTEST_SKIP() << "skipped: " << why;
    setenv("PYTHONPATH", ATMORA_PYTHON_SITE, 1);
    setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
    TempDir ref;
    // IN, the earlier OUT (written from another file by the same program) and the new OUT.
    const std::string in = ref.path("in.qgd"), other = ref.path("other.qgd");
    ASSERT_EQ(atmora_test::run_program(CRASH_WRITER, {"create", in}).status, 0);
    write_file(other, read_file(in));
    ASSERT_EQ(atmora_test::run_program(CRASH_WRITER, {"append", other}).status, 0);
    const std::string earlier = ref.path(std::string("1") + w.out_name);
    const std::string fresh = ref.path(w.out_name);
    const std::vector<std::string> make_earlier = w.command(other, earlier);
    ASSERT_EQ(
        atmora_test::run_program(make_earlier[0], {make_earlier.begin() + 1, make_earlier.end()})
            .status,
        0);
    const std::vector<std::string> make_fresh = w.command(in, fresh);
    const ProgramRun clean =
        atmora_test::run_program(make_fresh[0], {make_fresh.begin() + 1, make_fresh.end()});
    ASSERT_EQ(clean.status, 0) << clean.out << clean.err;
    ASSERT_FALSE(w.same(earlier, fresh)) << "the earlier OUT must differ from the new one";

    sweep(
        [&](const Crash &c, const TempDir &dir) {
            const std::string out = dir.path(w.out_name);
            write_file(out, read_file(earlier));
            const std::vector<std::string> cmd = w.command(in, out);
            return run_crashing(c, dir.root(), cmd[0], {cmd.begin() + 1, cmd.end()});
        },
        [&](const TempDir &dir, const ProgramRun &, bool finished) {
            const std::string out = dir.path(w.out_name);
            if (finished) {
                EXPECT_TRUE(w.same(out, fresh)) << "the finished OUT";
            } else {
                EXPECT_TRUE(w.same(out, earlier) || w.same(out, fresh)) << "OUT is neither file";
            }
        });
    unsetenv("PYTHONPATH");
    unsetenv("PYTHONDONTWRITEBYTECODE");
}

INSTANTIATE_TEST_SUITE_P(Writers, CrashPointsReplacing, ::testing::ValuesIn(replacing_writers()),
                         [](const auto &info) { return std::string(info.param.what); });

}  // namespace
