// Runs the atmora tool as a separate process and writes the files it is run
// on: tagged files through the library's writer in each compression mode,
// byte-built tagged and legacy files, and broken ones.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "capture_stdout.h"
#include "child_process.h"
#include "file_io.h"
#include "fixtures.h"
#include "qgd.h"
#include "temp_dir.h"

namespace cli_test {

using namespace atmora_test;

using ToolRun = ProgramRun;

inline pid_t spawn_tool(const std::vector<std::string> &args, int out, int err) {
    return spawn_program(ATMORA_TOOL, args, out, err);
}

inline ToolRun atmora(const std::vector<std::string> &args) {
    return run_program(ATMORA_TOOL, args);
}

inline std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// The names in a directory, sorted.
inline std::vector<std::string> files_in(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Size of the file at `path`, or -1.
inline long long file_size(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

inline std::string printed(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string printed(const char *fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// ---- What the library itself makes of a file (the oracle for the tool) ------

struct Opened {
    qgdstruct rec;
    bool ok = false;
    std::vector<std::vector<std::vector<float>>> grids;  // [time][var]
};

inline Opened open_and_read(const std::string &path) {
    Opened o;
    captured([&] {
        o.ok = qgdOpenFile(path.c_str(), &o.rec) != nullptr;
        if (!o.ok) return;
        o.grids.resize(static_cast<std::size_t>(o.rec.NumTimes));
        for (int t = 0; t < o.rec.NumTimes; ++t)
            for (int v = 0; v < o.rec.NumVars; ++v) {
                std::vector<float> g(static_cast<std::size_t>(o.rec.Nr * o.rec.Nc * o.rec.Nl[v]));
                if (!qgdReadGrid(&o.rec, t, v, g.data())) g.clear();
                o.grids[static_cast<std::size_t>(t)].push_back(g);
            }
        qgdCloseFile(&o.rec);
    });
    return o;
}

// "2024-01-02 06:00" worked out with the standard calendar.
inline std::string iso_of(int yyddd, int hhmmss) {
    using namespace std::chrono;
    const int yy = yyddd / 1000;
    const year_month_day d{sys_days{year{yy >= 50 ? 1900 + yy : 2000 + yy} / January / 1} +
                           days{yyddd % 1000 - 1}};
    std::string s = printed("%04d-%02u-%02u %02d:%02d", static_cast<int>(d.year()),
                            static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()),
                            hhmmss / 10000, hhmmss / 100 % 100);
    if (hhmmss % 100) s += printed(":%02d", hhmmss % 100);
    return s;
}

// "2024-01-02T06:00:00", the form of the CSV and stats tables.
inline std::string iso_instant_of(int yyddd, int hhmmss) {
    const std::string s = iso_of(yyddd, hhmmss);
    return s.substr(0, 10) + "T" + s.substr(11, 5) + printed(":%02d", hhmmss % 100);
}

// The dates line that `atmora info` adds to the library's listing.
inline std::string dates_line(const std::string &path) {
    qgdstruct r;
    captured([&] { qgdOpenFile(path.c_str(), &r); });
    captured([&] { qgdCloseFile(&r); });
    std::string s = "Dates:";
    for (int t = 0; t < r.NumTimes; ++t)
        s += printed("%s%d ", t ? ", " : " ", t + 1) + iso_of(r.DateStamp[t], r.TimeStamp[t]);
    return s + "\n";
}

inline std::string listing_of(const std::string &path) {
    qgdstruct r;
    std::string text;
    captured([&] { qgdOpenFile(path.c_str(), &r); });
    text = captured([&] { qgdPrintStruct(&r); });
    captured([&] { qgdCloseFile(&r); });
    return text;
}

// ---- The files ---------------------------------------------------------------

constexpr int kTimes = 3, kVars = 2, kRows = 4, kCols = 5, kLevels = 2;

struct GoodFile {
    std::string name;         // file name in the fixture directory
    std::string format;       // as the tool names it
    std::int64_t offset = 0;  // expected start of the grid area
    std::int64_t bytes = 0;   // expected size of the grid area
    int mode = 1;             // bytes per stored point
    bool writer = false;      // written through the library's writer
};

// Values written through the library: smooth, of both signs, one missing point.
inline std::vector<float> written_grid(const qgdstruct &r, int t, int v) {
    const int n = r.Nr * r.Nc * r.Nl[v];
    std::vector<float> g(static_cast<std::size_t>(n));
    for (int p = 0; p < n; ++p)
        g[static_cast<std::size_t>(p)] =
            p == 3 ? 1.0e35f
                   : static_cast<float>(100.0 * v + 10.0 * t + 7.5 * std::sin(0.7 * p) - 2.0 * p);
    return g;
}

inline qgdstruct writer_record(int mode) {
    qgdstruct r = small_record(kTimes, kVars, kRows, kCols, kLevels, mode);
    r.Nl[1] = 3;
    return r;
}

class Files {
public:
    static Files &get() {
        static Files files;
        return files;
    }
    std::string path(const std::string &name) const { return dir_.path(name); }
    const std::vector<GoodFile> &good() const { return good_; }
    std::string dir() const { return dir_.root(); }

private:
    Files() {
        for (int mode : {1, 2, 4}) write_with_library(mode);
        for (int mode : {1, 2, 4}) {
            const qgdstruct r = small_record(kTimes, kVars, kRows, kCols, kLevels, mode);
            const std::string name = printed("built%d.qgd", mode);
            write_file(path(name), tagged_file(r));
            good_.push_back({name, "qgd 4.3", tagged_header_size(kVars, kTimes) + 10000,
                             tagged_area(r), mode, false});
        }
        for (std::uint32_t word : {0x80808080u, 0x80808081u, 0x80808082u, 0x80808083u})
            write_legacy(word);
        write_broken();
    }

    static std::int64_t tagged_area(const qgdstruct &r) {
        std::int64_t step = 0;
        for (int v = 0; v < r.NumVars; ++v)
            step += 8 * r.Nl[v] + static_cast<std::int64_t>(r.Nr) * r.Nc * r.Nl[v] * r.CompressMode;
        return step * r.NumTimes;
    }

    void write_with_library(int mode) {
        qgdstruct r = writer_record(mode);
        const std::string name = printed("writer%d.qgd", mode);
        const std::string p = path(name);
        captured([&] {
            ASSERT_EQ(qgdCreateFile(p.c_str(), &r), 1);
            for (int t = 0; t < kTimes; ++t)
                for (int v = 0; v < kVars; ++v)
                    ASSERT_EQ(qgdWriteGrid(&r, t, v, written_grid(r, t, v).data()), 1);
            ASSERT_EQ(qgdCloseFile(&r), 1);
        });
        good_.push_back({name, "qgd 4.3", tagged_header_size(kVars, kTimes) + 10000, tagged_area(r),
                         mode, true});
    }

    void write_legacy(std::uint32_t word) {
        const LegacyFile f = legacy_sample(word, kTimes, kVars, kRows, kCols, kLevels);
        const std::string name = printed("legacy%X.cg", word & 0xff);
        write_file(path(name), legacy_bytes(f));
        const std::int64_t p = legacy_padded(f);
        std::int64_t offset, grid;
        if (f.fixed_tables()) {
            offset = 48 + 8 * f.table_times() + 4 * f.table_vars();
            grid = p + 8;
        } else {
            offset = 36 + 4 * kLevels + 16 * kVars + 16 * f.g;
            grid = 8 * kLevels + p + (word == 0x80808083u ? 8 : 0);
        }
        good_.push_back(
            {name, printed("cgrid 0x%08X", word), offset, grid * kVars * kTimes, 1, false});
    }

    void write_broken() {
        // Only the magic tag: the header ends where the first tag should be.
        write_file(path("corrupt.qgd"), TagBuilder().magic().bytes());
        write_file(path("text.txt"), {'h', 'e', 'l', 'l', 'o', ' ', 'g', 'r', 'i', 'd', '\n'});
        // The writer's mode-2 file without the last 7 bytes of its last grid.
        std::vector<std::uint8_t> b = read_file(path("writer2.qgd"));
        b.erase(b.end() - 7, b.end());  // resize() trips a false gcc 12 overflow warning
        write_file(path("truncated.qgd"), b);
        // A zero column increment: the header reads, but is invalid.
        qgdstruct bad = small_record(kTimes, kVars, kRows, kCols, kLevels, 2);
        bad.ProjArgs[3] = 0.0f;
        write_file(path("invalid.qgd"), tagged_file(bad));
        // An undefined tag after the magic tag: the reader reports and skips it.
        const qgdstruct r = small_record(kTimes, kVars, kRows, kCols, kLevels, 2);
        std::vector<std::uint8_t> file = tagged_file(r);
        const std::vector<std::uint8_t> extra =
            TagBuilder().raw_tag(4000, 12, ByteBuilder().zeros(12)).bytes();
        file.insert(file.begin() + 8, extra.begin(), extra.end());
        write_file(path("noisy.qgd"), file);
    }

    TempDir dir_;
    std::vector<GoodFile> good_;
};

// The fields of one CSV record (quoted fields as RFC 4180 has them).
inline std::vector<std::string> csv_fields(const std::string &line) {
    std::vector<std::string> f(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            f.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            f.emplace_back();
        } else {
            f.back() += c;
        }
    }
    return f;
}

// The rows of `atmora dump --format csv`, read by their header's column names;
// the variable's number is found from its name in `rec`.
struct CsvPoint {
    int t, v, level, row, col;
    std::string name, value;
    std::map<std::string, std::string> cells;  // every column by name
};

inline std::vector<CsvPoint> parse_csv(const std::string &text, const qgdstruct &rec) {
    std::vector<CsvPoint> points;
    std::vector<std::string> rows = lines(text);
    if (rows.empty()) return points;
    const std::vector<std::string> header = csv_fields(rows[0]);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const std::vector<std::string> f = csv_fields(rows[i]);
        if (f.size() != header.size()) {
            ADD_FAILURE() << "bad CSV row: " << rows[i];
            continue;
        }
        CsvPoint p{};
        for (std::size_t k = 0; k < f.size(); ++k) p.cells[header[k]] = f[k];
        p.t = std::atoi(p.cells["step"].c_str());
        p.level = std::atoi(p.cells["level"].c_str());
        p.row = std::atoi(p.cells["row"].c_str());
        p.col = std::atoi(p.cells["column"].c_str());
        p.name = p.cells["variable"];
        p.value = p.cells["value"];
        p.v = 0;
        for (int v = 0; v < rec.NumVars; ++v) {
            std::string n(rec.VarName[v], strnlen(rec.VarName[v], sizeof rec.VarName[v]));
            while (!n.empty() && n.back() == ' ') n.pop_back();
            if (n == p.name) p.v = v + 1;
        }
        points.push_back(p);
    }
    return points;
}

// A printed value stands for `want` when it reads back as the same float, or
// says MISSING for a missing one.
inline ::testing::AssertionResult same_value(const std::string &text, float want,
                                             const std::string &missing = "MISSING") {
    if (want >= MISSING) {
        if (text == missing) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "missing value printed as " << text;
    }
    char *end = nullptr;
    const float got = std::strtof(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0')
        return ::testing::AssertionFailure() << "not a number: '" << text << "'";
    if (float_bits(got) != float_bits(want))
        return ::testing::AssertionFailure() << text << " is not " << want;
    return ::testing::AssertionSuccess();
}

}  // namespace cli_test
