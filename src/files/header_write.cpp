// Tagged header writer. The whole header is composed in memory, so a new
// file costs one seek, one write and one seek over the reserved space; the
// bytes are those of writing it tag by tag. A rewrite secures the space it
// needs first, so a failure on a full disk leaves the header that was there
// readable, and is ordered so that a crash halfway leaves a readable header,
// or, where the reserved space cannot hold a copy, a file no reader opens
// until qgdRepairFile puts the new header back.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "binio.h"
#include "binio/byte_order.h"
#include "binio/positioned_io.h"
#include "check.h"
#include "files/files_internal.h"
#include "format/grid_layout.h"
#include "format/limits.h"
#include "format/tags.h"
#include "messages.h"
#include "qgd.h"

namespace atmora {
namespace {

using format::kMaxHeaderBytes;
using format::kReservedBytes;

// Big-endian image of the header; sized for the largest valid record.
struct HeaderImage {
    unsigned char bytes[kMaxHeaderBytes];
    int size = 0;

    void raw(const void *p, int n) {
        ATMORA_CHECK(n >= 0 && size <= kMaxHeaderBytes - n);
        std::memcpy(bytes + size, p, static_cast<std::size_t>(n));
        size += n;
    }
    void u32(std::uint32_t x) {
        unsigned char b[4];
        store_be32(b, x);
        raw(b, 4);
    }
    void int4(std::int32_t x) { u32(static_cast<std::uint32_t>(x)); }
    void float4(float f) {
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        u32(bits);
    }
    void tag(std::int32_t number, int length) {
        int4(number);
        int4(length);
    }
    void index_int(std::int32_t number, int index, int value) {
        tag(number, 8);
        int4(index);
        int4(value);
    }
    void index_float(std::int32_t number, int index, float value) {
        tag(number, 8);
        int4(index);
        float4(value);
    }
    void single_int(std::int32_t number, int value) {
        tag(number, 4);
        int4(value);
    }
};

// Every tag before the end tag, in the order readers of old files expect.
void compose_tags(const qgdstruct *v, HeaderImage *h) {
    using namespace format;
    h->tag(static_cast<std::int32_t>(kMagic), 0);
    // The version written is always ours, whatever the record was read from.
    char version[kVersionBytes] = {};
    std::memcpy(version, kCurrentVersion, sizeof kCurrentVersion - 1);
    h->tag(kVersion, kVersionBytes);
    h->raw(version, kVersionBytes);
    h->single_int(kNumTimes, v->NumTimes);
    h->single_int(kNumVars, v->NumVars);
    for (int i = 0; i < v->NumVars; ++i) {
        h->tag(kVarName, 4 + kNameBytes);
        h->int4(i);
        h->raw(v->VarName[i], kNameBytes);
    }
    for (int i = 0; i < v->NumVars; ++i) {
        h->tag(kUnits, 4 + kUnitsBytes);
        h->int4(i);
        h->raw(v->Units[i], kUnitsBytes);
    }
    for (int t = 0; t < v->NumTimes; ++t) {
        h->index_int(kTime, t, v->TimeStamp[t]);
        h->index_int(kDate, t, v->DateStamp[t]);
    }
    h->single_int(kNr, v->Nr);
    h->single_int(kNc, v->Nc);
    for (int i = 0; i < v->NumVars; ++i) {
        h->index_int(kLevels, i, v->Nl[i]);
        h->index_int(kLowLevel, i, v->LowLev[i]);
    }
    for (int i = 0; i < v->NumVars; ++i) {
        h->index_float(kMinVal, i, v->MinVal[i]);
        h->index_float(kMaxVal, i, v->MaxVal[i]);
    }
    h->single_int(kCompressMode, v->CompressMode);
    h->single_int(kVerticalSystem, v->VerticalSystem);
    h->tag(kVertArgs, 4 + 4 * MAXVERTARGS);
    h->int4(MAXVERTARGS);
    for (int k = 0; k < MAXVERTARGS; ++k) h->float4(v->VertArgs[k]);
    h->single_int(kProjection, v->Projection);
    h->tag(kProjArgs, 4 + 4 * MAXPROJARGS);
    h->int4(MAXPROJARGS);
    for (int k = 0; k < MAXPROJARGS; ++k) h->float4(v->ProjArgs[k]);
}

// FilePos after a write that stopped at `written` bytes, counted as tag by
// tag writing counts it: a tag whose number and length are out counts whole.
int counted_bytes(const HeaderImage &h, int written) {
    int pos = 0;
    while (pos + 8 <= written) {
        const std::uint32_t length = load_be32(h.bytes + pos + 4);
        pos += 8 + static_cast<int>(length);
    }
    return pos;
}

// The blocks under bytes [0, end), asked for before anything is written:
// when the disk has none left, the rewrite fails with the old header whole.
// Where the request cannot be made at all (a device, a descriptor the
// fallback cannot read), the writes below find out for themselves.
bool blocks_for(int fd, std::int64_t end) {
    const int e = posix_fallocate(fd, 0, static_cast<off_t>(end));
    return e != ENOSPC && e != EFBIG && e != EDQUOT;
}

// The header on disk as a rewrite finds it: its bytes from offset 0 and the
// offset just past its end tag (-1 when none was found in them).
struct OldHeader {
    unsigned char bytes[kMaxHeaderBytes];
    std::int64_t got = 0;
    std::int64_t end = -1;
};

void read_old_header(int fd, int limit, OldHeader *o) {
    o->got = read_up_to(fd, o->bytes, static_cast<std::size_t>(limit), 0);
    o->end = end_of_tags(o->bytes, o->got);
}

void report_write_failure() {
    atmora::say("Error: header write failed, disk full?\n");
}
void report_seek_failure() {
    atmora::say("Error: header seek failed\n");
}

// Once grids lie in the file, a rewrite may add steps but must not move them:
// every grid keeps its size and every step its length.
bool grids_stay_put(const qgdstruct *v, const int *file_grid_bytes, int file_step_bytes) {
    struct stat st;
    if (fstat(v->FileHandle, &st) != 0 || st.st_size <= v->GridAreaStart) return true;
    for (int i = 0; i < v->NumVars; ++i) {
        if (v->GridBytes[i] != file_grid_bytes[i] && v->StepBytes == file_step_bytes) {
            atmora::say(
                "Error: the file holds grids, and a grid of variable %d would take %d bytes "
                "(%d in the file)\n",
                i, v->GridBytes[i], file_grid_bytes[i]);
            return false;
        }
    }
    if (v->StepBytes != file_step_bytes) {
        atmora::say(
            "Error: the file holds grids, and a time step would take %d bytes (%d in the "
            "file)\n",
            v->StepBytes, file_step_bytes);
        return false;
    }
    return true;
}

// The whole header from offset 0, the descriptor left just past it. A short
// transfer is continued: stopping halfway would leave the new header's head
// in front of whatever followed.
bool write_from_start(qgdstruct *v, const HeaderImage &h) {
    if (lseek(v->FileHandle, 0, SEEK_SET) != 0) {
        report_seek_failure();
        return false;
    }
    int written = 0;
    while (written < h.size) {
        const int put = write_bytes(v->FileHandle, h.bytes + written, h.size - written);
        if (put <= 0) break;
        written += put;
    }
    if (written != h.size) {
        v->FilePos = counted_bytes(h, written);
        report_write_failure();
        return false;
    }
    return true;
}

// The first header of a new file, and the reserved bytes skipped after it.
int write_first(qgdstruct *v, const HeaderImage &h) {
    if (!write_from_start(v, h)) return 0;
    // Like every tag, the end tag counts its reserved bytes as header.
    v->FilePos = h.size + kReservedBytes;
    // The reserved bytes stay a hole until a grid is written beyond them.
    const off_t grid_area = lseek(v->FileHandle, kReservedBytes, SEEK_CUR);
    if (grid_area != static_cast<off_t>(h.size) + kReservedBytes) {
        report_seek_failure();
        return 0;
    }
    v->GridAreaStart = static_cast<int>(grid_area);
    return 1;
}

// With durable, what was written reaches the disk before anything more is.
bool barrier(int fd, bool durable) {
    return !durable || fdatasync(fd) == 0;
}

bool put_word(int fd, std::int64_t offset, std::uint32_t word) {
    unsigned char b[4];
    store_be32(b, word);
    return write_at(fd, b, 4, offset);
}

// A rescue copy left behind harms no reader, and a repair removes it.
void drop_rescue(int fd, off_t end) {
    if (ftruncate(fd, end) != 0) {
    }
}

// A rewrite whose old header could not be read, or that leaves too little
// free space for a copy, goes in place while the magic tag's length word
// says kRewriting, so a crash in it leaves a file every reader refuses, not
// one that reads a mix of two headers; the new header's rescue copy past
// the end of the file lets qgdRepairFile put it back. A header that grew
// reaches into the reserved bytes, which a new file leaves as a hole: on a
// full disk they cannot be written. That part goes first, where the old end
// tag hides it, so a failure leaves the old header whole. A later failure
// puts the old header back, under the same guard.
int rewrite_at_once(qgdstruct *v, const HeaderImage &h, const OldHeader &old, bool durable) {
    const int fd = v->FileHandle;
    // A header is written from offset 0: a descriptor without one is told as such.
    if (lseek(fd, 0, SEEK_SET) != 0) {
        report_seek_failure();
        return 0;
    }
    struct stat st;
    if (!blocks_for(fd, h.size) ||
        (old.end >= 0 && old.end < h.size &&
         (!write_at(fd, h.bytes + old.end, static_cast<std::size_t>(h.size - old.end), old.end) ||
          !barrier(fd, durable))) ||
        fstat(fd, &st) != 0) {
        report_write_failure();
        return 0;
    }
    const off_t end = st.st_size;
    if (!write_header_rescue(fd, h.bytes, h.size, end) || !barrier(fd, durable)) {
        drop_rescue(fd, end);
        report_write_failure();
        return 0;
    }
    std::size_t written = 0;
    const bool guarded = put_word(fd, 4, format::kRewriting) && barrier(fd, durable);
    const bool ok = guarded &&
                    write_at(fd, h.bytes + 8, static_cast<std::size_t>(h.size - 8), 8, &written) &&
                    barrier(fd, durable) && put_word(fd, 4, 0) && barrier(fd, durable);
    if (!ok) {
        if (guarded) v->FilePos = counted_bytes(h, 8 + static_cast<int>(written));
        // Without the old header's bytes the file stays refused, for a repair.
        if (old.end >= 16 && put_word(fd, 4, format::kRewriting) &&
            write_at(fd, old.bytes + 8, static_cast<std::size_t>(old.end - 8), 8) &&
            barrier(fd, durable) && put_word(fd, 4, 0) && barrier(fd, durable))
            drop_rescue(fd, end);
        report_write_failure();
        return 0;
    }
    drop_rescue(fd, end);
    v->FilePos = v->GridAreaStart;
    // Where a rewrite from offset 0 would have left the descriptor.
    if (lseek(fd, h.size, SEEK_SET) != static_cast<off_t>(h.size)) {
        report_seek_failure();
        return 0;
    }
    return 1;
}

// A rewrite in place, ordered so that a crash at any point, even halfway
// through one write, leaves a header that reads right: the old one or the
// new one. With p the offset past both headers:
//  1. the new tags (without the magic tag) go to p, beyond every end tag
//     that a reader meets, ended by an end tag that reaches the grid area;
//  2. the version tag at offset 8 becomes the skip tag, which readers pass
//     over (the old header still reads, less its version text); then its
//     length grows to reach p, where the new tags are read;
//  3. the new header goes to its place, unread behind the skip;
//  4. the skip's length goes back to 10 and its number back to the version
//     tag's: the new header reads from its place;
//  5. the reserved bytes under the copy get back what they held.
// Steps 2 and 4 are aligned 4-byte writes whose upper halves do not change.
// A reader that opens the file between 2 and 4 prints one line for the skip.
// With durable, each step reaches the disk before the next begins.
int rewrite_in_order(qgdstruct *v, HeaderImage &h, const OldHeader &old, bool durable) {
    const int fd = v->FileHandle;
    const std::int64_t copy_at = old.end > h.size ? old.end : h.size;
    const std::int64_t copy_bytes = h.size - 8;
    struct stat st;
    if (fstat(fd, &st) != 0 || !blocks_for(fd, copy_at + copy_bytes)) {
        report_write_failure();
        return 0;
    }
    unsigned char held[kMaxHeaderBytes];
    std::int64_t held_bytes = st.st_size - copy_at;
    if (held_bytes > copy_bytes) held_bytes = copy_bytes;
    if (held_bytes > 0 &&
        read_up_to(fd, held, static_cast<std::size_t>(held_bytes), copy_at) != held_bytes) {
        report_write_failure();
        return 0;
    }
    const std::uint32_t end_length = load_be32(h.bytes + h.size - 4);
    store_be32(h.bytes + h.size - 4,
               static_cast<std::uint32_t>(v->GridAreaStart - copy_at - copy_bytes));
    const bool copied = write_at(fd, h.bytes + 8, static_cast<std::size_t>(copy_bytes), copy_at);
    store_be32(h.bytes + h.size - 4, end_length);
    const bool ok = copied && barrier(fd, durable) && put_word(fd, 8, format::kSkip) &&
                    put_word(fd, 12, static_cast<std::uint32_t>(copy_at - 16)) &&
                    barrier(fd, durable) &&
                    write_at(fd, h.bytes + 16, static_cast<std::size_t>(h.size - 16), 16) &&
                    barrier(fd, durable) && put_word(fd, 12, format::kVersionBytes) &&
                    put_word(fd, 8, format::kVersion) && barrier(fd, durable);
    if (!ok) {
        report_write_failure();
        return 0;
    }
    v->FilePos = v->GridAreaStart;
    // The header is in place; a failure here leaves only the copy behind,
    // in bytes no reader looks at.
    const std::int64_t old_size = st.st_size > h.size ? st.st_size : h.size;
    if ((held_bytes > 0 && !write_at(fd, held, static_cast<std::size_t>(held_bytes), copy_at)) ||
        (old_size < copy_at + copy_bytes && ftruncate(fd, static_cast<off_t>(old_size)) != 0)) {
        report_write_failure();
        return 0;
    }
    // Where a rewrite from offset 0 would have left the descriptor.
    if (lseek(fd, h.size, SEEK_SET) != static_cast<off_t>(h.size)) {
        report_seek_failure();
        return 0;
    }
    return 1;
}

int rewrite(qgdstruct *v, HeaderImage &h, bool durable) {
    OldHeader old;
    read_old_header(v->FileHandle,
                    v->GridAreaStart < kMaxHeaderBytes ? v->GridAreaStart : kMaxHeaderBytes, &old);
    // The same header again: nothing to write.
    if (old.end == h.size &&
        std::memcmp(old.bytes, h.bytes, static_cast<std::size_t>(h.size)) == 0) {
        v->FilePos = v->GridAreaStart;
        return lseek(v->FileHandle, h.size, SEEK_SET) == static_cast<off_t>(h.size)
                   ? 1
                   : (report_seek_failure(), 0);
    }
    // The skip takes the old header's version tag, as this writer lays it
    // out, and its upper half must stay as it is.
    const std::int64_t copy_at = old.end > h.size ? old.end : h.size;
    const bool ordered = old.end >= 16 && load_be32(old.bytes + 8) == format::kVersion &&
                         load_be32(old.bytes + 12) == format::kVersionBytes &&
                         copy_at + h.size - 8 <= v->GridAreaStart && copy_at - 16 <= 0xFFFF;
    return ordered ? rewrite_in_order(v, h, old, durable) : rewrite_at_once(v, h, old, durable);
}

}  // namespace

std::int64_t end_of_tags(const unsigned char *b, std::int64_t n) {
    std::int64_t pos = 0;
    while (pos + 8 <= n) {
        const std::uint32_t tag = load_be32(b + pos);
        const auto length = static_cast<std::int32_t>(load_be32(b + pos + 4));
        if (tag == static_cast<std::uint32_t>(format::kEnd)) return pos + 8;
        if (length < 0) return -1;
        pos += 8 + static_cast<std::int64_t>(length);
    }
    return -1;
}

bool header_writable(const qgdstruct *v) {
    if (v->FileFormat != QGD_FORMAT_TAGGED) {
        atmora::say("Error: qgd library can't write cgrid format files.\n");
        return false;
    }
    return qgdVerifyStruct(v) == 1;
}

int write_qgd_header(qgdstruct *v, bool durable) {
    if (!header_writable(v)) return 0;
    // A valid record keeps every count within the arrays the image walks.
    ATMORA_CHECK(v->NumVars >= 0 && v->NumVars <= MAXVARS);
    ATMORA_CHECK(v->NumTimes >= 0 && v->NumTimes <= MAXTIMES);

    const bool first_write = v->GridAreaStart == 0;
    int file_grid_bytes[MAXVARS];
    std::memcpy(file_grid_bytes, v->GridBytes, sizeof file_grid_bytes);
    const int file_step_bytes = v->StepBytes;
    auto keep_file_layout = [&] {
        std::memcpy(v->GridBytes, file_grid_bytes, sizeof file_grid_bytes);
        v->StepBytes = file_step_bytes;
    };
    v->StepBytes = 0;
    for (int i = 0; i < v->NumVars; ++i) {
        v->GridBytes[i] = static_cast<int>(format::tagged_grid_bytes(v, i));
        v->StepBytes += v->GridBytes[i];
    }

    const int size = format::header_bytes(v->NumVars, v->NumTimes);
    // Checked before anything is written, so the header on disk stays whole.
    if (!first_write && size > v->GridAreaStart) {
        atmora::say("Error: out of header space!\n");
        keep_file_layout();
        return 0;
    }
    if (!first_write && !grids_stay_put(v, file_grid_bytes, file_step_bytes)) {
        keep_file_layout();
        return 0;
    }

    HeaderImage h;
    compose_tags(v, &h);
    h.tag(format::kEnd, first_write ? kReservedBytes : v->GridAreaStart - size);
    ATMORA_CHECK(h.size == size);

    v->FilePos = 0;
    return first_write ? write_first(v, h) : rewrite(v, h, durable);
}

}  // namespace atmora
