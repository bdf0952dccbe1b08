// Tagged header writer. The whole header is composed in memory and goes out
// in one write(), so a new file costs one seek, one write and one seek over
// the reserved space; the bytes are those of writing it tag by tag.
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "binio.h"
#include "binio/byte_order.h"
#include "check.h"
#include "files/files_internal.h"
#include "messages.h"
#include "model/geometry.h"
#include "qgd.h"

namespace atmora {
namespace {

constexpr std::int32_t kMagicTag = 0x5147440A;
constexpr std::int32_t kEndTag = 9999;
constexpr int kReservedBytes = 10000;

// Header size through the end tag's 8 bytes: single tags, then per variable
// (names, units, levels, low levels, ranges) and per step (time, date).
constexpr int kSingleTagBytes = 946;
constexpr int kBytesPerVar = 118;
constexpr int kBytesPerStep = 32;
constexpr int kMaxHeaderBytes = kSingleTagBytes + kBytesPerVar * MAXVARS + kBytesPerStep * MAXTIMES;

int header_bytes(const qgdstruct *v) {
    return kSingleTagBytes + kBytesPerVar * v->NumVars + kBytesPerStep * v->NumTimes;
}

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
    h->tag(kMagicTag, 0);
    // The version written is always ours, whatever the record was read from.
    const char version[10] = {'4', '.', '3'};
    h->tag(1000, 10);
    h->raw(version, 10);
    h->single_int(1001, v->NumTimes);
    h->single_int(1002, v->NumVars);
    for (int i = 0; i < v->NumVars; ++i) {
        h->tag(1003, 14);
        h->int4(i);
        h->raw(v->VarName[i], 10);
    }
    for (int i = 0; i < v->NumVars; ++i) {
        h->tag(1015, 24);
        h->int4(i);
        h->raw(v->Units[i], 20);
    }
    for (int t = 0; t < v->NumTimes; ++t) {
        h->index_int(1010, t, v->TimeStamp[t]);
        h->index_int(1011, t, v->DateStamp[t]);
    }
    h->single_int(1004, v->Nr);
    h->single_int(1005, v->Nc);
    for (int i = 0; i < v->NumVars; ++i) {
        h->index_int(1007, i, v->Nl[i]);
        h->index_int(1008, i, v->LowLev[i]);
    }
    for (int i = 0; i < v->NumVars; ++i) {
        h->index_float(1012, i, v->MinVal[i]);
        h->index_float(1013, i, v->MaxVal[i]);
    }
    h->single_int(1014, v->CompressMode);
    h->single_int(2000, v->VerticalSystem);
    h->tag(2100, 4 + 4 * MAXVERTARGS);
    h->int4(MAXVERTARGS);
    for (int k = 0; k < MAXVERTARGS; ++k) h->float4(v->VertArgs[k]);
    h->single_int(3000, v->Projection);
    h->tag(3100, 4 + 4 * MAXPROJARGS);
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
        v->GridBytes[i] = static_cast<int>(tagged_grid_bytes(v, i));
        v->StepBytes += v->GridBytes[i];
    }

    const int size = header_bytes(v);
    // Checked before anything is written, so the header on disk stays whole.
    if (!first_write && size > v->GridAreaStart) {
        atmora::say("Error: out of header space!\n");
        return 0;
    }

    HeaderImage h;
    compose_tags(v, &h);
    h.tag(kEndTag, first_write ? kReservedBytes : v->GridAreaStart - size);
    ATMORA_CHECK(h.size == size);

    v->FilePos = 0;
    if (lseek(v->FileHandle, 0, SEEK_SET) != 0) {
        report_seek_failure();
        return 0;
    }
    const int written = write_bytes(v->FileHandle, h.bytes, size);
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
