// Fixtures for grid files of both formats, built byte by byte in memory.
//
//   small_record(numtimes, numvars, nr, nc, nl, compressmode)
//       A valid record: names "V1".., units "U1".., strictly increasing
//       time stamps, projection 1 and vertical system 1 with valid args.
//
//   TagBuilder
//       Tagged-header bytes tag by tag: magic(), version(), int_tag(),
//       indexed tags, float lists (2100/3100), end_tag(), raw_tag() for
//       any number/length/payload, and bytes() to append anything else
//       (truncation: take a prefix of bytes()).
//   tagged_header(record, reserved = 10000)
//       The header exactly as the writer lays it out, magic through the
//       8 bytes of the end tag (the reserved bytes are not included).
//   TaggedGrid / sample_grid(record, t, var) / tagged_grid_bytes(grid, mode)
//       One stored grid: per-level ga/gb and the codes as unsigned numbers
//       (mode 4: float bit patterns). sample_grid() varies with t and var,
//       contains missing codes, and avoids the 1-byte zero rule, so
//       expected_values() gives the decoded floats without the codec.
//   tagged_file(record, grids) / tagged_file(record)
//       Header + 10000 reserved zero bytes + grids in time-major order
//       (the second form uses sample_grid for every grid).
//
//   LegacyFile / legacy_sample(word, numtimes, numvars, nr, nc, nl) /
//   legacy_bytes(file)
//       The four legacy variants: 0x80808080/81 (fixed tables) and
//       0x80808082/83 (per-level scaling; 83 adds Quarvo numbers). Every
//       field is explicit so tests can break any of them; names are raw
//       bytes padded with blanks to their width.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "byte_builder.h"
#include "qgd.h"

namespace atmora_test {

// ---- Records -----------------------------------------------------------------

inline qgdstruct small_record(int numtimes, int numvars, int nr, int nc, int nl,
                              int compressmode = 1) {
    qgdstruct r;
    qgdInitStruct(&r);
    r.NumTimes = numtimes;
    r.NumVars = numvars;
    r.Nr = nr;
    r.Nc = nc;
    for (int i = 0; i < numvars && i < MAXVARS; ++i) {
        r.Nl[i] = nl;
        r.LowLev[i] = 0;
        std::snprintf(r.VarName[i], sizeof r.VarName[i], "V%d", i + 1);
        std::snprintf(r.Units[i], sizeof r.Units[i], "U%d", i + 1);
    }
    for (int t = 0; t < numtimes && t < MAXTIMES; ++t) {
        r.DateStamp[t] = 24001 + t / 24;  // 2024, day 1 onwards
        r.TimeStamp[t] = (t % 24) * 10000 + 3000;
    }
    r.CompressMode = compressmode;
    r.Projection = 1;
    r.ProjArgs[0] = 60.0f;
    r.ProjArgs[1] = -10.0f;
    r.ProjArgs[2] = 0.5f;
    r.ProjArgs[3] = 0.25f;
    r.VerticalSystem = 1;
    r.VertArgs[0] = 0.0f;
    r.VertArgs[1] = 0.5f;
    return r;
}

// ---- Tagged format -----------------------------------------------------------

constexpr std::int32_t kMagicTag = 0x5147440A;
constexpr std::int32_t kEndTag = 9999;

class TagBuilder {
public:
    TagBuilder &magic() { return raw_tag(kMagicTag, 0, ByteBuilder()); }
    TagBuilder &version(const std::string &text) {
        return raw_tag(1000, 10, ByteBuilder().text(text, 10));
    }
    TagBuilder &int_tag(std::int32_t tag, std::int32_t value) {
        return raw_tag(tag, 4, ByteBuilder().i32(value));
    }
    TagBuilder &float_tag(std::int32_t tag, float value) {
        return raw_tag(tag, 4, ByteBuilder().f32(value));
    }
    // 1007, 1008, 1010, 1011: index and int4.
    TagBuilder &index_int_tag(std::int32_t tag, std::int32_t index, std::int32_t value) {
        return raw_tag(tag, 8, ByteBuilder().i32(index).i32(value));
    }
    // 1012, 1013, 2003: index and float4.
    TagBuilder &index_float_tag(std::int32_t tag, std::int32_t index, float value) {
        return raw_tag(tag, 8, ByteBuilder().i32(index).f32(value));
    }
    // 1003 (name, 10 bytes) and 1015 (units, 20 bytes).
    TagBuilder &name(std::int32_t index, const std::string &text) {
        return raw_tag(1003, 14, ByteBuilder().i32(index).text(text, 10));
    }
    TagBuilder &units(std::int32_t index, const std::string &text) {
        return raw_tag(1015, 24, ByteBuilder().i32(index).text(text, 20));
    }
    // 2100 / 3100: count, then the floats; length 4 + 4 * count.
    TagBuilder &float_list(std::int32_t tag, const std::vector<float> &values) {
        ByteBuilder p;
        p.i32(static_cast<std::int32_t>(values.size()));
        for (float f : values) p.f32(f);
        return raw_tag(tag, static_cast<std::int32_t>(p.size()), p);
    }
    // The end tag alone; the caller appends reserved bytes if it wants them.
    TagBuilder &end_tag(std::int32_t reserved) { return raw_tag(kEndTag, reserved, ByteBuilder()); }
    // Any tag number with an explicit length field and any payload.
    TagBuilder &raw_tag(std::int32_t tag, std::int32_t length, const ByteBuilder &payload) {
        b_.tag_with_length(tag, length, payload);
        return *this;
    }
    TagBuilder &zeros(std::size_t n) {
        b_.zeros(n);
        return *this;
    }
    TagBuilder &append(const std::vector<std::uint8_t> &bytes) {
        b_.raw(bytes);
        return *this;
    }

