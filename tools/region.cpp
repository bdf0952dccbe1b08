// Regions of the grid: --box in degrees and --rows/--cols by index, and the
// projection arguments of the sub-grid they cut out.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"

namespace atmora_cli {

namespace {

// "A-B" or "A" as a 0-based first index and a count within 1..n.
bool index_range(const std::string &text, int n, int &first, int &count) {
    // Without a dash both ends are the whole text, so "4" gives first 3 and count 1, while "3-7"
    // gives first 2 and count 5. `first` and `count` are written only on success.
    const std::string::size_type dash = text.find('-');
    const std::string a = dash == std::string::npos ? text : text.substr(0, dash);
    const std::string b = dash == std::string::npos ? text : text.substr(dash + 1);
    // -1 stands for anything but one to six digits, and the range test below turns it away: "-5"
    // has an empty first number, "5-" an empty second one, and "1-2-3" leaves "2-3" as its second.
    auto number = [](const std::string &s) {
        if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos)
            return -1L;
        return std::strtol(s.c_str(), nullptr, 10);
    };
    const long lo = number(a), hi = number(b);
    if (lo < 1 || hi < lo || hi > n) return false;
    first = static_cast<int>(lo - 1);
    count = static_cast<int>(hi - lo + 1);
    return true;
}

// Fills box as WEST, EAST, SOUTH, NORTH. Longitudes get no range check, because east_of works
// modulo 360 and WEST may exceed EAST. SOUTH may equal NORTH, which picks a single latitude.
bool parse_box(const std::string &text, double box[4]) {
    std::string rest = text;
    for (int i = 0; i < 4; ++i) {
        const std::string::size_type comma = rest.find(',');
        // Only the fourth item may lack a comma after it, so three or five numbers both stop here.
        if ((comma == std::string::npos) != (i == 3)) return false;
        const std::string item = rest.substr(0, comma);
        char *end = nullptr;
        box[i] = std::strtod(item.c_str(), &end);
        // An empty item leaves `end` at the terminator, so *end alone would take it as 0. strtod
        // also reads "inf" and "nan", hence the finite test.
        if (item.empty() || *end || !std::isfinite(box[i])) return false;
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    }
    return box[2] <= box[3] && std::fabs(box[2]) <= 90 && std::fabs(box[3]) <= 90;
}

// How far east of `west` a longitude lies, 0 up to 360.
double east_of(double lon, double west) {
    // fmod keeps the sign of its first argument: for -170 seen from 170 it gives -340, and adding
    // 360 makes that 20 degrees east.
    double d = std::fmod(lon - west, 360.0);
    return d < 0 ? d + 360.0 : d;
}

// A ten-thousandth of a degree: grid coordinates computed from float
// arguments fall on a box's edge only within rounding.
constexpr double kEdge = 1e-4;

// Adding kEdge first keeps a longitude that rounding put just west of the box from wrapping to
// almost 360. The width then grows by two kEdge, one to undo that shift and one as tolerance at
// the east edge. A box of 360 degrees or more needs its own case, since -180 to 180 would come out
// of east_of as width 0.
bool lon_inside(double lon, const double box[4]) {
    const double width = box[1] - box[0] >= 360.0 ? 360.0 : east_of(box[1], box[0]);
    return east_of(lon + kEdge, box[0]) <= width + 2 * kEdge;
}

bool lat_inside(double lat, const double box[4]) {
    return lat >= box[2] - kEdge && lat <= box[3] + kEdge;
}

double decimal(float f) {
    // Going through the text gives the double nearest the printed decimal, not the float's binary
    // value widened, so increments multiplied by large row or column numbers stay close to what
    // was meant.
    return std::strtod(float_text(f).c_str(), nullptr);
}

// Argument `key` of the record's projection, as the decimal it was written
// as; NaN, which no comparison holds, when the projection has none.
double arg(const qgdstruct &r, const char *key) {
    const int slot = qgdProjectionSlot(r.Projection, key);
    return slot < 0 ? std::nan("") : decimal(r.ProjArgs[slot]);
}

// The result of set_proj_arg is dropped: when the projection lacks `key` itself, nothing is
// stored, not even the NaN that arg gave for it.
void set_arg(qgdstruct &r, const char *key, double value) {
    set_proj_arg(r, key, static_cast<float>(value));
}

// The first point kept is where the old grid had row row0, column col0.
void move_origin(qgdstruct &r, const char *lat, const char *lon, int row0, int col0) {
    // Rows count southward and columns eastward: with north 50, west -20 and increments of 0.5,
    // row0 4 and col0 10 give 48 and -15.
    set_arg(r, lat, arg(r, lat) - row0 * arg(r, "row_increment"));
    set_arg(r, lon, arg(r, lon) + col0 * arg(r, "column_increment"));
}

// The reference point keeps its place: it moves in row and column.
void move_reference(qgdstruct &r, const char *row, const char *col, int row0, int col0) {
    // A pole at row 100 is at row 70 once the first 30 rows are gone. The result may be negative
    // or beyond the grid, as the reference point need not lie inside it.
    set_arg(r, row, arg(r, row) - row0);
    set_arg(r, col, arg(r, col) - col0);
}

}  // namespace

