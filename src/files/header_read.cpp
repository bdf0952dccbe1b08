// Reader of the tagged header. The header is fetched in large reads and
// parsed from memory; the record, the messages, the failures and the final
// offset are those of reading it tag by tag with the typed readers: a value
// that does not arrive whole leaves its field unchanged, a text takes the
// bytes that arrive, skips are plain seeks (past the end of the file too).
#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "binio.h"
#include "binio/byte_order.h"
#include "files/files_internal.h"
#include "format/identify.h"
#include "format/limits.h"
#include "format/projections.h"
#include "format/tags.h"
#include "messages.h"
#include "format/grid_layout.h"
#include "processor.h"
#include "qgd.h"
#if defined(__x86_64__)
#include "files/x86/pair_tags_avx2.h"
#endif

namespace atmora {
namespace {

// Holds the largest header the writer produces (17286 bytes) in one read.
constexpr std::int64_t kChunk = 20480;

// A read-ahead window over the descriptor with a logical position.
struct HeaderStream {
    int fd;
    std::int64_t base;  // file offset of buf[0]
    std::int64_t len;   // valid bytes in buf
    std::int64_t pos;   // logical offset of the next byte to parse
    bool ended;         // a read has reported the end of the file or failed
    unsigned char buf[kChunk];
};

// Makes up to n bytes at pos available in the window (fewer at the end of
// the file) and returns how many are.
std::int64_t available(HeaderStream &s, std::int64_t n) {
    std::int64_t have = s.base + s.len - s.pos;
    if (have >= n) return n;
    if (s.ended) return have > 0 ? have : 0;
    if (have <= 0) {
        // Skipped past the window: start a new one at pos.
        if (s.pos != s.base + s.len && lseek(s.fd, static_cast<off_t>(s.pos), SEEK_SET) < 0) {
            s.ended = true;
            return 0;
        }
        s.base = s.pos;
        s.len = 0;
        have = 0;
    } else if (s.pos + n > s.base + kChunk) {
        // Keep the unread tail, make room behind it.
        std::memmove(s.buf, s.buf + (s.pos - s.base), static_cast<std::size_t>(have));
        s.base = s.pos;
        s.len = have;
    }
    while (have < n && s.len < kChunk) {
        const ssize_t got = read(s.fd, s.buf + s.len, static_cast<std::size_t>(kChunk - s.len));
        if (got <= 0) {
            s.ended = true;
            break;
        }
        s.len += got;
        have += got;
    }
    return have < n ? have : n;
}

// The bytes of the window as seen from one tag. Everything a tag may read
// (its 8 bytes, then at most kMaxPayload) is in the window unless the file
// ends first, so a read that runs out of window has met the end of the file.
struct Cursor {
    const unsigned char *buf;
    std::int64_t off;  // may pass lim after a skip
    std::int64_t lim;
};

// Tags format::kVertArgs and format::kProjArgs read their count and floats before their length is
// tested; every other tag reads at most its length.
constexpr std::int64_t kMaxPayload = 4 + 4 * MAXVERTARGS;

std::int64_t payload_reach(int tag, int length) {
    if (tag == format::kVertArgs || tag == format::kProjArgs) return kMaxPayload;
    return length < kMaxPayload ? length : kMaxPayload;
}

// Copies up to n bytes and advances by what arrived.
std::int64_t take(Cursor &c, void *dst, std::int64_t n) {
    std::int64_t got = c.lim - c.off;
    if (got <= 0) return 0;
    if (got > n) got = n;
    std::memcpy(dst, c.buf + c.off, static_cast<std::size_t>(got));
    c.off += got;
    return got;
}

inline bool take_word(Cursor &c, std::uint32_t *u) {
    if (c.off + 4 <= c.lim) {
        *u = load_be32(c.buf + c.off);
        c.off += 4;
        return true;
    }
    if (c.off < c.lim) c.off = c.lim;  // a partial value is lost
    return false;
}

inline bool take_int4(Cursor &c, int *x) {
    std::uint32_t u;
    if (!take_word(c, &u)) return false;
    *x = static_cast<int>(u);
    return true;
}

inline bool take_float4(Cursor &c, float *x) {
    std::uint32_t u;
    if (!take_word(c, &u)) return false;
    std::memcpy(x, &u, 4);
    return true;
}

// n floats as one array read: whole elements are stored, the bytes of a
// final partial element land unconverted, like an array read at the end.
void take_float4_array(Cursor &c, float *a, int n) {
    std::int64_t whole = (c.lim - c.off) / 4;
    if (whole > n) whole = n;
    if (whole < 0) whole = 0;
    // One reversal of the whole run (or a copy on a big-endian host).
    if constexpr (std::endian::native == std::endian::little)
        flip4(c.buf + c.off, a, static_cast<int>(whole));
    else
        std::memcpy(a, c.buf + c.off, static_cast<std::size_t>(4 * whole));
    c.off += 4 * whole;
    if (whole < n) take(c, &a[whole], 4);
}

inline void skip(Cursor &c, std::int64_t n) {
    c.off += n;
}

// A tag number and its length (8 unless given) as they lie in the file, seen
// through one 64-bit load: the head of a tag is checked with one comparison.
constexpr std::uint64_t tag_head(std::uint32_t tag, std::uint32_t length = 8) {
    if constexpr (std::endian::native == std::endian::little)
        return std::uint64_t{swap32(tag)} | std::uint64_t{swap32(length)} << 32;
    else
        return std::uint64_t{tag} << 32 | length;
}

inline std::uint64_t load64(const unsigned char *p) {
    std::uint64_t u;
    std::memcpy(&u, p, 8);
    return u;
}

inline std::uint32_t load32(const unsigned char *p) {
    std::uint32_t u;
    std::memcpy(&u, p, 4);
    return u;
}

// Where a tag of an index and one 4-byte value puts the value, and how many
// indices it has; null for every other tag.
inline void *indexed_field(qgdstruct *v, std::uint32_t tag, std::uint32_t *limit) {
    *limit = MAXVARS;
    switch (tag) {
        case format::kLevels:
            return v->Nl;
        case format::kLowLevel:
            return v->LowLev;
        case format::kMinVal:
            return v->MinVal;
        case format::kMaxVal:
            return v->MaxVal;
        case format::kTime:
            *limit = MAXTIMES;
            return v->TimeStamp;
        case format::kDate:
            *limit = MAXTIMES;
            return v->DateStamp;
        default:
            return nullptr;
    }
}

inline void store_bits(void *field, std::uint32_t index, std::uint32_t value) {
    std::memcpy(static_cast<unsigned char *>(field) + 4 * std::size_t{index}, &value, 4);
}

// The loops below keep the cursor in locals: their stores, into char and
// other fields, could otherwise be the cursor's for all the compiler knows,
// and it would be read again after each one.

// Names or units of valid indices, each whole in the window, with the
// field's width known to the copy.
template <std::uint32_t kTag, int kWidth>
void take_texts(Cursor &c, char (*field)[kWidth]) {
    constexpr std::uint64_t kHead = tag_head(kTag, 4 + kWidth);
    const unsigned char *const buf = c.buf;
    const std::int64_t lim = c.lim;
    std::int64_t off = c.off;
    while (off + 12 + kWidth <= lim) {
        const unsigned char *p = buf + off;
        const std::uint32_t index = load_be32(p + 8);
        if (load64(p) != kHead || index >= MAXVARS) break;
        std::memcpy(field[index], p + 12, kWidth);
        off += 12 + kWidth;
    }
    c.off = off;
}

// Pairs of whole tags of one index and one value, as the writer puts a
// step's time and date, a variable's levels and low level, its range: both
// heads and the two indices judged with one branch, eight pairs of
// consecutive indices at a time where the processor allows.
void take_pairs(Cursor &c, std::uint32_t tag_a, std::uint32_t tag_b, void *a, void *b,
                std::uint32_t limit) {
    const std::uint64_t head_a = tag_head(tag_a), head_b = tag_head(tag_b);
    const unsigned char *const buf = c.buf;
    const std::int64_t lim = c.lim;
    std::int64_t off = c.off;
#if defined(__x86_64__)
    if (processor_has_avx2())
        off += x86::take_pair_blocks(buf + off, lim - off, static_cast<int>(tag_a),
                                     static_cast<int>(tag_b), a, b, limit);
#endif
    while (off + 32 <= lim) {
        const unsigned char *p = buf + off;
        const std::uint64_t differs =
            (load64(p) ^ head_a) | (load64(p + 16) ^ head_b) | (load32(p + 8) ^ load32(p + 24));
        const std::uint32_t index = load_be32(p + 8);
        if ((differs | (index >= limit)) != 0) break;
        store_bits(a, index, load_be32(p + 12));
        store_bits(b, index, load_be32(p + 28));
        off += 32;
    }
    c.off = off;
}

// Single tags of an index and one value.
void take_singles(Cursor &c, qgdstruct *v) {
    const unsigned char *const buf = c.buf;
    const std::int64_t lim = c.lim;
    std::int64_t off = c.off;
    while (off + 16 <= lim) {
        const unsigned char *p = buf + off;
        std::uint32_t limit;
        void *field = load_be32(p + 4) == 8 ? indexed_field(v, load_be32(p), &limit) : nullptr;
        const std::uint32_t index = load_be32(p + 8);  // a negative index is huge here
        if (field == nullptr || index >= limit) break;
        store_bits(field, index, load_be32(p + 12));
        off += 16;
    }
    c.off = off;
}

// The per-step and per-variable tags make up most of a large header: a run of
// whole tags of an index and one value (or a name or units), the indices
// valid, is stored in one pass, a pair at a time in the writer's order where
// it can. The values are stored as their bits, for int and float fields
// alike. The next tag's number picks the loop for its run; a tag that loop
// does not take goes to the loop of single tags. False when the next tag is
// none of them; read_tag then handles (or refuses) it.
bool take_indexed_tags(Cursor &c, qgdstruct *v) {
    const std::int64_t start = c.off;
    for (std::int64_t before = -1; before != c.off && c.off + 8 <= c.lim;) {
        before = c.off;
        switch (load_be32(c.buf + c.off)) {
            case format::kVarName:
                take_texts<format::kVarName, format::kNameBytes>(c, v->VarName);
                break;
            case format::kUnits:
                take_texts<format::kUnits, format::kUnitsBytes>(c, v->Units);
                break;
            case format::kTime:
                take_pairs(c, format::kTime, format::kDate, v->TimeStamp, v->DateStamp, MAXTIMES);
                break;
            case format::kLevels:
                take_pairs(c, format::kLevels, format::kLowLevel, v->Nl, v->LowLev, MAXVARS);
                break;
            case format::kMinVal:
                take_pairs(c, format::kMinVal, format::kMaxVal, v->MinVal, v->MaxVal, MAXVARS);
                break;
            default:
                break;
        }
        if (c.off == before) take_singles(c, v);
    }
    return c.off != start;
}

// Version texts compare byte by byte as unsigned; the shorter prefix is smaller.
bool version_is_newer(const char *version) {
    constexpr int kCurrentLength = sizeof format::kCurrentVersion - 1;
    for (int i = 0; i < format::kVersionBytes; ++i) {
        const unsigned char a = static_cast<unsigned char>(version[i]);
        const unsigned char b =
            i < kCurrentLength ? static_cast<unsigned char>(format::kCurrentVersion[i]) : 0;
        if (a != b) return a > b;
        if (a == 0) return false;
    }
    return false;
}

bool length_is(int tag, int length, int expected) {
    if (length == expected) return true;
    atmora::say("Error while reading header, bad length for tag %d: %d (%d expected)\n", tag,
                length, expected);
    return false;
}

bool index_in(const char *what, int tag, int index, int limit) {
    if (index >= 0 && index < limit) return true;
    atmora::say("Error while reading header, bad %s index in tag %d: %d (0 to %d allowed)\n", what,
                tag, index, limit - 1);
    return false;
}

// An index that is missing means the file ended, which the next tag read
// reports; a bad one refuses the header.
enum class Index { ok, missing, bad };

Index take_index(Cursor &s, const char *what, int tag, int limit, int *index) {
    if (!take_int4(s, index)) return Index::missing;
    return index_in(what, tag, *index, limit) ? Index::ok : Index::bad;
}

// Handles one tag after its number and length; false refuses the header.
bool read_tag(Cursor &s, qgdstruct *v, int tag, int length) {
    int index = 0;
    switch (tag) {
        case format::kVersion: {
            if (!length_is(tag, length, format::kVersionBytes)) return false;
            take(s, v->FileVersion, format::kVersionBytes);
            if (version_is_newer(v->FileVersion)) {
                atmora::say("Warning: Trying to read a version %.10s file, you should",
                            v->FileVersion);
                atmora::say(" upgrade Atmora.\n");
            }
            return true;
        }
        case format::kNumTimes:
        case format::kNumVars:
        case format::kNr:
        case format::kNc:
        case format::kCompressMode: {
            if (!length_is(tag, length, 4)) return false;
            int *field = tag == format::kNumTimes   ? &v->NumTimes
                         : tag == format::kNumVars ? &v->NumVars
                         : tag == format::kNr ? &v->Nr
                         : tag == format::kNc ? &v->Nc
                                       : &v->CompressMode;
            take_int4(s, field);
            return true;
        }
        case format::kVarName:
        case format::kUnits: {
            const int width = tag == format::kVarName ? format::kNameBytes : format::kUnitsBytes;
            if (!length_is(tag, length, 4 + width)) return false;
            const Index r = take_index(s, "variable", tag, MAXVARS, &index);
            if (r == Index::bad) return false;
            if (r == Index::ok) take(s, tag == format::kVarName ? v->VarName[index] : v->Units[index], width);
            return true;
        }
        case format::kAllLevels: {
            if (!length_is(tag, length, 4)) return false;
            int levels;
            if (take_int4(s, &levels)) {
                // A count outside the limits is refused once the header is read.
                const int n = format::in_array(v->NumVars, MAXVARS);
                for (int i = 0; i < n; ++i) v->Nl[i] = levels;
            }
            return true;
        }
        case format::kLevels:
        case format::kLowLevel:
        case format::kTime:
        case format::kDate: {
            if (!length_is(tag, length, 8)) return false;
            const bool per_var = tag == format::kLevels || tag == format::kLowLevel;
            const Index r = per_var ? take_index(s, "variable", tag, MAXVARS, &index)
                                    : take_index(s, "time step", tag, MAXTIMES, &index);
            if (r == Index::bad) return false;
            if (r == Index::ok) {
                int *field = tag == format::kLevels   ? &v->Nl[index]
                             : tag == format::kLowLevel ? &v->LowLev[index]
                             : tag == format::kTime ? &v->TimeStamp[index]
                                           : &v->DateStamp[index];
                take_int4(s, field);
            }
            return true;
        }
        case format::kMinVal:
        case format::kMaxVal:
        case format::kVertArg: {
            if (!length_is(tag, length, 8)) return false;
            const Index r = tag == format::kVertArg ? take_index(s, "level", tag, MAXVERTARGS, &index)
                                        : take_index(s, "variable", tag, MAXVARS, &index);
            if (r == Index::bad) return false;
            if (r == Index::ok) {
                float *field = tag == format::kMinVal   ? &v->MinVal[index]
                               : tag == format::kMaxVal ? &v->MaxVal[index]
                                             : &v->VertArgs[index];
                take_float4(s, field);
            }
            return true;
        }
        case format::kVerticalSystem: {
            if (!length_is(tag, length, 4)) return false;
            take_int4(s, &v->VerticalSystem);
            if (v->VerticalSystem < 0 || v->VerticalSystem >= QGD_VERTICAL_SYSTEMS)
                atmora::say("Error: bad vertical coordinate system: %d\n", v->VerticalSystem);
            return true;
        }
        case format::kVertArg0:
        case format::kVertArg1: {
            if (!length_is(tag, length, 4)) return false;
            take_float4(s, &v->VertArgs[tag - format::kVertArg0]);
            return true;
        }
        case format::kVertArgs:
        case format::kProjArgs: {
            const int limit = tag == format::kVertArgs ? MAXVERTARGS : MAXPROJARGS;
            int n;
            if (!take_int4(s, &n)) return true;  // the file ended
            if (n < 0 || n > limit) {
                atmora::say(
                    "Error while reading header, bad count in tag %d: %d (0 to %d allowed)\n", tag,
                    n, limit);
                return false;
            }
            take_float4_array(s, tag == format::kVertArgs ? v->VertArgs : v->ProjArgs, n);
            return length_is(tag, length, 4 * n + 4);
        }
        case format::kProjection: {
            if (!length_is(tag, length, 4)) return false;
            take_int4(s, &v->Projection);
            if (format::projection_kind(v->Projection) == nullptr) {
                atmora::say("Error while reading header, bad projection (%d)\n", v->Projection);
                return false;
            }
            return true;
        }
        default:
            break;
    }
    if (tag >= format::kOldProjFirst && tag <= format::kOldProjLast) {
        if (!length_is(tag, length, 4)) return false;
        const int slot = format::old_tag_slot(v->Projection, tag);
        if (slot >= 0)
            take_float4(s, &v->ProjArgs[slot]);
        else
            skip(s, 4);
        return true;
    }
    atmora::say("Unknown tag: %d  length=%d\n", tag, length);
    skip(s, length);
    return true;
}

// A header is read at the fits strength: what the grid readers and the
// writers rely on; the rest is validation's, which only reports.
bool within_limits(const qgdstruct *v) {
    using format::Part;
    const format::Finding f = format::first_outside(v, format::Strength::fits);
    if (!f) return true;
    static const char *const kWhat[] = {"", "variables", "time steps", "rows", "columns"};
    const char *prefix = "Error while reading header, ";
    const long long value = f.value;
    switch (f.part) {
        case Part::vars:
        case Part::times:
        case Part::rows:
        case Part::columns: {
            const char *what = kWhat[static_cast<int>(f.part)];
            if (value < f.bounds.low)
                atmora::say("%snegative number of %s: %lld\n", prefix, what, value);
            else
                atmora::say("%stoo many %s: %lld (%d is maximum)\n", prefix, what, value,
                            f.bounds.high);
            break;
        }
        case Part::levels:
            atmora::say("%snegative number of levels for variable %d: %lld\n", prefix, f.var,
                        value);
            break;
        default:
            atmora::say("%stoo many levels for variable %d: %lld (%d is maximum)\n", prefix, f.var,
                        value, f.bounds.high);
            break;
    }
    return false;
}

int clamp_int(std::int64_t x) {
    if (x > INT_MAX) return INT_MAX;
    if (x < INT_MIN) return INT_MIN;
    return static_cast<int>(x);
}

}  // namespace

int read_qgd_header(qgdstruct *v) {
    HeaderStream s;
    s.fd = v->FileHandle;
    s.base = 0;
    s.len = 0;
    s.pos = 0;
    s.ended = false;

    // A cursor over a window that holds the next `need` bytes, short of the
    // end of the file; asking only for what a tag reads spares a read that
    // would meet the end of a file ending right after its header.
    auto cursor = [&s](std::int64_t need) {
        if (s.pos < s.base || s.base + s.len - s.pos < need) available(s, need);
        return Cursor{s.buf, s.pos - s.base, s.len};
    };
    auto commit = [&s](const Cursor &c) { s.pos = s.base + c.off; };

    Cursor c = cursor(8);
    int word, length;
    if (!take_int4(c, &word) || !take_int4(c, &length)) return 0;
    commit(c);
    unsigned char head[8];
    store_be32(head, static_cast<std::uint32_t>(word));
    store_be32(head + 4, static_cast<std::uint32_t>(length));
    int file_format = 0;
    if (!format::identify(head, sizeof head, &file_format)) return 0;
    v->FileFormat = file_format;
    if (file_format != QGD_FORMAT_TAGGED) return read_comp_header(v->FileHandle, v);
    v->CompressMode = 1;

    for (;;) {
        c = cursor(8);
        if (take_indexed_tags(c, v)) {
            commit(c);
            continue;
        }
        int tag;
        if (!take_int4(c, &tag) || !take_int4(c, &length)) {
            atmora::say("Error while reading header, premature EOF\n");
            return 0;
        }
        if (length < 0) {
            atmora::say("Error while reading header, negative length for tag %d: %d\n", tag,
                        length);
            return 0;
        }
        if (tag == format::kEnd) {
            skip(c, length);
            commit(c);
            break;
        }
        const std::int64_t reach = payload_reach(tag, length);
        if (c.lim - c.off < reach) {
            commit(c);
            c = cursor(reach);
        }
        const bool ok = read_tag(c, v, tag, length);
        commit(c);
        if (!ok) return 0;
    }

    if (!within_limits(v)) return 0;
    if (s.pos > INT_MAX) {
        atmora::say("Error while reading header, grid area offset too large: %lld\n",
                    static_cast<long long>(s.pos));
        return 0;
    }
    // The seek's result is the descriptor's offset, as ltell would give it.
    const off_t grid_area = lseek(s.fd, static_cast<off_t>(s.pos), SEEK_SET);
    if (grid_area < 0) {
        atmora::say("Error while reading header, cannot seek to the grid area at %lld\n",
                    static_cast<long long>(s.pos));
        return 0;
    }

    qgdVerifyStruct(v);  // for its messages only
    v->GridAreaStart = static_cast<int>(grid_area);

    // Sizes in 64 bits: a bad CompressMode is only reported, and must not overflow.
    std::int64_t step = 0;
    for (int i = 0; i < v->NumVars; ++i) {
        v->GridBytes[i] = clamp_int(format::tagged_grid_bytes(v, i));
        step += v->GridBytes[i];
    }
    v->StepBytes = clamp_int(step);
    return 1;
}

}  // namespace atmora