    ByteBuilder &builder() { return b_; }
    const std::vector<std::uint8_t> &bytes() const { return b_.bytes(); }
    std::size_t size() const { return b_.size(); }

private:
    ByteBuilder b_;
};

// Header size as the writer produces it, through the end tag's 8 bytes.
inline std::int64_t tagged_header_size(int numvars, int numtimes) {
    return 946 + 118 * static_cast<std::int64_t>(numvars) +
           32 * static_cast<std::int64_t>(numtimes);
}

// Index and the whole field, bytes after its NUL included.
inline ByteBuilder indexed_field(int index, const char *field, std::size_t width) {
    ByteBuilder p;
    p.i32(index);
    for (std::size_t k = 0; k < width; ++k) p.u8(static_cast<std::uint8_t>(field[k]));
    return p;
}

inline std::vector<std::uint8_t> tagged_header(const qgdstruct &r, std::int32_t reserved = 10000) {
    TagBuilder t;
    t.magic().version("4.3").int_tag(1001, r.NumTimes).int_tag(1002, r.NumVars);
    for (int i = 0; i < r.NumVars; ++i) t.raw_tag(1003, 14, indexed_field(i, r.VarName[i], 10));
    for (int i = 0; i < r.NumVars; ++i) t.raw_tag(1015, 24, indexed_field(i, r.Units[i], 20));
    for (int s = 0; s < r.NumTimes; ++s)
        t.index_int_tag(1010, s, r.TimeStamp[s]).index_int_tag(1011, s, r.DateStamp[s]);
    t.int_tag(1004, r.Nr).int_tag(1005, r.Nc);
    for (int i = 0; i < r.NumVars; ++i)
        t.index_int_tag(1007, i, r.Nl[i]).index_int_tag(1008, i, r.LowLev[i]);
    for (int i = 0; i < r.NumVars; ++i)
        t.index_float_tag(1012, i, r.MinVal[i]).index_float_tag(1013, i, r.MaxVal[i]);
    t.int_tag(1014, r.CompressMode).int_tag(2000, r.VerticalSystem);
    t.float_list(2100, std::vector<float>(r.VertArgs, r.VertArgs + MAXVERTARGS));
    t.int_tag(3000, r.Projection);
    t.float_list(3100, std::vector<float>(r.ProjArgs, r.ProjArgs + MAXPROJARGS));
    t.end_tag(reserved);
    return t.bytes();
}

struct TaggedGrid {
    std::vector<float> ga, gb;         // one per level
    std::vector<std::uint32_t> codes;  // Nr*Nc*Nl; mode 4: float bit patterns
};

inline std::uint32_t float_bits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

inline float bits_float(std::uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// A grid that differs for every (t, var), with some missing codes; gb/ga is
// positive, so the 1-byte zero rule never applies.
inline TaggedGrid sample_grid(const qgdstruct &r, int t, int var) {
    const int nl = r.Nl[var];
    const std::int64_t plane = static_cast<std::int64_t>(r.Nr) * r.Nc;
    TaggedGrid g;
    for (int l = 0; l < nl; ++l) {
        g.ga.push_back(0.5f + 0.25f * static_cast<float>(var) + 0.125f * static_cast<float>(l));
        g.gb.push_back(1000.0f + 10.0f * static_cast<float>(t) + static_cast<float>(l) + 0.375f);
    }
    const std::int64_t n = plane * nl;
    g.codes.resize(static_cast<std::size_t>(n));
    for (std::int64_t p = 0; p < n; ++p) {
        std::uint32_t c;
        if (r.CompressMode == 1)
            c = static_cast<std::uint32_t>((t * 7 + var * 13 + p) % 256);
        else if (r.CompressMode == 2)
            c = static_cast<std::uint32_t>((t * 7919 + var * 4099 + p * 31) % 65536);
        else
            c = float_bits(p % 97 == 5 ? 2.0e30f
                                       : static_cast<float>(t) * 1000.0f +
                                             static_cast<float>(var) * 100.0f +
                                             static_cast<float>(p) * 0.5f - 7.25f);
        if (p == n - 1 && r.CompressMode == 2) c = 65535;  // one missing point
        g.codes[static_cast<std::size_t>(p)] = c;
    }
    return g;
}

// Decoded floats of a grid whose 1-byte levels are outside the zero rule.
inline std::vector<float> expected_values(const TaggedGrid &g, int nr, int nc, int compressmode) {
    const std::size_t plane = static_cast<std::size_t>(nr) * static_cast<std::size_t>(nc);
    std::vector<float> out(g.codes.size());
    for (std::size_t p = 0; p < g.codes.size(); ++p) {
        const std::uint32_t c = g.codes[p];
        const std::size_t l = p / plane;
        if (compressmode == 4) {
            out[p] = bits_float(c);
        } else if ((compressmode == 1 && c == 255) || (compressmode == 2 && c == 65535)) {
            out[p] = 1.0e35f;
        } else {
            const float prod = static_cast<float>(c) * g.ga[l];
            out[p] = prod + g.gb[l];
        }
    }
    return out;
}

inline std::vector<std::uint8_t> tagged_grid_bytes(const TaggedGrid &g, int compressmode) {
    ByteBuilder b;
    for (float f : g.ga) b.f32(f);
    for (float f : g.gb) b.f32(f);
    for (std::uint32_t c : g.codes) {
        if (compressmode == 1)
            b.u8(static_cast<std::uint8_t>(c));
        else if (compressmode == 2)
            b.u16(static_cast<std::uint16_t>(c));
        else
            b.u32(c);
    }
    return b.bytes();
}

// `grids` in time-major order (all variables of step 0 first).
inline std::vector<std::uint8_t> tagged_file(const qgdstruct &r,
                                             const std::vector<TaggedGrid> &grids) {
    std::vector<std::uint8_t> out = tagged_header(r);
    out.resize(out.size() + 10000, 0);
    for (const TaggedGrid &g : grids) {
        const std::vector<std::uint8_t> b = tagged_grid_bytes(g, r.CompressMode);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

inline std::vector<TaggedGrid> sample_grids(const qgdstruct &r) {
    std::vector<TaggedGrid> grids;
    for (int t = 0; t < r.NumTimes; ++t)
        for (int var = 0; var < r.NumVars; ++var) grids.push_back(sample_grid(r, t, var));
    return grids;
}

inline std::vector<std::uint8_t> tagged_file(const qgdstruct &r) {
    return tagged_file(r, sample_grids(r));
}

// ---- Legacy format -----------------------------------------------------------

struct LegacyGrid {
    std::vector<float> a, b;                        // one pair (fixed tables) or one per level
    std::vector<std::uint8_t> codes;                // N = Nr*Nc*L signed code bytes
    std::int32_t quarvo_file = 0, quarvo_grid = 0;  // 0x80808083 only
};

struct LegacyFile {
    std::uint32_t word = 0x80808080;
    std::int32_t numtimes = 0, numvars = 0, nr = 0, nc = 0, nl = 0;
    std::int32_t g = 0;  // per-level time-table length
    // Fixed tables.
    float north = 0, west = 0, top_height = 0, row_inc = 0, col_inc = 0, level_inc = 0;
    // Per-level: heights (L), ranges (numvars), boundaries (G entries each).
    std::vector<float> heights, minval, maxval, norths, wests;
    // Time tables: T entries (fixed) or G entries (per-level); missing
    // entries are written as 0.
    std::vector<std::int32_t> days, seconds;
    std::vector<std::string> names;  // V (fixed) or numvars (per-level) raw names
    std::vector<LegacyGrid> grids;   // time-major; may be fewer than all
    bool last_filler = true;         // false: the last grid stops after its codes

    bool fixed_tables() const { return word == 0x80808080u || word == 0x80808081u; }
    int table_times() const { return word == 0x80808080u ? 300 : 400; }
    int table_vars() const { return word == 0x80808080u ? 20 : 30; }
};

inline std::int64_t legacy_codes(const LegacyFile &f) {
    return static_cast<std::int64_t>(f.nr) * f.nc * f.nl;
}

inline std::int64_t legacy_padded(const LegacyFile &f) {
    return (legacy_codes(f) + 3) / 4 * 4;
}

inline std::vector<std::uint8_t> legacy_bytes(const LegacyFile &f) {
    ByteBuilder b;
    auto at = [](const std::vector<std::int32_t> &v, std::size_t i) {
        return i < v.size() ? v[i] : 0;
    };
    auto atf = [](const std::vector<float> &v, std::size_t i) {
        return i < v.size() ? v[i] : 0.0f;
    };
    auto name = [&b](const std::vector<std::string> &names, std::size_t i, std::size_t w) {
        std::string s = i < names.size() ? names[i] : std::string();
        s.resize(w, ' ');
        for (char ch : s) b.u8(static_cast<std::uint8_t>(ch));
    };
    b.u32(f.word);
    if (f.fixed_tables()) {
        const std::size_t T = static_cast<std::size_t>(f.table_times());
        const std::size_t V = static_cast<std::size_t>(f.table_vars());
        b.i32(f.numtimes).i32(f.numvars).i32(f.nr).i32(f.nc).i32(f.nl);
        b.f32(f.north).f32(f.west).f32(f.top_height).f32(f.row_inc).f32(f.col_inc).f32(f.level_inc);
        for (std::size_t i = 0; i < T; ++i) b.i32(at(f.days, i));
        for (std::size_t i = 0; i < T; ++i) b.i32(at(f.seconds, i));
        for (std::size_t i = 0; i < V; ++i) name(f.names, i, 4);
    } else {
        const std::size_t G = static_cast<std::size_t>(f.g > 0 ? f.g : 0);
        b.i32(f.g).i32(f.numvars).i32(f.numtimes).i32(f.nr).i32(f.nc).i32(f.nl);
        b.f32(f.row_inc).f32(f.col_inc);
        for (int l = 0; l < f.nl; ++l) b.f32(atf(f.heights, static_cast<std::size_t>(l)));
        for (int i = 0; i < f.numvars; ++i) name(f.names, static_cast<std::size_t>(i), 8);
        for (int i = 0; i < f.numvars; ++i) b.f32(atf(f.minval, static_cast<std::size_t>(i)));
        for (int i = 0; i < f.numvars; ++i) b.f32(atf(f.maxval, static_cast<std::size_t>(i)));
        for (std::size_t i = 0; i < G; ++i) b.i32(at(f.seconds, i));
        for (std::size_t i = 0; i < G; ++i) b.i32(at(f.days, i));
        for (std::size_t i = 0; i < G; ++i) b.f32(atf(f.norths, i));
        for (std::size_t i = 0; i < G; ++i) b.f32(atf(f.wests, i));
    }
    const std::int64_t filler = legacy_padded(f) - legacy_codes(f);
    for (std::size_t k = 0; k < f.grids.size(); ++k) {
        const LegacyGrid &g = f.grids[k];
        if (f.word == 0x80808083u) b.i32(g.quarvo_file).i32(g.quarvo_grid);
        if (f.fixed_tables()) {
            b.f32(atf(g.a, 0)).f32(atf(g.b, 0));
        } else {
            for (int l = 0; l < f.nl; ++l) b.f32(atf(g.a, static_cast<std::size_t>(l)));
            for (int l = 0; l < f.nl; ++l) b.f32(atf(g.b, static_cast<std::size_t>(l)));
        }
        b.raw(g.codes);
        if (f.last_filler || k + 1 < f.grids.size()) b.zeros(static_cast<std::size_t>(filler));
    }
    return b.bytes();
}

// A complete legacy file of the given variant with every grid present.
// Names "T", "P", ..; levels 0, 1, 2, .. km; step t on day 45291 + t
// (code 24001 + t) at t % 24 o'clock; codes vary with (t, var).
inline LegacyFile legacy_sample(std::uint32_t word, int numtimes, int numvars, int nr, int nc,
                                int nl) {
    LegacyFile f;
    f.word = word;
    f.numtimes = numtimes;
    f.numvars = numvars;
    f.nr = nr;
    f.nc = nc;
    f.nl = nl;
    f.g = numtimes;
    f.north = 50.0f;
    f.west = -20.0f;
    f.row_inc = 0.5f;
    f.col_inc = 0.75f;
    f.top_height = static_cast<float>(nl - 1);
    f.level_inc = 1.0f;
    const char *letters = "TPUVWQRSABCDEFGHIJKLMNOXYZabcd";
    for (int i = 0; i < 30; ++i) f.names.push_back(std::string(1, letters[i]));
    for (int l = 0; l < nl; ++l) f.heights.push_back(static_cast<float>(l));
    for (int i = 0; i < numvars; ++i) {
        f.minval.push_back(-1.0f - static_cast<float>(i));
        f.maxval.push_back(1.0f + static_cast<float>(i));
    }
    for (int t = 0; t < numtimes; ++t) {
        f.days.push_back(45291 + t);  // day 45291 is 1 January 2024 (24001)
        f.seconds.push_back(3600 * (t % 24));
        f.norths.push_back(50.0f + static_cast<float>(t));
        f.wests.push_back(-20.0f - static_cast<float>(t));
    }
    const int pairs = f.fixed_tables() ? 1 : nl;
    const std::int64_t n = legacy_codes(f);
    for (int t = 0; t < numtimes; ++t) {
        for (int var = 0; var < numvars; ++var) {
            LegacyGrid g;
            for (int l = 0; l < pairs; ++l) {
                g.a.push_back(2.0f + static_cast<float>(var) + 0.5f * static_cast<float>(l));
                g.b.push_back(10.0f + static_cast<float>(t) - static_cast<float>(l));
            }
            for (std::int64_t p = 0; p < n; ++p)
                g.codes.push_back(static_cast<std::uint8_t>((t * 31 + var * 17 + p * 5) % 256));
            g.quarvo_file = 1000 + t;
            g.quarvo_grid = 10 + var;
            f.grids.push_back(g);
        }
    }
    return f;
}

}  // namespace atmora_test
