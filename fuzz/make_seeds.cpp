// Writes the seed corpora of the fuzz targets: small valid files of every
// bytes per point of the tagged format and every legacy variant, and codec
// inputs, built by the same fixture builders as the tests.
//
//   make_seeds DIR    creates DIR/open, DIR/update, DIR/decompress, DIR/roundtrip,
//                     DIR/stored_grid and DIR/gdal, and where their parts
//                     were built DIR/cf_inverse and DIR/netcdf
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#ifdef ATMORA_SEEDS_NETCDF
#include <netcdf.h>
#endif

#include "byte_builder.h"
#include "file_io.h"
#include "fixtures.h"
#include "qgd.h"
#ifdef ATMORA_SEEDS_CF
#include "qgd_cf.h"
#endif

using namespace atmora_test;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A tagged file with a small reserved area, so that mutations land on the header and grids.
Bytes compact_tagged(const qgdstruct &r, std::int32_t reserved) {
    // The header is told the size of the reserved area and the resize below then adds exactly that
    // many zero bytes. Both must use the same number, or the first grid would not start where the
    // header says it does.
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
    // Everything up to end_tag forms the header, and the grids are appended after it. The tag
    // numbers are written out here rather than taken from a record, so the counts in the header
    // and those of the record further down have to be kept equal by hand.
    TagBuilder t;
    t.magic().version("4.10").int_tag(1001, 2).int_tag(1002, 2).int_tag(1006, 2);
    t.name(0, "U").name(1, "V").units(0, "m/s").units(1, "m/s");
    t.index_int_tag(1010, 0, 120000).index_int_tag(1011, 0, 24001);
    t.index_int_tag(1010, 1, 130000).index_int_tag(1011, 1, 24001);
    t.int_tag(1004, 2).int_tag(1005, 2).int_tag(1014, 2);
    t.int_tag(2000, 2).float_tag(2001, 0.0f).float_tag(2002, 1.5f);
    t.index_float_tag(2003, 2, 3.0f);
    t.int_tag(3000, 2);
    // Tag 3001 gets 1.0, tag 3002 gets 2.0 and so on up to 13.0 for tag 3013, so a value that
    // lands in the wrong slot can be told from its neighbours.
    for (int tag = 3001; tag <= 3013; ++tag) t.float_tag(tag, static_cast<float>(tag - 3000));
    // The length given here, 4, must match the payload, one 32-bit integer, because a reader that
    // does not know the tag can only step over it by its length.
    t.raw_tag(4000, 4, ByteBuilder().i32(7));
    t.end_tag(0);
    // This record serves only to generate grids. Its last argument is the bytes per point and must
    // equal the 2 passed to tagged_grid_bytes.
    qgdstruct r = small_record(2, 2, 2, 2, 2, 2);
    for (const TaggedGrid &g : sample_grids(r)) t.append(tagged_grid_bytes(g, 2));
    return t.bytes();
}

// Builds the four-byte prefix of the codec inputs: a selector, then rows, columns and levels.
// Bytes per point 1, 2 and 4 become selectors 0, 1 and 2, so 4 bytes with a 3 by 4 by 2 grid gives
// 2, 3, 4, 2. Each size is narrowed to one byte and must stay below 256.
Bytes codec_shape(int bytes_per_point, int nr, int nc, int nl) {
    const int selector = bytes_per_point == 1 ? 0 : bytes_per_point == 2 ? 1 : 2;
    return {static_cast<std::uint8_t>(selector), static_cast<std::uint8_t>(nr),
            static_cast<std::uint8_t>(nc), static_cast<std::uint8_t>(nl)};
}

// Kind 0 is a sine wave between -50 and 50, kind 1 a constant field with no spread, and any other
// kind a fine ramp that starts at -0.01 and crosses zero near p = 10.
std::vector<float> sample_values(int n, int kind) {
    std::vector<float> v(static_cast<std::size_t>(n));
    for (int p = 0; p < n; ++p) {
        float x = kind == 0   ? std::sin(0.37f * static_cast<float>(p)) * 50.0f
                  : kind == 1 ? 5.0f
                              : static_cast<float>(p) * 0.001f - 0.01f;
        // Puts one huge value among ordinary ones at every eleventh point from 3 on. With 24
        // points that is p = 3 and p = 14, so even the constant kind is not wholly uniform.
        if (p % 11 == 3) x = 1.0e35f;
        v[static_cast<std::size_t>(p)] = x;
    }
    return v;
}