// Returns false and leaves r as it was when its projection has no argument `key`.
bool set_proj_arg(qgdstruct &r, const char *key, float value) {
    const int slot = qgdProjectionSlot(r.Projection, key);
    if (slot < 0) return false;
    r.ProjArgs[slot] = value;
    return true;
}

const char kBoxHelp[] =
    "A region WEST,EAST,SOUTH,NORTH in degrees, such as -20,10,40,60 (170,-170,... crosses the "
    "dateline): on latitude/longitude grids the points inside, on projected grids the smallest "
    "block of rows and columns that covers it";
const char kRowsHelp[] = "Rows to keep, A-B from 1 (default: every row)";
const char kColsHelp[] = "Columns to keep, C-D from 1 (default: every column)";

bool select_window(const std::string &path, const qgdstruct &r, const std::string &box_text,
                   const std::string &rows, const std::string &cols, Window &w) {
    // Window's defaults are the answer when no region is given; narrow_to_window asks w.whole
    // before it reads rows or columns.
    w = Window{};
    if (box_text.empty() && rows.empty() && cols.empty()) return true;
    if (!box_text.empty() && (!rows.empty() || !cols.empty())) {
        error_line(format("%s: --box and --rows/--cols both choose the region; give one of them",
                          path.c_str()));
        return false;
    }
    if (box_text.empty()) {
        int c0 = 0, nc = r.Nc;
        w.row0 = 0;
        w.rows = r.Nr;
        if (!rows.empty() && !index_range(rows, r.Nr, w.row0, w.rows)) {
            error_line(format("%s: --rows %s: give A-B within 1 to %d", path.c_str(), rows.c_str(),
                              r.Nr));
            return false;
        }
        if (!cols.empty() && !index_range(cols, r.Nc, c0, nc)) {
            error_line(format("%s: --cols %s: give C-D within 1 to %d", path.c_str(), cols.c_str(),
                              r.Nc));
            return false;
        }
        // Columns are a list, not a start and a count, because a box across the seam yields an
        // order such as 358, 359, 0, 1.
        for (int c = c0; c < c0 + nc; ++c) w.cols.push_back(c);
        return true;
    }
    double box[4];
    if (!parse_box(box_text, box)) {
        error_line(format("%s: --box %s: give WEST,EAST,SOUTH,NORTH in degrees, SOUTH not north "
                          "of NORTH, both within -90 to 90",
                          path.c_str(), box_text.c_str()));
        return false;
    }
    Coordinates c;
    // A generic grid is refused before its coordinates are computed, so c.why holds no reason then
    // and the message leaves it out.
    if (r.Projection == QGD_PROJ_GENERIC || !compute_coordinates(r, c)) {
        error_line(format("%s: --box %s: the grid has no earth location%s; choose --rows and --cols",
                          path.c_str(), box_text.c_str(),
                          r.Projection == QGD_PROJ_GENERIC ? "" : (" (" + c.why + ")").c_str()));
        return false;
    }
    // These start as an empty range: with no row found, bottom stays below top and the test at the
    // end reports it.
    int top = r.Nr, bottom = -1;
    if (r.Projection == QGD_PROJ_LATLON) {
        // Whole rows and columns of a regular grid, in order east from WEST.
        std::vector<std::pair<double, int>> order;
        // On this projection longitude depends on the column alone and latitude on the row alone,
        // so the first row and the first column are enough to test.
        for (int col = 0; col < r.Nc; ++col) {
            const double lon = c.x[static_cast<std::size_t>(col)];
            // The sort key has the same kEdge shift as lon_inside, or a column on the west edge
            // could sort last. With 360 columns from 0 by 1 degree, the box -20 to 10 gives
            // columns 340 to 359 keys near 0 to 19 and columns 0 to 10 keys near 20 to 30.
            if (lon_inside(lon, box))
                order.emplace_back(east_of(lon + kEdge, box[0]), col);
        }
        std::sort(order.begin(), order.end());
        for (const auto &o : order) w.cols.push_back(o.second);
        for (int row = 0; row < r.Nr; ++row) {
            const double lat = c.y[static_cast<std::size_t>(row) * static_cast<std::size_t>(r.Nc)];
            if (lat_inside(lat, box)) {
                top = std::min(top, row);
                bottom = std::max(bottom, row);
            }
        }
        // The columns kept must run on, one increment apart, across the seam too.
        for (std::size_t k = 1; k < w.cols.size(); ++k) {
            const int a = w.cols[k - 1], b = w.cols[k];
            // The step from the last column to column 0 counts only if the grid closes the circle.
            // With 31 columns from 0 to 300 by 10, the box 290 to 10 takes columns 29, 30, 0 and
            // 1, but 31 * 10 is 310, so it is refused. A missing increment is NaN and fails the
            // comparison too.
            const bool next = b == a + 1 ||
                              (a == r.Nc - 1 && b == 0 &&
                               std::fabs(r.Nc * arg(r, "column_increment") - 360.0) < kEdge);
            if (!next) {
                error_line(format("%s: --box %s: the box takes two separate parts of the grid",
                                  path.c_str(), box_text.c_str()));
                return false;
            }
        }
    } else {
        int left = r.Nc, right = -1;
        for (int row = 0; row < r.Nr; ++row)
            for (int col = 0; col < r.Nc; ++col) {
                const std::size_t p = static_cast<std::size_t>(row * r.Nc + col);
                // Rows and columns bend across latitude and longitude here, so every point is
                // tested and the block around the hits may hold points outside the box.
                if (!lat_inside(c.y[p], box) || !lon_inside(c.x[p], box)) continue;
                top = std::min(top, row);
                bottom = std::max(bottom, row);
                left = std::min(left, col);
                right = std::max(right, col);
            }
        for (int col = left; col <= right; ++col) w.cols.push_back(col);
    }
    if (bottom < top || w.cols.empty()) {
        error_line(format("%s: --box %s: no point of the grid lies inside", path.c_str(),
                          box_text.c_str()));
        return false;
    }
    w.row0 = top;
    w.rows = bottom - top + 1;
    return true;
}

