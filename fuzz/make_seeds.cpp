// Writes the seed corpora of the fuzz targets: small valid files of every
// tagged mode and every legacy variant, and codec inputs, built by the same
// fixture builders as the tests.
//
//   make_seeds DIR    creates DIR/open, DIR/update, DIR/decompress, DIR/roundtrip
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "byte_builder.h"
#include "file_io.h"
#include "fixtures.h"
#include "qgd.h"

using namespace atmora_test;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A tagged file with a small reserved area, so that mutations land on the header and grids.
Bytes compact_tagged(const qgdstruct &r, std::int32_t reserved) {
    Bytes out = tagged_header(r, reserved);
    out.resize(out.size() + static_cast<std::size_t>(reserved), 0);
    for (const TaggedGrid &g : sample_grids(r)) {
        const Bytes b = tagged_grid_bytes(g, r.CompressMode);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// A header in the older style: level counts for all variables at once, single
// vertical arguments, old projection tags, an unknown tag and a newer version.
Bytes old_style_tagged() {
    TagBuilder t;
    t.magic().version("4.10").int_tag(1001, 2).int_tag(1002, 2).int_tag(1006, 2);
    t.name(0, "U").name(1, "V").units(0, "m/s").units(1, "m/s");
    t.index_int_tag(1010, 0, 120000).index_int_tag(1011, 0, 24001);
    t.index_int_tag(1010, 1, 130000).index_int_tag(1011, 1, 24001);
    t.int_tag(1004, 2).int_tag(1005, 2).int_tag(1014, 2);
    t.int_tag(2000, 2).float_tag(2001, 0.0f).float_tag(2002, 1.5f);
    t.index_float_tag(2003, 2, 3.0f);
    t.int_tag(3000, 2);
    for (int tag = 3001; tag <= 3013; ++tag) t.float_tag(tag, static_cast<float>(tag - 3000));
    t.raw_tag(4000, 4, ByteBuilder().i32(7));
    t.end_tag(0);
    qgdstruct r = small_record(2, 2, 2, 2, 2, 2);
    for (const TaggedGrid &g : sample_grids(r)) t.append(tagged_grid_bytes(g, 2));
    return t.bytes();
}

Bytes codec_shape(int mode, int nr, int nc, int nl) {
    const int selector = mode == 1 ? 0 : mode == 2 ? 1 : 2;
    return {static_cast<std::uint8_t>(selector), static_cast<std::uint8_t>(nr),
            static_cast<std::uint8_t>(nc), static_cast<std::uint8_t>(nl)};
}

std::vector<float> sample_values(int n, int kind) {
    std::vector<float> v(static_cast<std::size_t>(n));
    for (int p = 0; p < n; ++p) {
        float x = kind == 0   ? std::sin(0.37f * static_cast<float>(p)) * 50.0f
                  : kind == 1 ? 5.0f
                              : static_cast<float>(p) * 0.001f - 0.01f;
        if (p % 11 == 3) x = 1.0e35f;
        v[static_cast<std::size_t>(p)] = x;
    }
    return v;
}

Bytes roundtrip_input(int mode, int nr, int nc, int nl, int kind) {
    ByteBuilder b;
    b.raw(codec_shape(mode, nr, nc, nl));
    for (float x : sample_values(nr * nc * nl, kind)) b.f32(x);
    return b.bytes();
}

Bytes decompress_input(int mode, int nr, int nc, int nl, int kind) {
    const int n = nr * nc * nl;
    const std::vector<float> values = sample_values(n, kind);
    std::vector<unsigned char> codes(static_cast<std::size_t>(n * mode));
    std::vector<float> ga(static_cast<std::size_t>(nl)), gb(static_cast<std::size_t>(nl));
    float lo, hi;
    qgdCompressGrid(nr, nc, nl, mode, values.data(), codes.data(), ga.data(), gb.data(), &lo, &hi);
    ByteBuilder b;
    b.raw(codec_shape(mode, nr, nc, nl));
    for (float x : ga) b.f32(x);
    for (float x : gb) b.f32(x);
    // The codes as the host holds them, which is what the codec reads.
    b.raw(Bytes(codes.begin(), codes.end()));
    return b.bytes();
}

void put(const std::string &dir, const std::string &name, const Bytes &bytes) {
    write_file(dir + "/" + name, bytes);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds DIR\n");
        return 2;
    }
    const std::string root = argv[1];
    mkdir(root.c_str(), 0777);
    for (const char *sub : {"open", "update", "decompress", "roundtrip"})
        mkdir((root + "/" + sub).c_str(), 0777);

    std::vector<std::pair<std::string, Bytes>> files;
    for (int mode : {1, 2, 4}) {
        const qgdstruct r = small_record(2, 2, 2, 3, 2, mode);
        files.push_back({"tagged-mode" + std::to_string(mode), compact_tagged(r, 16)});
    }
    files.push_back({"tagged-reserved", tagged_file(small_record(1, 1, 2, 2, 1, 1))});
    files.push_back({"tagged-old-style", old_style_tagged()});
    files.push_back({"tagged-empty", TagBuilder().magic().end_tag(0).bytes()});
    for (std::uint32_t word : {0x80808080u, 0x80808081u, 0x80808082u, 0x80808083u}) {
        char name[32];
        std::snprintf(name, sizeof name, "legacy-%08x", word);
        files.push_back({name, legacy_bytes(legacy_sample(word, 2, 2, 2, 3, 2))});
    }
    for (const auto &[name, bytes] : files) {
        put(root + "/open", name, bytes);
        put(root + "/update", name, bytes);
    }
    for (int mode : {1, 2, 4}) {
        for (int kind : {0, 1, 2}) {
            const std::string name = "mode" + std::to_string(mode) + "-kind" + std::to_string(kind);
            put(root + "/decompress", name, decompress_input(mode, 3, 4, 2, kind));
            put(root + "/roundtrip", name, roundtrip_input(mode, 3, 4, 2, kind));
        }
    }
    return 0;
}
