// One grid as the file stores it, for callers that fetch the bytes
// themselves (reference builders, codecs): where it lies and how its bytes
// become the values qgdReadGrid gives.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "binio/byte_order.h"
#include "compress/codec.h"
#include "format/grid_layout.h"
#include "format/legacy.h"
#include "format/limits.h"
#include "messages.h"
#include "qgd.h"

namespace {

using atmora::format::Form;

// Must pass before an int from a caller is cast to Form.
bool known_form(int form) {
    return form == QGD_STORED_TAGGED || form == QGD_STORED_CGRID_LEVELS ||
           form == QGD_STORED_CGRID_GRID;
}

// The variant whose grids are stored in `form` (for the legacy conversion).
const atmora::format::LegacyVariant &variant_of(Form f) {
    // Two variants stand in for all four, since convert_pairs looks only at one_pair, which is
    // true for both fixed-table words and false for the other two. Both words are in the table, so
    // the lookup is not null here.
    return *atmora::format::legacy_variant(f == Form::cgrid_grid ? atmora::format::kLegacyFixed300
                                                                 : atmora::format::kLegacyLevels);
}

}  // namespace

extern "C" ATMORA_API int qgdGridExtent(const qgdstruct *v, int time, int var, long long *offset,
                                        long long *bytes, int *form) {
    using namespace atmora::format;
    // The record must fit before time and var are checked against its counts and Nl is indexed.
    // The fits strength does not look at CompressMode.
    if (v == nullptr || first_outside(v, Strength::fits)) return 0;
    if (time < 0 || time >= v->NumTimes || var < 0 || var >= v->NumVars) return 0;
    const GridExtent e = grid_extent(v, time, var);
    const std::int64_t size = stored_grid_bytes(e.form, v->Nr, v->Nc, v->Nl[var], e.mode);
    // The outputs are written only after this last test, so a failed call leaves them unchanged.
    if (size < 0) return 0;
    if (offset != nullptr) *offset = e.pairs_at;
    if (bytes != nullptr) *bytes = size;
    if (form != nullptr) *form = static_cast<int>(e.form);
    return 1;
}

extern "C" ATMORA_API int qgdStoredForm(int file_format) {
    // An unknown word is refused here, unlike in legacy_layout, which treats it as per-level.
    if (file_format != QGD_FORMAT_TAGGED && atmora::format::legacy_variant(file_format) == nullptr)
        return -1;
    return static_cast<int>(atmora::format::form_of(file_format));
}

extern "C" ATMORA_API const char *qgdStoredFormName(int form) {
    switch (form) {
        case QGD_STORED_TAGGED:
            return "tagged";
        case QGD_STORED_CGRID_LEVELS:
            return "cgrid-levels";
        case QGD_STORED_CGRID_GRID:
            return "cgrid-grid";
        default:
            return nullptr;
    }
}

extern "C" ATMORA_API long long qgdStoredGridSize(int form, int nr, int nc, int nl,
                                                  int compressmode) {
    if (!known_form(form)) return -1;
    return atmora::format::stored_grid_bytes(static_cast<Form>(form), nr, nc, nl, compressmode);
}

// Turns the stored bytes of one grid into floats: checks the size, reads the scale pairs, copies
// the codes, brings legacy pairs and codes into the library's form, then runs the common decoder.
// Returns 0 with a message on failure, before anything is written to data.
extern "C" ATMORA_API int qgdDecodeStoredGrid(int form, int nr, int nc, int nl, int compressmode,
                                              const void *stored, long long size, float *data) {
    using namespace atmora::format;
    const long long want = qgdStoredGridSize(form, nr, nc, nl, compressmode);
    if (want < 0) {
        atmora::say("Error in qgdDecodeStoredGrid: no grid of form %d has %d levels of %d x %d "
                    "points in %d-byte codes\n",
                    form, nl, nr, nc, compressmode);
        return 0;
    }
    // The size must match exactly, as the offsets below are not checked again. Null pointers are
    // accepted only for a grid of 0 bytes.
    if (size != want || (size > 0 && (stored == nullptr || data == nullptr))) {
        atmora::say("Error in qgdDecodeStoredGrid: the grid takes %lld bytes, not %lld\n", want,
                    size);
        return 0;
    }
    const auto f = static_cast<Form>(form);
    const auto *b = static_cast<const unsigned char *>(stored);
    const int pairs = stored_pairs(f, nl);
    float a[MAXLEVELS];
    float bb[MAXLEVELS];
    // All a values come first, then all b values, then the codes. With 3 pairs, a lies at bytes 0,
    // 4 and 8, b at 12, 16 and 20, and the codes start at 24.
    for (int l = 0; l < pairs; ++l) {
        a[l] = atmora::load_be_float(b + 4 * l);
        bb[l] = atmora::load_be_float(b + 4 * (pairs + l));
    }
    // The decoder loads whole codes: they are copied to an aligned buffer first,
    // since the caller's bytes may sit at any offset.
    const std::int64_t n = grid_points(nr, nc, nl);
    const std::int64_t code_bytes = n * compressmode;
    // Asks for at least 1 byte because malloc(0) may return null, which would be taken for out of
    // memory.
    auto *codes =
        static_cast<unsigned char *>(std::malloc(code_bytes > 0 ? static_cast<std::size_t>(code_bytes) : 1));
    if (codes == nullptr) {
        atmora::say("Error in qgdDecodeStoredGrid: out of memory (needed %lld bytes)\n",
                    static_cast<long long>(code_bytes));
        return 0;
    }
    if (code_bytes > 0) std::memcpy(codes, b + 8 * pairs, static_cast<std::size_t>(code_bytes));
    if (f == Form::tagged) {
        atmora::codec::decompress_stored(nr, nc, nl, compressmode, codes, a, bb, data);
    } else {
        // Changes the private copy, so the caller's bytes stay as they were. Codes and pairs must
        // be converted together: for a = 2, b = 10 and signed code 20, (20 - 10) / 2 = 5;
        // converted, code 148 with ga 0.5 and gb -69 gives 5 too.
        convert_codes(codes, n);
        float ga[MAXLEVELS];
        float gb[MAXLEVELS];
        convert_pairs(variant_of(f), a, bb, nl, ga, gb);
        atmora::codec::decompress_stored(nr, nc, nl, 1, codes, ga, gb, data);
    }
    std::free(codes);
    return 1;
}