// Prefix first, then the plain values. A 3 by 4 by 2 grid takes 4 + 24 * 4 = 100 bytes, whatever
// the bytes per point, since the values are not yet packed.
Bytes roundtrip_input(int bytes_per_point, int nr, int nc, int nl, int kind) {
    ByteBuilder b;
    b.raw(codec_shape(bytes_per_point, nr, nc, nl));
    for (float x : sample_values(nr * nc * nl, kind)) b.f32(x);
    return b.bytes();
}

// Runs the real compressor first, so that the two per-level arrays and the codes in the seed
// belong together. The layout is prefix, all of ga, all of gb, then the codes: at 2 bytes per
// point a 3 by 4 by 2 grid takes 4 + 8 + 8 + 48 = 68 bytes. The outputs lo and hi are required by
// the call but not stored.
Bytes decompress_input(int bytes_per_point, int nr, int nc, int nl, int kind) {
    const int n = nr * nc * nl;
    const std::vector<float> values = sample_values(n, kind);
    std::vector<unsigned char> codes(static_cast<std::size_t>(n * bytes_per_point));
    std::vector<float> ga(static_cast<std::size_t>(nl)), gb(static_cast<std::size_t>(nl));
    float lo, hi;
    qgdCompressGrid(nr, nc, nl, bytes_per_point, values.data(), codes.data(), ga.data(), gb.data(),
                    &lo, &hi);
    ByteBuilder b;
    b.raw(codec_shape(bytes_per_point, nr, nc, nl));
    for (float x : ga) b.f32(x);
    for (float x : gb) b.f32(x);
    // The codes as the host holds them, which is what the codec reads.
    b.raw(Bytes(codes.begin(), codes.end()));
    return b.bytes();
}

void put(const std::string &dir, const std::string &name, const Bytes &bytes) {
    write_file(dir + "/" + name, bytes);
}

// One stored grid with the header the stored-grid target reads: form, bytes
// per point, rows, columns, levels, no size change.
Bytes stored_grid_input(int form, int bytes_per_point, const qgdstruct &r, const Bytes &stored) {
    // Uses the same selector mapping as codec_shape, but the form byte comes first and a zero byte
    // ends the header, so the stored grid starts at offset 6. The level count is that of variable
    // 0, so the grid passed in must belong to that variable.
    const int selector = bytes_per_point == 1 ? 0 : bytes_per_point == 2 ? 1 : 2;
    Bytes out{static_cast<std::uint8_t>(form), static_cast<std::uint8_t>(selector),
              static_cast<std::uint8_t>(r.Nr), static_cast<std::uint8_t>(r.Nc),
              static_cast<std::uint8_t>(r.Nl[0]), 0};
    out.insert(out.end(), stored.begin(), stored.end());
    return out;
}

