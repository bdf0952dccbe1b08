/*
 * Turns a record's header fields into file offsets: grid_extent takes the form from form_of and
 * the grid's start from grid_position, then steps past any Quarvo numbers and the pairs to the
 * codes. GridAreaStart, StepBytes and GridBytes must be set before.
 */
#include "format/grid_layout.h"

#include "check.h"
#include "format/legacy.h"
#include "format/limits.h"

namespace atmora::format {

std::int64_t grid_position(const qgdstruct *v, int time, int var) {
    ATMORA_CHECK(time >= 0);
    ATMORA_CHECK(var >= 0);
    ATMORA_CHECK(time < v->NumTimes);
    ATMORA_CHECK(var < v->NumVars);
    // 64-bit throughout: a file of 4-byte codes can pass 2 and 4 GiB.
    std::int64_t pos = static_cast<std::int64_t>(v->GridAreaStart) +
                       static_cast<std::int64_t>(time) * v->StepBytes;
    // Variables may differ in size, so the grids ahead of var in the same step are summed one by
    // one.
    for (int i = 0; i < var && i < MAXVARS; ++i) pos += v->GridBytes[i];
    return pos;
}

Form form_of(int file_format) {
    if (file_format == QGD_FORMAT_TAGGED) return Form::tagged;
    return legacy_layout(file_format).one_pair ? Form::cgrid_grid : Form::cgrid_levels;
}

std::int64_t stored_grid_bytes(Form f, int nr, int nc, int nl, int mode) {
    const Strength fits = Strength::fits;
    if (!rows_bounds(fits).holds(nr) || !columns_bounds(fits).holds(nc) ||
        !levels_bounds(fits).holds(nl) || !is_compress_mode(mode) ||
        (f != Form::tagged && mode != 1))
        return -1;
    // With 10 rows, 10 columns, 3 levels and mode 1, tagged gives 24 + 300 = 324, cgrid_grid 8 +
    // 300 = 308.
    return 8 * static_cast<std::int64_t>(stored_pairs(f, nl)) + grid_code_bytes(nr, nc, nl, mode);
}

GridExtent grid_extent(const qgdstruct *v, int time, int var) {
    GridExtent e{};
    e.form = form_of(v->FileFormat);
    const std::int64_t at = grid_position(v, time, var);
    const int quarvo = v->FileFormat == QGD_FORMAT_TAGGED ? 0 : legacy_layout(v->FileFormat).quarvo_bytes;
    const int levels = v->Nl[var];
    e.mode = e.form == Form::tagged ? v->CompressMode : 1;
    e.pairs = stored_pairs(e.form, levels);
    e.quarvo_at = quarvo > 0 ? at : -1;
    e.pairs_at = at + quarvo;
    // With at = 1000, 8 Quarvo bytes and 3 pairs, pairs begin at 1008 and codes at 1032.
    e.codes_at = e.pairs_at + 8 * static_cast<std::int64_t>(e.pairs);
    e.code_bytes = grid_code_bytes(v->Nr, v->Nc, levels, e.mode);
    return e;
}

}  // namespace atmora::format
