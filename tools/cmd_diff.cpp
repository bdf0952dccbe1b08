// atmora diff: compare two files' descriptions and every grid.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"

namespace atmora_cli {

namespace {

// Compares the first file with each of the others and reports where they differ in meaning rather
// than in storage. For each pair, diff_pair opens both files, collects the differing description
// fields as text, then reads matching grids side by side and tallies the differences per variable.
// Levels turns a file's levels into comparable text, which decides both what the description
// reports and which grids are read. A pair agrees when no description line was produced and no
// grid has a point beyond the tolerance; run_diff keeps the worst status of the pairs.
struct DiffOptions {
    std::vector<std::string> files;
    double tolerance = 0, relative = 0;
} g_opt;

// "tolerance 0.01" or "tolerance 0, relative 1e-06".
std::string tolerance_text(const DiffOptions &opt) {
    return opt.relative > 0 ? format("tolerance %g, relative %g", opt.tolerance, opt.relative)
                            : format("tolerance %g", opt.tolerance);
}

// The levels of a file as its vertical coordinate gives them, when the CF
// description can; a level is then known by its pressure or height, not by
// where it is stored.
struct Levels {
    bool located = false;
    Coordinates c;
    // A failure here is not an error: located stays false and of() falls back to level numbers.
    explicit Levels(const qgdstruct &r) { located = compute_coordinates(r, c); }
    // "1000, 850 hPa"; by number without a description.
    std::string of(const qgdstruct &r, int v) const {
        // Numbers count from 1 and include the offset LowLev: an offset of 2 with 3 levels reads
        // "3 to 5". The record passed in must be the one this object was built from.
        if (!located)
            return format("%d to %d", r.LowLev[v] + 1, r.LowLev[v] + r.Nl[v]);
        std::string out;
        // Nine significant digits decide whether levels are equal, since the callers compare these
        // texts and not the numbers.
        for (double x : c.levels[static_cast<std::size_t>(v)])
            out += (out.empty() ? "" : ", ") + format("%.9g", x);
        return out + (c.level_units.empty() ? "" : " " + c.level_units);
    }
    std::string kind() const { return c.level_name; }
};

// The fields that say what the values mean; the bytes per point, the header's
// value ranges and where the levels are stored only say how they are kept.
std::vector<std::string> description_differences(const qgdstruct &a, const qgdstruct &b,
                                                 const Levels &la, const Levels &lb) {
    std::vector<std::string> d;
    // Equal texts leave no line, so an empty list at the end means that the descriptions match.
    auto field = [&d](const std::string &name, const std::string &x, const std::string &y) {
        if (x != y) d.push_back(name + ": " + x + " | " + y);
    };
    field("rows", std::to_string(a.Nr), std::to_string(b.Nr));
    field("columns", std::to_string(a.Nc), std::to_string(b.Nc));
    field("steps", std::to_string(a.NumTimes), std::to_string(b.NumTimes));
    field("variables", std::to_string(a.NumVars), std::to_string(b.NumVars));
    // Variables are paired by position, so the same variables in another order show up as name
    // differences. A surplus in one file appears only through the count above.
    for (int v = 0; v < a.NumVars && v < b.NumVars; ++v) {
        const std::string at = format("variable %d ", v + 1);
        field(at + "name", var_name(a, v), var_name(b, v));
        field(at + "units", var_units(a, v), var_units(b, v));
        field(at + "levels", la.of(a, v), lb.of(b, v));
    }
    // Steps are compared as the instants they name: two codes for one day agree.
    for (int t = 0; t < a.NumTimes && t < b.NumTimes; ++t)
        field(format("step %d date", t + 1), step_when(a, t), step_when(b, t));
    // Levels known by their values need no comparison of how they are stored.
    const bool by_value = la.located && lb.located;
    if (by_value) field("vertical coordinate", la.kind(), lb.kind());
    // rfind with start 0 is a prefix test. It drops the lines about the vertical when the level
    // values themselves were compared.
    for (const std::string &line : coordinate_differences(a, b))
        if (!by_value || line.rfind("vertical ", 0) != 0) d.push_back(line);
    return d;
}

struct VarDifference {
    double largest = 0;
    // t stays -1 until two present values differ, which marks the location as unset.
    int t = -1, l = 0, row = 0, col = 0;
    // beyond already includes the points of missing_one, so the two must not be added.
    long long beyond = 0, missing_one = 0, grids_beyond = 0;
};

struct Pair {
    std::string a, b;
};

// Returns kFailed both for a difference and for a file that cannot be read. The note on bytes per
// point does not affect the result, nor does a largest difference within the tolerance.
int diff_pair(const DiffOptions &opt, const Pair &pair) {
    const Pair &names = pair;
    GridFile fa, fb;
    if (!open_and_forward(names.a, fa) || !open_and_forward(names.b, fb)) return kFailed;
    const qgdstruct &a = *fa.rec, &b = *fb.rec;
    for (const GridFile *f : {&fa, &fb})
        if (!grids_readable(f->path, *f->rec)) return kFailed;
    FILE *out = data();
    const Levels la(a), lb(b);
    const std::vector<std::string> described = description_differences(a, b, la, lb);
    for (const std::string &line : described) std::fprintf(out, "description: %s\n", line.c_str());
    if (a.CompressMode != b.CompressMode)
        std::fprintf(out, "note: stored in %d and %d bytes per point\n", a.CompressMode,
                     b.CompressMode);

    // Grids are compared where both files have them in the same shape.
    const int steps = std::min(a.NumTimes, b.NumTimes), vars = std::min(a.NumVars, b.NumVars);
    // With planes of different shape no grid is read; the "rows" or "columns" line in described
    // already makes the pair differ.
    const bool same_plane = a.Nr == b.Nr && a.Nc == b.Nc;
    std::vector<VarDifference> per(static_cast<std::size_t>(vars));
    std::vector<float> ga, gb;
    long long grids = 0, grids_beyond = 0;
    std::string first;
    const std::int64_t plane = static_cast<std::int64_t>(a.Nr) * a.Nc;
    for (int t = 0; t < steps && same_plane; ++t) {
        for (int v = 0; v < vars; ++v) {
            // Grids are compared level for level where both hold the same levels.
            if (a.Nl[v] != b.Nl[v] || la.of(a, v) != lb.of(b, v)) continue;
            // One count sizes both buffers, because the plane and the number of levels were found
            // equal above.
            const std::int64_t n = grid_points(a, v);
            ga.resize(static_cast<std::size_t>(n));
            gb.resize(static_cast<std::size_t>(n));
            int oka = 0, okb = 0, erra = 0, errb = 0;
            forward(names.a, capture([&] {
                        errno = 0;
                        oka = qgdReadGrid(fa.rec.get(), t, v, ga.data());
                        erra = errno;
                    }));
            forward(names.b, capture([&] {
                        errno = 0;
                        okb = qgdReadGrid(fb.rec.get(), t, v, gb.data());
                        errb = errno;
                    }));
            // When both reads fail, the first file is the one named, with its own errno. A failed
            // read ends the pair without the per-variable results.
            if (!oka || !okb) {
                error_line(read_failure(oka ? names.b : names.a, a, t, v, oka ? errb : erra));
                return kFailed;
            }
            ++grids;
            VarDifference &d = per[static_cast<std::size_t>(v)];
            long long beyond = 0;
            for (std::int64_t p = 0; p < n; ++p) {
                // The negated comparison also catches NaN, for which "<" is false, so NaN counts
                // as missing. Two missing values are equal; a value missing on one side is beyond
                // whatever the tolerance.
                const bool ma = !(ga[p] < MISSING), mb = !(gb[p] < MISSING);
                if (ma || mb) {
                    if (ma != mb) ++d.missing_one, ++beyond;
                    continue;
                }
                // Subtracting in double adds no float rounding. With tolerance 0 and relative
                // 1e-6, 1000 against 1000.0005 differs by about 0.0005, less than the allowed
                // 0.001, so the point counts as equal.
                const double diff = std::fabs(static_cast<double>(ga[p]) - gb[p]);
                // Equal within the absolute or the relative tolerance.
                if (diff > opt.tolerance &&
                    diff > opt.relative * std::fmax(std::fabs(ga[p]), std::fabs(gb[p])))
                    ++beyond;
                // Tracked even for differences within the tolerance. The strict comparison keeps
                // the earliest place among equal maxima.
                if (diff > d.largest) {
                    d.largest = diff;
                    d.t = t;
                    // Undoes the storage order of level, row, column: with 17 rows of 25 points, p
                    // = 478 gives level 478 / 425 = 1, row 53 / 25 = 2 and column 478 % 25 = 3.
                    d.l = static_cast<int>(p / plane);
                    d.row = static_cast<int>(p % plane / a.Nc);
                    d.col = static_cast<int>(p % a.Nc);
                }
            }
            d.beyond += beyond;
            if (beyond) {
                ++d.grids_beyond;
                // The increment comes after the test, so first names the earliest such grid in
                // order of step, then variable.
                if (grids_beyond++ == 0)
                    first = format("step %d variable %d %s", t + 1, v + 1, var_name(a, v).c_str());
            }
        }
    }
    double largest = 0;
    for (int v = 0; v < vars; ++v) {
        const VarDifference &d = per[static_cast<std::size_t>(v)];
        if (d.largest > largest) largest = d.largest;
        // A variable that differs only in missing points has a largest difference of 0 but a
        // nonzero beyond, so it is still printed, without a location.
        if (d.beyond == 0 && d.largest == 0) continue;
        std::fprintf(out, "variable %s: largest difference %g", var_name(a, v).c_str(), d.largest);
        if (d.t >= 0)
            std::fprintf(out, " (step %d, level %d, row %d, column %d)", d.t + 1,
                         a.LowLev[v] + d.l + 1, d.row + 1, d.col + 1);
        if (d.beyond)
            std::fprintf(out, "; %lld point%s in %lld grid%s beyond the tolerance", d.beyond,
                         d.beyond == 1 ? "" : "s", d.grids_beyond, d.grids_beyond == 1 ? "" : "s");
        else
            std::fprintf(out, "; within the tolerance");
        if (d.missing_one) std::fprintf(out, ", %lld missing in one file only", d.missing_one);
        std::fprintf(out, "\n");
    }
    // Differing descriptions alone are enough to fail, even when the compared grids are identical.
    const bool agree = described.empty() && grids_beyond == 0;
    if (agree) {
        std::fprintf(out, "%s and %s agree: %lld grids, largest difference %g (%s)\n",
                     names.a.c_str(), names.b.c_str(), grids, largest, tolerance_text(opt).c_str());
        return kOk;
    }
    std::string what;
    if (!described.empty())
        what = format("%zu description difference%s", described.size(),
                      described.size() == 1 ? "" : "s");
    if (grids_beyond)
        what += format("%s%lld of %lld grids beyond %s, first %s", what.empty() ? "" : "; ",
                       grids_beyond, grids, tolerance_text(opt).c_str(), first.c_str());
    std::fprintf(out, "%s and %s differ: %s\n", names.a.c_str(), names.b.c_str(), what.c_str());
    return kFailed;
}

// The first file against each of the others; 0 only when all agree.
int run_diff() {
    const DiffOptions &opt = g_opt;
    int status = kOk;
    for (std::size_t i = 1; i < opt.files.size(); ++i) {
        // diff_pair opens the first file anew for each pair. Taking the maximum keeps a later
        // agreement from hiding an earlier difference.
        status = std::max(status, diff_pair(opt, {opt.files[0], opt.files[i]}));
        if (output_failed()) return kFailed;
    }
    return status;
}

}  // namespace

Command diff_command() {
    Command c{"diff",
              "Compare two files (or the first with each of the others): their descriptions (grid, variables, levels, dates, vertical "
              "levels and projection; the bytes per point only as a note) and every grid both "
              "have in the same shape, point by point. Prints each difference of the "
              "descriptions, the largest difference of each variable that differs and where it "
              "lies, and a last line saying whether the files agree. Exits with 0 only when they "
              "agree within the tolerance, 1 when they differ or a file cannot be read.",
              {},
              run_diff};
    // The minimum of 2 gives run_diff at least one pair; with a single file its loop would not run
    // and it would return kOk.
    c.files("A B...", g_opt.files, 2,
            "Grid files: the first is compared with each of the others in turn")
        .number("--tolerance", g_opt.tolerance, 0,
                "Largest difference of two present values still counted as equal (default 0)")
        .number("--relative", g_opt.relative, 0,
                "Largest difference as a share of the larger magnitude of the two values still "
                "counted as equal, such as 1e-6 (default 0); a point within either tolerance "
                "is equal");
    return c;
}

}  // namespace atmora_cli