#ifdef ATMORA_SEEDS_CF
// The CF description of a record of each projection, as the inverse reads it.
void cf_seeds(const std::string &dir) {
    const std::vector<std::pair<int, std::vector<float>>> grids = {
        {QGD_PROJ_LATLON, {60.0f, -10.0f, 0.5f, 0.25f}},
        {QGD_PROJ_LAMBERT, {30.0f, 60.0f, 4.5f, 3.5f, -100.0f, 50.0f}},
        {QGD_PROJ_STEREOGRAPHIC, {90.0f, -105.0f, 3.5f, 4.5f, 60.0f}},
        {QGD_PROJ_ROTATED, {10.0f, -5.0f, 0.5f, 0.5f, 40.0f, 10.0f, 0.0f}},
        {QGD_PROJ_GENERIC, {0.0f, 0.0f, 1.0f, 1.0f}},
    };
    for (const auto &[projection, args] : grids) {
        // The fifth argument gives three levels, which is why the loop below fills three vertical
        // arguments.
        qgdstruct r = small_record(2, 2, 4, 5, 3, 2);
        r.Projection = projection;
        // The lists differ in length, from four to seven entries. Entries past the end of a list
        // keep what small_record put there.
        for (std::size_t i = 0; i < args.size(); ++i) r.ProjArgs[i] = args[i];
        r.VerticalSystem = projection == QGD_PROJ_LATLON ? QGD_VERT_MB_LEVELS : QGD_VERT_KM_LEVELS;
        // The latitude/longitude record gets the heights of 1000, 850 and 700 hPa; the others get
        // 1, 2 and 3 km.
        for (int k = 0; k < 3; ++k)
            r.VertArgs[k] = projection == QGD_PROJ_LATLON ? pressure_to_height(1000.0f - 150.0f * static_cast<float>(k))
                                            : 1.0f + static_cast<float>(k);
        char message[256];
        char *text = qgdDescribeCF(&r, message, sizeof message);
        // A projection that cannot be described is reported and left out; the others are still
        // written and the exit status stays 0.
        if (text == nullptr) {
            std::fprintf(stderr, "make_seeds: projection %d: %s\n", projection, message);
            continue;
        }
        // The text belongs to the library, so it is copied before qgdFreeCF releases it.
        const std::string json = text;
        qgdFreeCF(text);
        put(dir, "projection" + std::to_string(projection), Bytes(json.begin(), json.end()));
    }
}
#endif

#ifdef ATMORA_SEEDS_NETCDF
// Ends the program at the first netCDF error, so no later call runs on an id that was never set.
void nc_ok(int status) {
    if (status != NC_NOERR) {
        std::fprintf(stderr, "make_seeds: %s\n", nc_strerror(status));
        std::exit(1);
    }
}

