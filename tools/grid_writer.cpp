// Writing a tagged file from grids of open files: the stored codes copied
// where the bytes per point stay the same, the file written under a
// temporary name, synced, read back grid by grid and only then renamed.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "grid_scan.h"

namespace atmora_cli {

const char kWrittenSafely[] =
    "OUT is written as convert writes it: under a temporary name beside it, read back, flushed to "
    "disk and only then renamed (a link as OUT is followed and stays a link).";
const char kFirstFileBytes[] =
    "OUT is in the bytes per point of the first file: the stored codes of files stored alike are "
    "copied, so their values stay identical.";

namespace {

// One grid as stored: per-level scales and the codes.
struct Stored {
    std::vector<float> ga = std::vector<float>(MAXLEVELS), gb = std::vector<float>(MAXLEVELS);
    std::vector<unsigned char> codes;
    std::uint64_t hash(int levels, std::size_t code_bytes) const {
        std::uint64_t h = 0xcbf29ce484222325ull;
        h = hash_bytes(ga.data(), sizeof(float) * static_cast<std::size_t>(levels), h);
        h = hash_bytes(gb.data(), sizeof(float) * static_cast<std::size_t>(levels), h);
        return hash_bytes(codes.data(), code_bytes, h);
    }
};

bool read_stored(GridFile &f, const std::string &name, int t, int v, Stored &s) {
    s.codes.resize(static_cast<std::size_t>(grid_points(*f.rec, v) * f.rec->CompressMode));
    int ok = 0, err = 0;
    const std::vector<std::string> m = capture([&] {
        errno = 0;
        ok = qgdReadCompressedGrid(f.rec.get(), t, v, s.ga.data(), s.gb.data(), s.codes.data());
        err = errno;
    });
    forward(name, m);
    if (!ok) error_line(read_failure(name, *f.rec, t, v, err));
    return ok == 1;
}

void widen(qgdstruct &out, int v, const float *values, std::int64_t n) {
    float lo = out.MinVal[v], hi = out.MaxVal[v];
    for (std::int64_t p = 0; p < n; ++p) {
        if (!(values[p] < MISSING)) continue;
        lo = values[p] < lo ? values[p] : lo;
        hi = values[p] > hi ? values[p] : hi;
    }
    out.MinVal[v] = lo;
    out.MaxVal[v] = hi;
}

// The value range of a grid copied as stored, without decoding every point:
// a level's values follow its codes in order (either way round, by the sign
// of its scale), so its extremes are the values of its extreme codes, decoded
// by the library itself.
void widen_from_codes(const Stored &s, std::int64_t plane, int nl, int bytes_per_point,
                      qgdstruct &out, int ov) {
    if (bytes_per_point == 4) {
        widen(out, ov, reinterpret_cast<const float *>(s.codes.data()), plane * nl);
        return;
    }
    for (int l = 0; l < nl; ++l) {
        unsigned char pair[4];
        bool any;
        if (bytes_per_point == 1) {
            std::uint8_t lo, hi;
            any = code_range(s.codes.data() + plane * l, plane, lo, hi);
            pair[0] = lo;
            pair[1] = hi;
        } else {
            std::uint16_t lo, hi, both[2];
            const auto *c = reinterpret_cast<const std::uint16_t *>(s.codes.data());
            any = code_range(c + plane * l, plane, lo, hi);
            both[0] = lo;
            both[1] = hi;
            std::memcpy(pair, both, sizeof both);
        }
        if (!any) continue;
        float values[2];
        qgdDecompressGrid(1, 2, 1, bytes_per_point, pair, &s.ga[static_cast<std::size_t>(l)],
                          &s.gb[static_cast<std::size_t>(l)], values);
        widen(out, ov, values, 2);
    }
}

// A level of 1-byte codes holds at most 256 values, so a grid quantised anew
// in 2 bytes from 1 is worked out on those values alone: a grid of nl levels
// of 256 points, each level the codes from its smallest code present to its
// largest and the missing code, gets from the library the grid's scales and
// each value its code, and every point then takes the code of its own code
// from a table. The scales follow from each level's extremes, which the
// values of the codes between the extreme ones do not pass; that is checked
// against the codes present, which the lookup marks. False, with `d` as it
// was, where a check fails or a value is NaN (whose place might count).
struct CodeTable {
    std::vector<std::uint8_t> codes;   // nl x 256: each level's codes lo .. hi, 255, repeats
    std::vector<int> cells;            // how many of each level's are not repeats
    std::vector<float> values, back;   // decoded from 1 byte, and from 2 after requantising
    std::vector<std::uint16_t> coded;  // the 2-byte codes of the values
    std::vector<std::uint8_t> seen;    // nl x 256: the codes present, by code
};

// The extremes as the library's scan takes them: missing values never enter.
void extremes_of(const float *v, const std::int64_t *use, int n, float &lo, float &hi) {
    lo = MISSING;
    hi = -MISSING;
    for (int k = 0; k < n; ++k) {
        if (!use[k] || !(v[k] < MISSING)) continue;
        lo = v[k] < lo ? v[k] : lo;
        hi = v[k] > hi ? v[k] : hi;
    }
}

bool requantise_bytes(const Stored &in, std::int64_t plane, int nl, int ot, int ov, CodeTable &w,
                      Stored &out, float &lo, float &hi, Difference &d) {
    if (plane <= 0 || nl <= 0) return false;
    const std::size_t cells = 256 * static_cast<std::size_t>(nl);
    w.codes.resize(cells);
    w.cells.resize(static_cast<std::size_t>(nl));
    w.values.resize(cells);
    w.back.resize(cells);
    w.coded.resize(cells);
    w.seen.assign(cells, 0);
    for (int l = 0; l < nl; ++l) {
        const std::size_t at = 256 * static_cast<std::size_t>(l);
        std::uint8_t low, high;
        std::size_t k = at;
        if (code_range(in.codes.data() + plane * l, plane, low, high))
            for (int c = low; c <= high; ++c) w.codes[k++] = static_cast<std::uint8_t>(c);
        w.codes[k++] = 255;
        w.cells[static_cast<std::size_t>(l)] = static_cast<int>(k - at);
        for (; k < at + 256; ++k) w.codes[k] = w.codes[at];
    }
    qgdDecompressGrid(1, 256, nl, 1, w.codes.data(), in.ga.data(), in.gb.data(), w.values.data());
    if (std::any_of(w.values.begin(), w.values.end(), [](float x) { return x != x; }))
        return false;
    out.codes.resize(static_cast<std::size_t>(plane * nl) * 2);
    qgdCompressGrid(1, 256, nl, 2, w.values.data(), w.coded.data(), out.ga.data(), out.gb.data(),
                    &lo, &hi);
    qgdDecompressGrid(1, 256, nl, 2, w.coded.data(), out.ga.data(), out.gb.data(), w.back.data());
    auto *codes = reinterpret_cast<std::uint16_t *>(out.codes.data());
    for (int l = 0; l < nl; ++l) {
        const std::size_t at = 256 * static_cast<std::size_t>(l);
        std::uint16_t table[256] = {};
        for (std::size_t k = at; k < at + 256; ++k) table[w.codes[k]] = w.coded[k];
        map_codes(in.codes.data() + plane * l, plane, table, codes + plane * l,
                  w.seen.data() + at);
    }
    std::vector<std::vector<std::int64_t>> present(static_cast<std::size_t>(nl));
    const std::vector<std::int64_t> every(256, 1);
    for (int l = 0; l < nl; ++l) {
        const std::size_t at = 256 * static_cast<std::size_t>(l);
        const int n = w.cells[static_cast<std::size_t>(l)];
        std::vector<std::int64_t> &use = present[static_cast<std::size_t>(l)];
        use.assign(256, 0);
        for (int k = 0; k < n; ++k)
            use[static_cast<std::size_t>(k)] = w.seen[at + w.codes[at + static_cast<std::size_t>(k)]];
        const float *v = w.values.data() + at, *b = w.back.data() + at;
        float want_lo, want_hi, got_lo, got_hi;
        extremes_of(v, use.data(), n, want_lo, want_hi);
        extremes_of(v, every.data(), n, got_lo, got_hi);
        if (std::memcmp(&want_lo, &got_lo, sizeof got_lo) != 0 ||
            std::memcmp(&want_hi, &got_hi, sizeof got_hi) != 0)
            return false;
        // A point changed between missing and present would need the count of its code.
        for (int k = 0; k < n; ++k)
            if (use[static_cast<std::size_t>(k)] && (v[k] < MISSING) != (b[k] < MISSING))
                return false;
    }
    for (int l = 0; l < nl; ++l) {
        const std::size_t at = 256 * static_cast<std::size_t>(l);
        compare_level_counted(ot, ov, l, w.cells[static_cast<std::size_t>(l)],
                              w.values.data() + at, w.back.data() + at,
                              present[static_cast<std::size_t>(l)].data(), d);
    }
    return true;
}

// Keeps levels [low, low + nl) of a grid's points at `data` and the window's
// points of each of their planes, `bytes_per_point` each, in place.
void cut_points(unsigned char *data, const qgdstruct &in, int low, int nl, const Window &w,
                std::size_t bytes_per_point) {
    const std::size_t plane = static_cast<std::size_t>(in.Nr) * static_cast<std::size_t>(in.Nc);
    if (w.whole(in)) {
        if (low > 0)
            std::memmove(data, data + plane * static_cast<std::size_t>(low) * bytes_per_point,
                         plane * static_cast<std::size_t>(nl) * bytes_per_point);
        return;
    }
    // Forward in place: every kept point lies at or after where it goes.
    std::size_t to = 0;
    for (int l = low; l < low + nl; ++l)
        for (int row = w.row0; row < w.row0 + w.rows; ++row)
            for (int col : w.cols) {
                const std::size_t from =
                    (plane * static_cast<std::size_t>(l) +
                     static_cast<std::size_t>(row) * static_cast<std::size_t>(in.Nc) +
                     static_cast<std::size_t>(col)) *
                    bytes_per_point;
                std::memmove(data + to, data + from, bytes_per_point);
                to += bytes_per_point;
            }
}

// As cut_points on a grid's codes; the scales move with their levels.
void cut(Stored &s, const qgdstruct &in, int low, int nl, const Window &w,
         std::size_t bytes_per_point) {
    if (low > 0) {
        std::memmove(s.ga.data(), s.ga.data() + low, sizeof(float) * static_cast<std::size_t>(nl));
        std::memmove(s.gb.data(), s.gb.data() + low, sizeof(float) * static_cast<std::size_t>(nl));
    }
    cut_points(s.codes.data(), in, low, nl, w, bytes_per_point);
}

}  // namespace

bool Window::whole(const qgdstruct &r) const {
    if (rows == 0) return true;
    if (row0 != 0 || rows != r.Nr || static_cast<int>(cols.size()) != r.Nc) return false;
    for (int c = 0; c < r.Nc; ++c)
        if (cols[static_cast<std::size_t>(c)] != c) return false;
    return true;
}

namespace {

// Every variable's value range as a new record has it: no value known.
void forget_ranges(qgdstruct &out, const qgdstruct &fresh) {
    std::memcpy(out.MinVal, fresh.MinVal, sizeof out.MinVal);
    std::memcpy(out.MaxVal, fresh.MaxVal, sizeof out.MaxVal);
}

}  // namespace

void describe_copy(qgdstruct &out, int bytes_per_point) {
    out.FileFormat = QGD_FORMAT_TAGGED;
    // The version a new record carries, which the header writer writes.
    qgdstruct fresh;
    qgdInitStruct(&fresh);
    std::memcpy(out.FileVersion, fresh.FileVersion, sizeof out.FileVersion);
    forget_ranges(out, fresh);
    out.FileHandle = -1;
    out.AccessMode = 0;
    out.FilePos = 0;
    out.GridAreaStart = 0;
    out.StepBytes = 0;
    std::memset(out.GridBytes, 0, sizeof out.GridBytes);
    out.CompressMode = bytes_per_point;
}

std::string GridWriter::outcome(const qgdstruct &out) const {
    std::string s =
        format("%d byte%s per point; ", out.CompressMode, out.CompressMode == 1 ? "" : "s");
    if (exact_) return s + "largest difference 0 (stored codes copied)";
    s += format("largest difference %g", d_.largest);
    if (d_.largest > 0)
        s += format(" (step %d, variable %s, level %d)", d_.time + 1, var_name(out, d_.var).c_str(),
                    d_.level + 1);
    if (d_.missing_changed)
        s += format("; %lld points changed between missing and present", d_.missing_changed);
    return s;
}

int GridWriter::write(const std::string &out_path, qgdstruct &out,
                      const std::vector<GridPiece> &pieces, const std::string &source) {
    d_ = Difference{};
    exact_ = true;
    written_.clear();
    {
        qgdstruct fresh;
        qgdInitStruct(&fresh);
        forget_ranges(out, fresh);
    }
    // A description the writer would refuse is reported before OUT is touched.
    int valid = 0;
    const std::vector<std::string> problems = capture([&] { valid = qgdVerifyStruct(&out); });
    if (!valid) {
        forward(source, problems);
        error_line(format("%s: the description is not valid for a tagged file (%s)", source.c_str(),
                          problems.empty() ? "no detail" : problems.front().c_str()));
        return kFailed;
    }
    // Written under another name: OUT stays as it was until the new file is whole.
    OutputFile file(out_path);
    if (!file.prepare()) return kFailed;
    {
        std::vector<const GridFile *> sources;
        for (const GridPiece &p : pieces)
            if (std::find(sources.begin(), sources.end(), p.from) == sources.end())
                sources.push_back(p.from);
        if (std::none_of(sources.begin(), sources.end(), [&](const GridFile *f) {
                return same_file(f->path, file.target_path());
            }))
            file.release_replaced();
    }
    int err = 0;
    const std::vector<std::string> create_messages = capture([&] {
        errno = 0;
        valid = qgdCreateFile(file.temp_path().c_str(), &out);
        err = errno;
    });
    if (!valid) {
        if (out.AccessMode) capture([&] { qgdCloseFile(&out); });
        error_line(out_path + ": cannot create the file" +
                   (create_messages.empty() ? "" : " (" + create_messages.back() + ")") +
                   system_reason(err));
        return kFailed;
    }
    const long long grids = static_cast<long long>(out.NumTimes) * out.NumVars;
    bool ok;
    {
        std::int64_t bytes = 0;
        for (int v = 0; v < out.NumVars; ++v)
            bytes += static_cast<std::int64_t>(grid_points(out, v)) * out.CompressMode;
        Progress bar(label_.empty() ? "write " + out_path : label_, 2 * grids,
                     2 * bytes * out.NumTimes);
        ok = write_all(out_path, out, pieces, bar);
        // On disk, header and grids, before the new file is read back and renamed.
        int synced = 0, closed = 0;
        if (ok) forward(out_path, capture([&] { synced = qgdSyncFile(&out); }));
        forward(out_path, capture([&] { closed = qgdCloseFile(&out); }));
        if (ok && (!synced || !closed)) error_line(out_path + ": cannot finish the header");
        ok = ok && synced;
        ok = ok && closed && read_back(out_path, file.temp_path(), out, bar);
    }
    if (!ok || !file.commit(true)) return kFailed;
    return kOk;
}

bool GridWriter::write_all(const std::string &out_path, qgdstruct &out,
                           const std::vector<GridPiece> &pieces, Progress &bar) {
    Stored in, requantised;
    std::vector<float> a, b;
    PageRelease release(out.FileHandle);
    CodeTable table;
    const std::int64_t plane = static_cast<std::int64_t>(out.Nr) * out.Nc;
    for (int ot = 0; ot < out.NumTimes; ++ot) {
        for (int ov = 0; ov < out.NumVars; ++ov) {
            const GridPiece &piece =
                pieces[static_cast<std::size_t>(ot) * static_cast<std::size_t>(out.NumVars) +
                       static_cast<std::size_t>(ov)];
            GridFile &from = *piece.from;
            const qgdstruct &r = *from.rec;
            const int nl = out.Nl[ov];
            const std::int64_t n = plane * nl;
            if (!read_stored(from, from.path, piece.t, piece.v, in)) return false;
            const Stored *stored = &in;
            float lo, hi;
            bool by_table = false;
            if (r.CompressMode == 1 && out.CompressMode == 2) {
                cut(in, r, piece.low, nl, window_, 1);
                by_table = requantise_bytes(in, plane, nl, ot, ov, table, requantised, lo, hi, d_);
                // Otherwise the grid, cut in place, is read again for the general way.
                if (!by_table && !read_stored(from, from.path, piece.t, piece.v, in)) return false;
            }
            if (by_table) {
                exact_ = false;
                if (lo < out.MinVal[ov]) out.MinVal[ov] = lo;
                if (hi > out.MaxVal[ov]) out.MaxVal[ov] = hi;
                stored = &requantised;
            } else if (r.CompressMode == out.CompressMode) {
                // The same bytes per point keeps the stored codes and their scales: a copy
                // that quantised again would lose precision for nothing.
                cut(in, r, piece.low, nl, window_, static_cast<std::size_t>(r.CompressMode));
                widen_from_codes(in, plane, nl, r.CompressMode, out, ov);
            } else {
                exact_ = false;
                a.resize(static_cast<std::size_t>(grid_points(r, piece.v)));
                // Only the levels kept are decoded, a level at a time, so that their
                // floats go through the caches on their way to the compressor.
                const std::size_t in_plane =
                    static_cast<std::size_t>(r.Nr) * static_cast<std::size_t>(r.Nc);
                for (int l = piece.low; l < piece.low + nl; ++l) {
                    const std::size_t at = in_plane * static_cast<std::size_t>(l);
                    qgdDecompressGrid(
                        r.Nr, r.Nc, 1, r.CompressMode,
                        in.codes.data() + at * static_cast<std::size_t>(r.CompressMode),
                        &in.ga[static_cast<std::size_t>(l)], &in.gb[static_cast<std::size_t>(l)],
                        a.data() + at);
                }
                // The floats of the levels and points kept, cut in place as the codes are.
                cut_points(reinterpret_cast<unsigned char *>(a.data()), r, piece.low, nl, window_,
                           sizeof(float));
                requantised.codes.resize(static_cast<std::size_t>(n * out.CompressMode));
                qgdCompressGrid(out.Nr, out.Nc, nl, out.CompressMode, a.data(),
                                requantised.codes.data(), requantised.ga.data(),
                                requantised.gb.data(), &lo, &hi);
                if (lo < out.MinVal[ov]) out.MinVal[ov] = lo;
                if (hi > out.MaxVal[ov]) out.MaxVal[ov] = hi;
                // Decoded and compared a level at a time, while the level is in the cache.
                b.resize(static_cast<std::size_t>(plane));
                for (int l = 0; l < nl; ++l) {
                    const std::size_t at =
                        static_cast<std::size_t>(plane) * static_cast<std::size_t>(l);
                    qgdDecompressGrid(
                        out.Nr, out.Nc, 1, out.CompressMode,
                        requantised.codes.data() + at * static_cast<std::size_t>(out.CompressMode),
                        &requantised.ga[static_cast<std::size_t>(l)],
                        &requantised.gb[static_cast<std::size_t>(l)], b.data());
                    compare_level(ot, ov, l, plane, a.data() + at, b.data(), d_);
                }
                stored = &requantised;
            }
            int ok = 0, err = 0;
            forward(out_path, capture([&] {
                        errno = 0;
                        ok = qgdWriteCompressedGrid(&out, ot, ov, stored->ga.data(),
                                                    stored->gb.data(), stored->codes.data());
                        err = errno;
                    }));
            if (!ok) {
                error_line(format("%s: cannot write step %d variable %d%s", out_path.c_str(),
                                  ot + 1, ov + 1, system_reason(err).c_str()));
                return false;
            }
            written_.push_back(stored->hash(nl, static_cast<std::size_t>(n * out.CompressMode)));
            release.passed(n * out.CompressMode);
            bar.advance();
        }
    }
    return true;
}

// Proves that OUT on disk holds what was written, grid by grid.
bool GridWriter::read_back(const std::string &out_path, const std::string &path,
                           const qgdstruct &expect, Progress &bar) {
    GridFile f;
    std::string why;
    if (!open_grid_file(path, f, why)) {
        error_line(out_path + ": the written file does not open: " + why);
        return false;
    }
    f.path = out_path;
    const qgdstruct &r = *f.rec;
    if (r.NumTimes != expect.NumTimes || r.NumVars != expect.NumVars ||
        r.CompressMode != expect.CompressMode) {
        error_line(out_path + ": the written header does not read back as written");
        return false;
    }
    // What the disk holds is read, not what the cache kept.
    PageRelease release(r.FileHandle);
    release.drop_all();
    Stored s;
    std::size_t g = 0;
    for (int t = 0; t < r.NumTimes; ++t) {
        for (int v = 0; v < r.NumVars; ++v, ++g) {
            if (!read_stored(f, out_path, t, v, s)) return false;
            const std::size_t bytes = static_cast<std::size_t>(grid_points(r, v) * r.CompressMode);
            if (s.hash(r.Nl[v], bytes) != written_[g]) {
                error_line(format("%s: step %d variable %d reads back other than written",
                                  out_path.c_str(), t + 1, v + 1));
                return false;
            }
            release.passed(static_cast<std::int64_t>(bytes));
            bar.advance();
        }
    }
    return true;
}

}  // namespace atmora_cli
