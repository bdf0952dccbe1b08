// The format's public face: identifying files from their first bytes, the
// extent and stored form of one grid, decoding those bytes, and the limits
// in their two strengths, the projections and vertical systems by name and
// slot, each held against the library's own readers, validation, writer and
// listing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "byte_builder.h"
#include "capture_stdout.h"
#include "file_io.h"
#include "fixtures.h"
#include "qgd.h"
#include "temp_dir.h"

namespace {

using atmora_test::ByteBuilder;
using atmora_test::captured;

// Four bytes are enough to recognise a file. After the tagged magic the length must be zero if it
// is there in full, but a length cut short is still accepted. Bytes in the opposite order are
// refused.
TEST(IdentifyFile, FirstBytesTable) {
    struct Case {
        const char *what;
        std::vector<std::uint8_t> bytes;
        int ours, format;
    } cases[] = {
        {"magic with zero length", ByteBuilder().u32(0x5147440Au).u32(0).bytes(), 1, 0},
        {"magic alone", ByteBuilder().u32(0x5147440Au).bytes(), 1, 0},
        {"magic, length cut short", ByteBuilder().u32(0x5147440Au).u8(0).u8(0).bytes(), 1, 0},
        {"magic with a length", ByteBuilder().u32(0x5147440Au).u32(3).bytes(), 0, 0},
        {"fixed tables, 300", ByteBuilder().u32(0x80808080u).bytes(), 1, int(0x80808080u)},
        {"fixed tables, 400", ByteBuilder().u32(0x80808081u).u32(7).bytes(), 1, int(0x80808081u)},
        {"per level", ByteBuilder().u32(0x80808082u).bytes(), 1, int(0x80808082u)},
        {"per level with Quarvo", ByteBuilder().u32(0x80808083u).bytes(), 1, int(0x80808083u)},
        {"next word", ByteBuilder().u32(0x80808084u).bytes(), 0, 0},
        {"word below", ByteBuilder().u32(0x8080807Fu).bytes(), 0, 0},
        {"magic bytes in little-endian order", ByteBuilder().u32(0x0A444751u).u32(0).bytes(), 0, 0},
        {"three bytes", ByteBuilder().u8('Q').u8('G').u8('D').bytes(), 0, 0},
        {"text", ByteBuilder().text("CDF\x01", 4).bytes(), 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A value that no case expects, so a write to format for a file that is not ours would be
        // seen.
        int format = 12345;
        const int ours = qgdIdentifyFile(c.bytes.data(), static_cast<long long>(c.bytes.size()),
                                         &format);
        EXPECT_EQ(ours, c.ours);
        EXPECT_EQ(format, c.ours ? c.format : 12345) << "untouched when not ours";
    }
    // Null bytes are refused even with a positive size, and the format pointer is optional in both
    // outcomes.
    EXPECT_EQ(qgdIdentifyFile(nullptr, 8, nullptr), 0);
    const std::vector<std::uint8_t> magic = ByteBuilder().u32(0x5147440Au).u32(0).bytes();
    EXPECT_EQ(qgdIdentifyFile(magic.data(), 8, nullptr), 1);
}

// Every fixture route: the extent's bytes, decoded, are qgdReadGrid's values.
class StoredGrid : public ::testing::Test {
protected:
    std::string write(const std::vector<std::uint8_t> &bytes) {
        // The running number gives each file of a test its own name, so a later one cannot
        // overwrite an earlier one.
        const std::string path = dir_.path("f" + std::to_string(n_++));
        atmora_test::write_file(path, bytes);
        return path;
    }
    // Opens the file through the library, asks for the extent of each grid, decodes those bytes
    // from a separate copy of the file, and requires the same bits that qgdReadGrid returns. A
    // failed ASSERT leaves only this helper, not the test that called it.
    void check_every_grid(const std::string &path, int expected_form) {
        qgdstruct v;
        qgdInitStruct(&v);
        ASSERT_NE(qgdOpenFile(path.c_str(), &v), nullptr);
        const std::vector<std::uint8_t> file = atmora_test::read_file(path);
        for (int t = 0; t < v.NumTimes; ++t) {
            for (int var = 0; var < v.NumVars; ++var) {
                SCOPED_TRACE(testing::Message() << "step " << t << " variable " << var);
                long long offset = -1, bytes = -1;
                int form = -1;
                ASSERT_EQ(qgdGridExtent(&v, t, var, &offset, &bytes, &form), 1);
                EXPECT_EQ(form, expected_form);
                // Legacy grids have one byte a point whatever the record says, so the record's
                // mode counts only for the tagged form.
                const int mode = form == QGD_STORED_TAGGED ? v.CompressMode : 1;
                EXPECT_EQ(bytes, qgdStoredGridSize(form, v.Nr, v.Nc, v.Nl[var], mode));
                // Guards the pointer arithmetic below: an extent reaching past the end of the file
                // would make the decoder read outside the vector.
                ASSERT_LE(offset + bytes, static_cast<long long>(file.size()));
                const std::size_t n = static_cast<std::size_t>(v.Nr) * v.Nc * v.Nl[var];
                // The two buffers start with different values, so a grid that neither call filled
                // in could not compare as equal.
                std::vector<float> decoded(n, -1.0f), read(n, -2.0f);
                ASSERT_EQ(qgdDecodeStoredGrid(form, v.Nr, v.Nc, v.Nl[var], mode,
                                              file.data() + offset, bytes, decoded.data()),
                          1);
                ASSERT_EQ(qgdReadGrid(&v, t, var, read.data()), 1);
                EXPECT_EQ(0, std::memcmp(decoded.data(), read.data(), n * sizeof(float)));
            }
        }
        close(v.FileHandle);
    }
    atmora_test::TempDir dir_;
    int n_ = 0;
};

TEST_F(StoredGrid, TaggedGridsOfEachWidth) {
    for (int mode : {1, 2, 4}) {
        SCOPED_TRACE(mode);
        qgdstruct r = atmora_test::small_record(3, 2, 4, 5, 3, mode);
        // Unequal level counts give the variables grids of different sizes. In mode 1 they take 24
        // + 60 = 84 and 16 + 40 = 56 bytes, so an offset worked out from one size for both would
        // be wrong.
        r.Nl[1] = 2;
        check_every_grid(write(atmora_test::tagged_file(r)), QGD_STORED_TAGGED);
    }
}

// Each form's name says whether a grid of that form is tagged or legacy, and
// names no other form.
TEST(StoredFormName, TaggedAndEachLegacyVariantByName) {
    const struct {
        int file_format;
        const char *name;
    } cases[] = {{QGD_FORMAT_TAGGED, "tagged"},
                 {int(0x80808080u), "cgrid-grid"},
                 {int(0x80808081u), "cgrid-grid"},
                 {int(0x80808082u), "cgrid-levels"},
                 {int(0x80808083u), "cgrid-levels"}};
    for (const auto &c : cases) EXPECT_STREQ(qgdStoredFormName(qgdStoredForm(c.file_format)), c.name);
    EXPECT_EQ(qgdStoredFormName(-1), nullptr);
    // One past the highest form, so there is no name for it. A form added after this one would
    // have to move this check.
    EXPECT_EQ(qgdStoredFormName(QGD_STORED_CGRID_GRID + 1), nullptr);
}

TEST_F(StoredGrid, LegacyGridsOfEachVariant) {
    struct Case {
        std::uint32_t word;
        int form;
    } cases[] = {{0x80808080u, QGD_STORED_CGRID_GRID},
                 {0x80808081u, QGD_STORED_CGRID_GRID},
                 {0x80808082u, QGD_STORED_CGRID_LEVELS},
                 {0x80808083u, QGD_STORED_CGRID_LEVELS}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        // Three rows, three columns and two levels make 18 codes, which is not a multiple of 4, so
        // extents that counted padding as part of the grid would be noticed.
        atmora_test::LegacyFile f = atmora_test::legacy_sample(c.word, 3, 2, 3, 3, 2);
        check_every_grid(write(atmora_test::legacy_bytes(f)), c.form);
    }
}

TEST_F(StoredGrid, ExtentsLieWhereTheLayoutPutsThem) {
    // Per-level legacy, 3 levels, 2 variables, 5 time entries: the grid area
    // begins at 160, each grid is 8 Quarvo bytes, 24 of pairs and 20 of
    // padded codes; the extent leaves out the Quarvo numbers and the filler.
    atmora_test::LegacyFile f = atmora_test::legacy_sample(0x80808083u, 5, 2, 2, 3, 3);
    qgdstruct v;
    qgdInitStruct(&v);
    ASSERT_NE(qgdOpenFile(write(atmora_test::legacy_bytes(f)).c_str(), &v), nullptr);
    long long offset = 0, bytes = 0;
    ASSERT_EQ(qgdGridExtent(&v, 1, 1, &offset, &bytes, nullptr), 1);
    // Step 1 of variable 1 is the fourth grid, so three whole grids of 52 bytes lie before it, and
    // the 8 Quarvo bytes of its own are skipped: 160 + 156 + 8 = 324.
    EXPECT_EQ(offset, 160 + 3 * 52 + 8);
    EXPECT_EQ(bytes, 24 + 18);
    close(v.FileHandle);

    // Tagged, 2 x 3 x 4 in 1-byte codes: 56 bytes a grid, right after the header.
    qgdstruct r = atmora_test::small_record(2, 3, 2, 3, 4, 1);
    qgdInitStruct(&v);
    ASSERT_NE(qgdOpenFile(write(atmora_test::tagged_file(r)).c_str(), &v), nullptr);
    ASSERT_EQ(qgdGridExtent(&v, 1, 2, &offset, &bytes, nullptr), 1);
    // Three grids of step 0 and two of step 1 come first, five times 56 bytes in all. The header
    // size helper is given the variables before the steps, the reverse of small_record.
    EXPECT_EQ(offset, atmora_test::tagged_header_size(3, 2) + 10000 + 3 * 56 + 2 * 56);
    EXPECT_EQ(bytes, 56);
    // Outside the record: refused, silently.
    const std::string out = captured([&] {
        EXPECT_EQ(qgdGridExtent(&v, 2, 0, &offset, &bytes, nullptr), 0);
        EXPECT_EQ(qgdGridExtent(&v, 0, 3, &offset, &bytes, nullptr), 0);
        EXPECT_EQ(qgdGridExtent(&v, -1, 0, &offset, &bytes, nullptr), 0);
        EXPECT_EQ(qgdGridExtent(nullptr, 0, 0, &offset, &bytes, nullptr), 0);
    });
    EXPECT_EQ(out, "");
    close(v.FileHandle);
}

// The size is 8 bytes for each pair plus the codes: one pair a level in the tagged and per-level
// forms, a single pair for the whole grid in the other. Zero rows are a legal shape that leaves
// only the pairs, 4 * 8 = 32. An unknown form, a bad mode or a shape over the limits gives -1.
TEST(StoredGridSize, ShapesAndForms) {
    struct Case {
        int form, nr, nc, nl, mode;
        long long bytes;
    } cases[] = {
        {QGD_STORED_TAGGED, 2, 3, 4, 1, 56},
        {QGD_STORED_TAGGED, 2, 3, 4, 2, 32 + 48},
        {QGD_STORED_TAGGED, 2, 3, 4, 4, 32 + 96},
        {QGD_STORED_TAGGED, 0, 3, 4, 1, 32},
        {QGD_STORED_TAGGED, 2, 3, 4, 3, -1},
        {QGD_STORED_TAGGED, 201, 3, 4, 1, -1},
        {QGD_STORED_TAGGED, 2, 3, 101, 1, -1},
        {QGD_STORED_CGRID_LEVELS, 2, 3, 4, 1, 32 + 24},
        {QGD_STORED_CGRID_GRID, 2, 3, 4, 1, 8 + 24},
        {QGD_STORED_CGRID_GRID, 2, 3, 4, 2, -1},
        {3, 2, 3, 4, 1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.form << " " << c.nr << "x" << c.nc << "x" << c.nl
                                        << " mode " << c.mode);
        EXPECT_EQ(qgdStoredGridSize(c.form, c.nr, c.nc, c.nl, c.mode), c.bytes);
    }
}

TEST(DecodeStoredGrid, LegacyPairsAndCodesAsTheReaderConvertsThem) {
    // a = 2, b = 10: s = 12 decodes to 1, s = -10 to -10, 0x7F is missing.
    const std::vector<std::uint8_t> one_pair =
        ByteBuilder().f32(2.0f).f32(10.0f).u8(0x0C).u8(0xF6).u8(0x7F).u8(0x0C).bytes();
    // The codes are signed bytes, decoded as (s - b) / a. So 0x0C gives (12 - 10) / 2 = 1, and
    // 0xF6, which is -10, gives (-10 - 10) / 2 = -10.
    float data[4] = {};
    ASSERT_EQ(qgdDecodeStoredGrid(QGD_STORED_CGRID_GRID, 2, 1, 2, 1, one_pair.data(),
                                  static_cast<long long>(one_pair.size()), data),
              1);
    EXPECT_FLOAT_EQ(data[0], 1.0f);
    EXPECT_FLOAT_EQ(data[1], -10.0f);
    EXPECT_GE(data[2], 1.0e30f);
    EXPECT_FLOAT_EQ(data[3], 1.0f);
    // a = 0 decodes to 0 except where missing.
    const std::vector<std::uint8_t> flat =
        ByteBuilder().f32(0.0f).f32(5.0f).u8(0x33).u8(0x7F).bytes();
    // With a = 0 the usual formula would divide by zero, so the code 0x33 has to come out as plain
    // 0. The missing code must still be recognised before that rule applies.
    ASSERT_EQ(qgdDecodeStoredGrid(QGD_STORED_CGRID_LEVELS, 1, 2, 1, 1, flat.data(),
                                  static_cast<long long>(flat.size()), data),
              1);
    EXPECT_EQ(data[0], 0.0f);
    EXPECT_GE(data[1], 1.0e30f);
}

TEST(DecodeStoredGrid, RefusesASizeOrShapeThatDoesNotMatch) {
    const std::vector<std::uint8_t> grid(56, 0);
    float data[24];
    std::string out = captured([&] {
        // A 2 x 3 x 4 grid in one-byte codes takes 32 + 24 = 56 bytes, so 55 is one too few. The
        // size must match exactly, which keeps the decoder from reading past what it was given.
        EXPECT_EQ(qgdDecodeStoredGrid(QGD_STORED_TAGGED, 2, 3, 4, 1, grid.data(), 55, data), 0);
    });
    EXPECT_EQ(out, "Error in qgdDecodeStoredGrid: the grid takes 56 bytes, not 55\n");
    out = captured([&] {
        // The legacy form has no two-byte codes, so this is refused for its mode whatever the
        // size. The 2 in the message is the number of the form, not the mode.
        EXPECT_EQ(qgdDecodeStoredGrid(QGD_STORED_CGRID_GRID, 2, 3, 4, 2, grid.data(), 56, data),
                  0);
    });
    EXPECT_NE(out.find("Error in qgdDecodeStoredGrid: no grid of form 2"), std::string::npos);
}

// The borderline records, judged by every core layer at its strength: opening
// a file and qgdCheckLimits(FIT); validation, creating a file and
// qgdCheckLimits(VALID).
struct Borderline {
    // A record that fits can be held and read, while a valid one may also be written. No row here
    // is valid without fitting, and the reasons are the exact texts, empty where the check passes.
    const char *what;
    int nr, lowlev, nl;
    bool fits, valid;
    const char *fit_reason, *valid_reason;
};
const Borderline kBorderline[] = {
    {"0 rows", 0, 0, 3, true, false, "", "Nr = 0 (2 to 200 are valid)"},
    {"1 row", 1, 0, 3, true, false, "", "Nr = 1 (2 to 200 are valid)"},
    {"2 rows", 2, 0, 3, true, true, "", ""},
    {"levels reach 100", 4, 97, 3, true, true, "", ""},
    {"levels reach 101", 4, 98, 3, false, false,
     "Nl[1] + LowLev[1] = 101 (at most 100 fit the record)",
     "Nl[1] + LowLev[1] = 101 (at most 100 are valid)"},
    {"no levels", 4, 0, 0, true, false, "", "Nl[1] = 0 (at least 1 are valid)"},
    {"negative lowest level", 4, -1, 3, true, false, "", "LowLev[1] = -1 (at least 0 are valid)"},
};

// Only variable 1 takes the borderline levels; variable 0 stays ordinary. A check that stopped at
// the first variable would therefore miss the fault.
qgdstruct borderline_record(const Borderline &b) {
    qgdstruct r = atmora_test::small_record(2, 2, b.nr, 3, 3);
    r.LowLev[1] = b.lowlev;
    r.Nl[1] = b.nl;
    return r;
}

TEST(Limits, BorderlineRecordsGetOneVerdictPerStrength) {
    atmora_test::TempDir dir;
    for (const Borderline &b : kBorderline) {
        SCOPED_TRACE(b.what);
        qgdstruct r = borderline_record(b);
        // Starts non-empty, so the empty reason expected from a passing check shows that the
        // function clears the buffer.
        char reason[128] = "x";
        EXPECT_EQ(qgdCheckLimits(&r, QGD_LIMITS_FIT, reason, sizeof reason), b.fits);
        EXPECT_STREQ(reason, b.fit_reason);
        EXPECT_EQ(qgdCheckLimits(&r, QGD_LIMITS_VALID, reason, sizeof reason), b.valid);
        EXPECT_STREQ(reason, b.valid_reason);

        // Fits: a file with this header opens.
        const std::string path = dir.path("b.qgd");
        // The header comes from the test support and not from qgdCreateFile, which refuses the
        // records that fit without being valid.
        atmora_test::write_file(path, atmora_test::tagged_header(r));
        qgdstruct opened;
        qgdInitStruct(&opened);
        bool open = false;
        captured([&] { open = qgdOpenFile(path.c_str(), &opened) != nullptr; });
        EXPECT_EQ(open, b.fits);
        if (open) close(opened.FileHandle);

        // Valid: validation passes and a file can be created.
        int verified = 0;
        captured([&] { verified = qgdVerifyStruct(&r); });
        EXPECT_EQ(verified, b.valid ? 1 : 0);
        // Creating changes the record it is given, so a copy is used and r stays as the case
        // describes it.
        qgdstruct w = r;
        int created = 0;
        captured([&] { created = qgdCreateFile(dir.path("c.qgd").c_str(), &w); });
        EXPECT_EQ(created, b.valid ? 1 : 0);
        if (created) captured([&] { qgdCloseFile(&w); });
    }
}

TEST(Limits, ReasonIsCutToTheBufferAndStrengthsAreChecked) {
    qgdstruct r = atmora_test::small_record(1, 1, 1, 3, 3);
    char reason[8];
    EXPECT_EQ(qgdCheckLimits(&r, QGD_LIMITS_VALID, reason, sizeof reason), 0);
    // Seven characters and the terminating zero fill the 8 bytes. The reason is cut but still ends
    // properly.
    EXPECT_STREQ(reason, "Nr = 1 ");
    EXPECT_EQ(qgdCheckLimits(&r, QGD_LIMITS_VALID, nullptr, 0), 0);
    // This record passes the weaker check, so the 0 must come from the unknown strength and not
    // from the record.
    EXPECT_EQ(qgdCheckLimits(&r, 7, reason, sizeof reason), 0);
    EXPECT_EQ(qgdCheckLimits(nullptr, QGD_LIMITS_FIT, reason, sizeof reason), 0);
    // The row count is put right as well, leaving the mode as the only fault. A mode of 3 fits the
    // record but is not valid.
    r.CompressMode = 3;
    r.Nr = 2;
    char whole[64];
    EXPECT_EQ(qgdCheckLimits(&r, QGD_LIMITS_FIT, whole, sizeof whole), 1);
    EXPECT_EQ(qgdCheckLimits(&r, QGD_LIMITS_VALID, whole, sizeof whole), 0);
    EXPECT_STREQ(whole, "CompressMode = 3 (1, 2 or 4 are valid)");
}

std::vector<std::string> listing_lines(const qgdstruct &r) {
    std::istringstream in(atmora_test::captured([&] { qgdPrintStruct(&r); }));
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Each projection's arguments are the lines its listing section prints, in
// order, each showing the value of the slot named; its name begins the heading.
TEST(ProjectionTable, EveryArgumentIsTheSlotItsListingLinePrints) {
    qgdstruct r;
    qgdInitStruct(&r);
    // Each slot holds its own number plus 100, so a printed value tells which slot it came from:
    // 103 can only be slot 3.
    for (int s = 0; s < 10; ++s) r.ProjArgs[s] = static_cast<float>(100 + s);
    for (int p = 0; p < QGD_PROJECTIONS; ++p) {
        SCOPED_TRACE(p);
        r.Projection = p;
        const char *name = qgdProjectionName(p);
        ASSERT_NE(name, nullptr);
        std::vector<int> slots;
        std::set<std::string> keys;
        const char *key = nullptr;
        for (int i = 0, slot; (slot = qgdProjectionArg(p, i, &key)) >= 0; ++i) {
            slots.push_back(slot);
            ASSERT_NE(key, nullptr);
            EXPECT_TRUE(keys.insert(key).second) << key;
            EXPECT_LT(slot, MAXPROJARGS);
        }
        ASSERT_FALSE(slots.empty());
        const std::vector<std::string> l = listing_lines(r);
        // Makes sure that head - 1 below cannot run below zero, since these are unsigned sizes.
        ASSERT_GE(l.size(), slots.size() + 2);
        const std::size_t head = l.size() - slots.size() - 1;
        EXPECT_EQ(l[head - 1], "") << "the section has more lines than arguments";
        EXPECT_EQ(lower(l[head]).rfind(lower(name), 0), 0u) << l[head];
        for (std::size_t i = 0; i < slots.size(); ++i) {
            const std::string &line = l[head + 1 + i];
            const std::size_t colon = line.find(": ");
            ASSERT_NE(colon, std::string::npos) << line;
            // strtod stops at the first character that is not part of the number, so text after
            // the value does no harm.
            EXPECT_EQ(std::strtod(line.c_str() + colon + 2, nullptr), 100 + slots[i]) << line;
        }
    }
}

// Every key leads back to the slot qgdProjectionArg gives it, and a key of
// another projection only, or one spelled otherwise, to none.
TEST(ProjectionTable, EveryKeyNamesTheSlotOfItsArgument) {
    std::set<std::string> every_key;
    const char *key = nullptr;
    // Keys from all projections are gathered first, so that each projection can then be asked
    // about those it does not have.
    for (int p = 0; p < QGD_PROJECTIONS; ++p)
        for (int i = 0; qgdProjectionArg(p, i, &key) >= 0; ++i) every_key.insert(key);
    for (int p = 0; p < QGD_PROJECTIONS; ++p) {
        SCOPED_TRACE(p);
        std::set<std::string> own;
        for (int i = 0, slot; (slot = qgdProjectionArg(p, i, &key)) >= 0; ++i) {
            own.insert(key);
            EXPECT_EQ(qgdProjectionSlot(p, key), slot) << key;
            // A key with a character added and one with its first letter removed must both fail,
            // which rules out matching by prefix or by part of the word.
            EXPECT_EQ(qgdProjectionSlot(p, (std::string(key) + "_").c_str()), -1) << key;
            EXPECT_EQ(qgdProjectionSlot(p, std::string(key).substr(1).c_str()), -1) << key;
        }
        for (const std::string &k : every_key) {
            // A key may belong to more than one projection, so only those missing from this
            // projection's own set have to be refused.
            if (own.count(k) == 0) {
                EXPECT_EQ(qgdProjectionSlot(p, k.c_str()), -1) << k;
            }
        }
        EXPECT_EQ(qgdProjectionSlot(p, ""), -1);
        EXPECT_EQ(qgdProjectionSlot(p, nullptr), -1);
    }
    EXPECT_EQ(qgdProjectionSlot(QGD_PROJ_LATLON, "North"), -1);
    for (int p : {-1, QGD_PROJECTIONS, 1000}) EXPECT_EQ(qgdProjectionSlot(p, "north"), -1) << p;
}

TEST(ProjectionTable, OutsideTheTableThereIsNoNameAndNoSlot) {
    // The pointer must still lead to this text after all the refused calls, which shows that a
    // refusal does not write to key.
    const char *key = "kept";
    for (int p : {-1, QGD_PROJECTIONS, 1000}) {
        EXPECT_EQ(qgdProjectionName(p), nullptr) << p;
        EXPECT_EQ(qgdProjectionArg(p, 0, &key), -1) << p;
    }
    EXPECT_EQ(qgdProjectionArg(QGD_PROJ_LATLON, -1, &key), -1);
    EXPECT_EQ(qgdProjectionArg(QGD_PROJ_LATLON, 4, &key), -1);
    EXPECT_STREQ(key, "kept");
    // The key pointer is optional, so a caller may ask for the slot alone.
    EXPECT_EQ(qgdProjectionArg(QGD_PROJ_ROTATED, 6, nullptr), 6);
    for (int s : {-1, QGD_VERTICAL_SYSTEMS}) EXPECT_EQ(qgdVerticalSystemName(s), nullptr) << s;
}

// Every word of a vertical system's name stands in its listing heading, and
// in no other system's heading all together.
TEST(VerticalSystemNames, EachNamesItsListingHeading) {
    qgdstruct r;
    qgdInitStruct(&r);
    r.VertArgs[1] = 1.0f;
    // Turns text into a set of lower-case words without a closing colon, so a name matches its
    // heading whatever the case or the order of the words.
    auto words = [](const std::string &text) {
        std::set<std::string> out;
        std::istringstream in(lower(text));
        for (std::string w; in >> w;) out.insert(w.back() == ':' ? w.substr(0, w.size() - 1) : w);
        return out;
    };
    for (int s = 0; s < QGD_VERTICAL_SYSTEMS; ++s) {
        SCOPED_TRACE(s);
        const char *name = qgdVerticalSystemName(s);
        ASSERT_NE(name, nullptr);
        const std::set<std::string> want = words(name);
        for (int other = 0; other < QGD_VERTICAL_SYSTEMS; ++other) {
            r.VerticalSystem = other;
            int holding = 0;
            for (const std::string &line : listing_lines(r)) {
                const std::set<std::string> have = words(line);
                // Only a line ending in a colon counts as a heading, so a value line that happens
                // to hold the same words is not counted.
                bool all = !line.empty() && line.back() == ':';
                for (const std::string &w : want) all = all && have.count(w) == 1;
                holding += all ? 1 : 0;
            }
            // Exactly one heading must match in the system's own listing and none in another's, so
            // two names that fit the same heading would fail here.
            EXPECT_EQ(holding, other == s ? 1 : 0) << "listing of system " << other;
        }
    }
}

}  // namespace