// Small CF files in the classic formats: a latitude/longitude grid on
// pressure levels with a packed surface field, and a polar stereographic one.
void netcdf_seed(const std::string &path, int format, bool polar) {
    int nc, t, k, y, x;
    // NC_CLOBBER lets a second run replace the file. A format of 0 adds no flag and leaves the
    // library's default format.
    nc_ok(nc_create(path.c_str(), NC_CLOBBER | format, &nc));
    nc_ok(nc_def_dim(nc, "time", NC_UNLIMITED, &t));
    nc_ok(nc_def_dim(nc, "lev", 2, &k));
    nc_ok(nc_def_dim(nc, polar ? "y" : "lat", 3, &y));
    nc_ok(nc_def_dim(nc, polar ? "x" : "lon", 4, &x));
    int vt, vk, vy, vx, va, vs, crs = -1;
    nc_ok(nc_def_var(nc, "time", NC_DOUBLE, 1, &t, &vt));
    // The attribute lengths are counted by hand and leave out the terminating null: this text has
    // 26 characters. Changing a text means changing its number too.
    nc_ok(nc_put_att_text(nc, vt, "units", 26, "hours since 2000-01-01 0:0"));
    nc_ok(nc_def_var(nc, "lev", NC_FLOAT, 1, &k, &vk));
    nc_ok(nc_put_att_text(nc, vk, "units", 3, "hPa"));
    nc_ok(nc_put_att_text(nc, vk, "positive", 4, "down"));
    nc_ok(nc_def_var(nc, polar ? "y" : "lat", NC_DOUBLE, 1, &y, &vy));
    nc_ok(nc_def_var(nc, polar ? "x" : "lon", NC_DOUBLE, 1, &x, &vx));
    if (polar) {
        nc_ok(nc_put_att_text(nc, vy, "units", 2, "km"));
        nc_ok(nc_put_att_text(nc, vy, "standard_name", 23, "projection_y_coordinate"));
        nc_ok(nc_put_att_text(nc, vx, "units", 2, "km"));
        nc_ok(nc_put_att_text(nc, vx, "standard_name", 23, "projection_x_coordinate"));
        // A scalar variable that only carries the projection's attributes. No value is written to
        // it; the data variables refer to it by name through grid_mapping.
        nc_ok(nc_def_var(nc, "crs", NC_INT, 0, nullptr, &crs));
        nc_ok(nc_put_att_text(nc, crs, "grid_mapping_name", 19, "polar_stereographic"));
        const double pole = 90.0, lon = -105.0;
        nc_ok(nc_put_att_double(nc, crs, "latitude_of_projection_origin", NC_DOUBLE, 1, &pole));
        nc_ok(nc_put_att_double(nc, crs, "straight_vertical_longitude_from_pole", NC_DOUBLE, 1, &lon));
        nc_ok(nc_put_att_double(nc, crs, "standard_parallel", NC_DOUBLE, 1, &pole));
    } else {
        nc_ok(nc_put_att_text(nc, vy, "units", 13, "degrees_north"));
        nc_ok(nc_put_att_text(nc, vx, "units", 12, "degrees_east"));
    }
    // Slowest dimension first. Time is the unlimited dimension, and the classic formats accept
    // that one only in first place.
    const int d4[] = {t, k, y, x}, d3[] = {t, y, x};
    nc_ok(nc_def_var(nc, "T", NC_FLOAT, 4, d4, &va));
    nc_ok(nc_put_att_text(nc, va, "units", 1, "K"));
    const float fill = -999.0f;
    nc_ok(nc_put_att_float(nc, va, "_FillValue", NC_FLOAT, 1, &fill));
    nc_ok(nc_def_var(nc, "PS", NC_SHORT, 3, d3, &vs));
    // Readers unpack as packed * 0.5 + 1000. The packed values below run from -20 to 49, which
    // gives 990 to 1024.5.
    const float scale = 0.5f, offset = 1000.0f;
    nc_ok(nc_put_att_float(nc, vs, "scale_factor", NC_FLOAT, 1, &scale));
    nc_ok(nc_put_att_float(nc, vs, "add_offset", NC_FLOAT, 1, &offset));
    if (polar) {
        nc_ok(nc_put_att_text(nc, va, "grid_mapping", 3, "crs"));
        nc_ok(nc_put_att_text(nc, vs, "grid_mapping", 3, "crs"));
    }
    // The classic formats take data only after define mode ends, so every dimension, variable and
    // attribute must be defined above this call.
    nc_ok(nc_enddef(nc));
    const double times[] = {0.0, 6.0}, levs_y[] = {50.0, 40.0, 30.0}, xs[] = {0.0, 10.0, 20.0, 30.0};
    const float levs[] = {1000.0f, 500.0f};
    const std::size_t start[] = {0}, two[] = {2};
    // The unlimited dimension has length 0 until data is written, so the count of two steps is
    // given explicitly. The fixed-size coordinates can be written whole.
    nc_ok(nc_put_vara_double(nc, vt, start, two, times));
    nc_ok(nc_put_var_float(nc, vk, levs));
    nc_ok(nc_put_var_double(nc, vy, levs_y));
    nc_ok(nc_put_var_double(nc, vx, xs));
    float values[2 * 2 * 3 * 4];
    short packed[2 * 3 * 4];
    // Point 7 is the first step, first level, row 1, column 3, as 7 = 1 * 4 + 3. It alone holds
    // the fill value; the rest run from 250 to 297.
    for (int i = 0; i < 48; ++i) values[i] = i == 7 ? fill : 250.0f + static_cast<float>(i);
    for (int i = 0; i < 24; ++i) packed[i] = static_cast<short>(i * 3 - 20);
    const std::size_t s4[] = {0, 0, 0, 0}, c4[] = {2, 2, 3, 4}, s3[] = {0, 0, 0}, c3[] = {2, 3, 4};
    nc_ok(nc_put_vara_float(nc, va, s4, c4, values));
    nc_ok(nc_put_vara_short(nc, vs, s3, c3, packed));
    nc_ok(nc_close(nc));
}
#endif

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds DIR\n");
        return 2;
    }
    const std::string root = argv[1];
    // The results of mkdir are ignored so that a run into existing directories works. Only one
    // level is made per call, so the parent of DIR must exist and DIR must come before its
    // subdirectories.
    mkdir(root.c_str(), 0777);
    for (const char *sub :
         {"open", "update", "decompress", "roundtrip", "stored_grid", "gdal", "cf_inverse", "netcdf"})
        mkdir((root + "/" + sub).c_str(), 0777);

    std::vector<std::pair<std::string, Bytes>> files;
    for (int bytes_per_point : {1, 2, 4}) {
        const qgdstruct r = small_record(2, 2, 2, 3, 2, bytes_per_point);
        files.push_back({"tagged-mode" + std::to_string(bytes_per_point), compact_tagged(r, 16)});
    }
    files.push_back({"tagged-reserved", tagged_file(small_record(1, 1, 2, 2, 1, 1))});
    files.push_back({"tagged-old-style", old_style_tagged()});
    files.push_back({"tagged-empty", TagBuilder().magic().end_tag(0).bytes()});
    for (std::uint32_t word : {0x80808080u, 0x80808081u, 0x80808082u, 0x80808083u}) {
        char name[32];
        std::snprintf(name, sizeof name, "legacy-%08x", word);
        files.push_back({name, legacy_bytes(legacy_sample(word, 2, 2, 2, 3, 2))});
    }
    // These three corpora take a whole file with no prefix, so the same bytes serve all of them.
    for (const auto &[name, bytes] : files) {
        put(root + "/open", name, bytes);
        put(root + "/update", name, bytes);
        put(root + "/gdal", name, bytes);
    }
    for (int bytes_per_point : {1, 2, 4}) {
        const qgdstruct r = small_record(1, 1, 3, 4, 2, bytes_per_point);
        put(root + "/stored_grid", "tagged-mode" + std::to_string(bytes_per_point),
            stored_grid_input(QGD_STORED_TAGGED, bytes_per_point, r,
                              tagged_grid_bytes(sample_grid(r, 0, 0), bytes_per_point)));
    }
    // Legacy grids: pairs then signed codes, one pair per level or one for all.
    for (int form : {QGD_STORED_CGRID_LEVELS, QGD_STORED_CGRID_GRID}) {
        const qgdstruct r = small_record(1, 1, 3, 4, 2, 1);
        // With a pair per level the payload is 2 * 8 + 24 = 40 bytes, with a single pair 8 + 24 =
        // 32. All first members of the pairs come before all second members.
        const int pairs = form == QGD_STORED_CGRID_LEVELS ? 2 : 1;
        ByteBuilder b;
        for (int i = 0; i < pairs; ++i) b.f32(0.25f + static_cast<float>(i));
        for (int i = 0; i < pairs; ++i) b.f32(-3.0f * static_cast<float>(i));
        // One code for each of the 3 * 4 * 2 points. The largest, 23 * 11 = 253, still fits a
        // byte; read as signed, codes from p = 12 (132) on are negative.
        for (int p = 0; p < 24; ++p) b.u8(static_cast<std::uint8_t>(p * 11));
        put(root + "/stored_grid", "legacy-form" + std::to_string(form),
            stored_grid_input(form, 1, r, b.bytes()));
    }
#ifdef ATMORA_SEEDS_CF
    cf_seeds(root + "/cf_inverse");
#endif
#ifdef ATMORA_SEEDS_NETCDF
    netcdf_seed(root + "/netcdf/latlon-classic", 0, false);
    netcdf_seed(root + "/netcdf/latlon-64bit-offset", NC_64BIT_OFFSET, false);
    netcdf_seed(root + "/netcdf/polar-cdf5", NC_64BIT_DATA, true);
#endif
    // Three modes and three kinds give nine seeds in each of the two directories.
    for (int bytes_per_point : {1, 2, 4}) {
        for (int kind : {0, 1, 2}) {
            const std::string name =
                "mode" + std::to_string(bytes_per_point) + "-kind" + std::to_string(kind);
            put(root + "/decompress", name, decompress_input(bytes_per_point, 3, 4, 2, kind));
            put(root + "/roundtrip", name, roundtrip_input(bytes_per_point, 3, 4, 2, kind));
        }
    }
    return 0;
}
