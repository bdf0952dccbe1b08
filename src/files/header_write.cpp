// Tagged header writer. The whole header is composed in memory and goes out
// in one write(), so a new file costs one seek, one write and one seek over
// the reserved space; the bytes are those of writing it tag by tag. A
// rewrite secures the space it needs first, so a failure on a full disk
// leaves the header that was there readable.
#include <fcntl.h>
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
#include "format/tags.h"
#include "messages.h"
#include "format/grid_layout.h"
#include "format/limits.h"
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

// End of the header on disk (just past its end tag) when that lies within
// the first `limit` bytes, else -1 (a longer header, or none to be found).
std::int64_t header_end_on_disk(int fd, int limit) {
    unsigned char old[kMaxHeaderBytes];
    const std::int64_t got = read_up_to(fd, old, static_cast<std::size_t>(limit), 0);
    std::int64_t pos = 0;
    while (pos + 8 <= got) {
        const std::uint32_t tag = load_be32(old + pos);
        const auto length = static_cast<std::int32_t>(load_be32(old + pos + 4));
        if (tag == static_cast<std::uint32_t>(format::kEnd)) return pos + 8;
        if (length < 0) return -1;
        pos += 8 + static_cast<std::int64_t>(length);
    }
    return -1;
}

// The blocks under the whole header, asked for before anything is written:
// when the disk has none left, the rewrite fails with the old header whole.
// Where the request cannot be made at all (a device, a descriptor the
// fallback cannot read), the write below finds out for itself.
bool blocks_for_header(int fd, int size) {
    const int e = posix_fallocate(fd, 0, static_cast<off_t>(size));
    return e != ENOSPC && e != EFBIG && e != EDQUOT;
}

// A header that grew reaches into the reserved bytes, which a new file
// leaves as a hole: on a full disk they cannot be written. That part goes
// first, where the old end tag hides it, so a failure leaves the old header
// whole; the rewrite from offset 0 then only overwrites blocks that exist.
bool grow_into_reserved_bytes(int fd, const HeaderImage &h) {
    const std::int64_t old_end = header_end_on_disk(fd, h.size);
    if (old_end < 0 || old_end >= h.size) return true;
    return write_at(fd, h.bytes + old_end, static_cast<std::size_t>(h.size - old_end), old_end);
}

void report_write_failure() {
    atmora::say("Error: header write failed, disk full?\n");
}
void report_seek_failure() {
    atmora::say("Error: header seek failed\n");
}

}  // namespace

int write_qgd_header(qgdstruct *v) {
    if (v->FileFormat != 0) {
        atmora::say("Error: qgd library can't write cgrid format files.\n");
        return 0;
    }
    if (!qgdVerifyStruct(v)) return 0;
    // A valid record keeps every count within the arrays the image walks.
    ATMORA_CHECK(v->NumVars >= 0 && v->NumVars <= MAXVARS);
    ATMORA_CHECK(v->NumTimes >= 0 && v->NumTimes <= MAXTIMES);

    const bool first_write = v->GridAreaStart == 0;
    v->StepBytes = 0;
    for (int i = 0; i < v->NumVars; ++i) {
        v->GridBytes[i] = static_cast<int>(format::tagged_grid_bytes(v, i));
        v->StepBytes += v->GridBytes[i];
    }

    const int size = format::header_bytes(v->NumVars, v->NumTimes);
    // Checked before anything is written, so the header on disk stays whole.
    if (!first_write && size > v->GridAreaStart) {
        atmora::say("Error: out of header space!\n");
        return 0;
    }

    HeaderImage h;
    compose_tags(v, &h);
    h.tag(format::kEnd, first_write ? kReservedBytes : v->GridAreaStart - size);
    ATMORA_CHECK(h.size == size);

    v->FilePos = 0;
    if (!first_write &&
        (!blocks_for_header(v->FileHandle, size) || !grow_into_reserved_bytes(v->FileHandle, h))) {
        report_write_failure();
        return 0;
    }
    if (lseek(v->FileHandle, 0, SEEK_SET) != 0) {
        report_seek_failure();
        return 0;
    }
    // A short transfer is continued: stopping halfway would leave the new
    // header's head in front of the old header's tail.
    int written = 0;
    while (written < size) {
        const int put = write_bytes(v->FileHandle, h.bytes + written, size - written);
        if (put <= 0) break;
        written += put;
    }
    if (written != size) {
        v->FilePos = counted_bytes(h, written);
        report_write_failure();
        return 0;
    }
    // Like every tag, the end tag counts its reserved bytes as header.
    v->FilePos = first_write ? size + kReservedBytes : v->GridAreaStart;
    if (first_write) {
        // The reserved bytes stay a hole until a grid is written beyond them.
        const off_t grid_area = lseek(v->FileHandle, kReservedBytes, SEEK_CUR);
        if (grid_area != static_cast<off_t>(size) + kReservedBytes) {
            report_seek_failure();
            return 0;
        }
        v->GridAreaStart = static_cast<int>(grid_area);
    }
    return 1;
}

}  // namespace atmora