// Changes only the projection arguments, Nr and Nc. `out` must still have the full grid's values:
// the shifts are relative, so a second call would move the grid again.
bool narrow_to_window(const std::string &path, const Window &w, qgdstruct &out) {
    if (w.whole(out)) return true;
    if (w.rows < 2 || w.cols.size() < 2) {
        error_line(format("%s: the region holds %d row%s and %zu column%s; a grid has 2 of each "
                          "at least",
                          path.c_str(), w.rows, w.rows == 1 ? "" : "s", w.cols.size(),
                          w.cols.size() == 1 ? "" : "s"));
        return false;
    }
    // The front column becomes column 0 of the new grid. For a window across the seam that is its
    // westernmost column, not the lowest index.
    const int row0 = w.row0, col0 = w.cols.front();
    switch (out.Projection) {
        case QGD_PROJ_GENERIC:
        case QGD_PROJ_LATLON:
            move_origin(out, "north", "west", row0, col0);
            break;
        case QGD_PROJ_ROTATED:
            move_origin(out, "latitude_0_0", "longitude_0_0", row0, col0);
            break;
        case QGD_PROJ_LAMBERT:
            move_reference(out, "pole_row", "pole_column", row0, col0);
            break;
        case QGD_PROJ_STEREOGRAPHIC:
            move_reference(out, "center_row", "center_column", row0, col0);
            break;
        default:
            break;
    }
    out.Nr = w.rows;
    out.Nc = static_cast<int>(w.cols.size());
    return true;
}

}  // namespace atmora_cli
