// atmora series: the values of one variable at the grid point nearest to a
// place, step by step.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"
#ifdef ATMORA_WITH_CF
#include "qgd_cf.h"
#endif

namespace atmora_cli {

namespace {

// Prints the values of one variable at a single grid point for the chosen steps and levels, as
// text, CSV or JSON. The point comes either from a row and a column or from a search for the grid
// point with the smallest distance on the sphere to a given place. run_series settles the point
// once as a flat index into a level, then reads the variable's grid step by step and picks that
// index from each chosen level. The heading and the rows are written by separate branches per
// format and must agree on the optional level column.
struct SeriesOptions {
    std::string file, var, at, time, level, rows, cols;
    std::string form = "text";
    GridChoice refused;  // --box
} g_opt;

constexpr double kPi = 3.14159265358979323846;
#ifdef ATMORA_WITH_CF
// The sphere the grid mappings are described on.
constexpr double kEarthKm = QGD_CF_EARTH_RADIUS / 1000.0;
#else
constexpr double kEarthKm = 0;  // no earth location without the CF description
#endif

// The haversine formula, with arguments in degrees. Longitudes may differ by full turns: 179 and
// -179 give the same result as two points 2 degrees apart.
double distance_km(double lat1, double lon1, double lat2, double lon2) {
    const double r = kPi / 180.0;
    const double a = std::sin((lat2 - lat1) * r / 2), b = std::sin((lon2 - lon1) * r / 2);
    const double h = a * a + std::cos(lat1 * r) * std::cos(lat2 * r) * b * b;
    // Rounding can lift h slightly above 1 for opposite points, where asin would give NaN. fmin
    // also turns a NaN into 1, so a point with NaN coordinates counts as being half the
    // circumference away.
    return 2 * kEarthKm * std::asin(std::sqrt(std::fmin(1.0, h)));
}

bool parse_place(const std::string &text, double &lon, double &lat) {
    const std::string::size_type comma = text.find(',');
    if (comma == std::string::npos) return false;
    // Longitude comes first: "-19.5,69" is longitude -19.5 and latitude 69. A second comma ends up
    // in the latitude text and is refused as trailing characters.
    const std::string a = text.substr(0, comma), b = text.substr(comma + 1);
    char *end = nullptr;
    lon = std::strtod(a.c_str(), &end);
    // The test for empty text is needed because strtod leaves `end` on the NUL there, just as
    // after a complete number.
    if (a.empty() || *end) return false;
    lat = std::strtod(b.c_str(), &end);
    // strtod also accepts "nan" and "inf", which the finite tests refuse. Longitude has no range
    // limit, since the distance does not depend on full turns.
    return !b.empty() && !*end && std::isfinite(lon) && std::isfinite(lat) && std::fabs(lat) <= 90;
}

std::string value_json(float f) {
    // JSON has no notation for a missing number, so null stands for it.
    return is_missing(f) ? std::string("null") : float_text(f);
}

int run_series() {
    const SeriesOptions &opt = g_opt;
    const bool by_index = !opt.rows.empty() || !opt.cols.empty();
    // Equal means both ways of naming the point were given, or neither. With --at alone the two
    // sides are false and true, and the run goes on.
    if (by_index == !opt.at.empty()) {
        error_line(format("%s: series is at one point: give --at LON,LAT or --rows R --cols C",
                          opt.file.c_str()));
        return kUsage;
    }
    double lon = 0, lat = 0;
    if (!by_index && !parse_place(opt.at, lon, lat)) {
        error_line(format("--at %s: give LON,LAT in degrees, such as -19.5,69 (latitude -90 to 90)",
                          opt.at.c_str()));
        return kUsage;
    }
    GridFile f;
    Selection sel;
    if (const int status = open_selection(opt.file, opt.time, opt.var, opt.level, f, sel))
        return status;
    const qgdstruct &r = *f.rec;
    // A selection by --var may name several variables, but the output has no column to tell them
    // apart.
    if (sel.vars.size() != 1) {
        error_line(format("%s: --var %s: series takes one variable", opt.file.c_str(),
                          opt.var.c_str()));
        return kUsage;
    }
    const int v = sel.vars.front();
    // The point by index is chosen as convert chooses rows and columns.
    Window w;
    if (by_index) {
        if (!select_window(opt.file, r, "", opt.rows, opt.cols, w)) return kUsage;
        // by_index is already true when just one of --rows and --cols is given, so this test also
        // catches a row that still spans several columns.
        if (w.rows != 1 || w.cols.size() != 1) {
            error_line(format("%s: --rows %s --cols %s: series is at one point; give one row and "
                              "one column",
                              opt.file.c_str(), opt.rows.c_str(), opt.cols.c_str()));
            return kUsage;
        }
    }
    const std::string place =
        by_index ? format("row %d, column %d", w.row0 + 1, w.cols.front() + 1) : opt.at;
    Coordinates c;
    // Coordinates are needed even for a point given by index, because its latitude and longitude
    // are printed. A generic projection is refused before compute_coordinates is called, so the
    // message adds c.why only in the other case.
    if (r.Projection == QGD_PROJ_GENERIC || !compute_coordinates(r, c)) {
        error_line(format("%s: the grid has no earth location to find %s in%s", opt.file.c_str(),
                          place.c_str(), r.Projection == QGD_PROJ_GENERIC ? "" : (" (" + c.why + ")").c_str()));
        return kFailed;
    }
    std::size_t best = 0;
    double nearest = 1e300;
    // Grid points are numbered row by row, so row 3 and column 7 of a grid with 10 columns,
    // counted from 0, is point 37.
    if (by_index)
        best = static_cast<std::size_t>(w.row0) * static_cast<std::size_t>(r.Nc) +
               static_cast<std::size_t>(w.cols.front());
    // Compares every grid point, with c.y as latitude and c.x as longitude. The strict comparison
    // keeps the first of several equally near points.
    for (std::size_t p = 0; p < c.y.size() && !by_index; ++p) {
        const double d = distance_km(lat, lon, c.y[p], c.x[p]);
        if (d < nearest) {
            nearest = d;
            best = p;
        }
    }
    // Undoes the numbering: with 10 columns, point 37 is row 3 and column 7, shown as row 4 and
    // column 8.
    const int row = static_cast<int>(best) / r.Nc, col = static_cast<int>(best) % r.Nc;
    const std::int64_t plane = static_cast<std::int64_t>(r.Nr) * r.Nc;
    const std::string name = var_name(r, v), units = var_units(r, v);
    // The level column needs both a name and values for this variable. The same flag governs the
    // CSV heading and each row, which keeps their columns equal in number.
    const bool have_levels = !c.level_name.empty() && !c.levels[static_cast<std::size_t>(v)].empty();
    const std::string level_column =
        have_levels ? c.level_name + (c.level_units.empty() ? "" : "_" + c.level_units) : "";
    FILE *out = data();
    // The JSON branch leaves the object and its "values" array open; they are closed after the
    // last step.
    if (opt.form == "text")
        std::fprintf(out, "# %s%s at row %d, column %d (latitude %.8g, longitude %.8g)%s\n",
                     name.c_str(), units.empty() ? "" : (" [" + units + "]").c_str(), row + 1,
                     col + 1, c.y[best], c.x[best],
                     by_index ? ""
                              : format(", the grid point nearest to longitude %g, latitude %g "
                                       "(%.1f km away)",
                                       lon, lat, nearest)
                                    .c_str());
    else if (opt.form == "csv")
        std::fprintf(out, "step,time,level,%srow,column,latitude,longitude,value\n",
                     have_levels ? (level_column + ",").c_str() : "");
    else
        std::fprintf(out,
                     "{\"variable\": %s, \"units\": %s, \"row\": %d, \"column\": %d, "
                     "\"latitude\": %.10g, \"longitude\": %.10g, \"distance_km\": %s, "
                     "\"values\": [",
                     json_text(name).c_str(), json_text(units).c_str(), row + 1, col + 1,
                     c.y[best], c.x[best], by_index ? "null" : format("%.6g", nearest).c_str());
    // Holds all levels of the variable for one step and is reused for the next.
    std::vector<float> grid(static_cast<std::size_t>(grid_points(r, v)));
    bool first = true;
    for (int t : sel.steps) {
        int ok = 0, err = 0;
        const std::vector<std::string> m = capture([&] {
            // errno is cleared before the read and saved straight after it, inside the lambda,
            // because the work capture does on its way out could change it.
            errno = 0;
            ok = qgdReadGrid(f.rec.get(), t, v, grid.data());
            err = errno;
        });
        forward(opt.file, m);
        if (!ok) {
            // Pushes out the rows already printed, so that the error message follows them when
            // both streams go to the same place.
            std::fflush(out);
            error_line(read_failure(opt.file, r, t, v, err));
            return kFailed;
        }
        // Empty when the step has no real date, which prints as "-" in text, an empty CSV field or
        // null in JSON.
        const std::string when = iso_instant(r.DateStamp[t], r.TimeStamp[t]);
        for (int l = 0; l < r.Nl[v]; ++l) {
            if (!chosen(sel.levels, l)) continue;
            // Levels follow one another in the buffer. In a grid of 20 rows and 10 columns a level
            // has 200 points, so point 37 of level 2 is element 437.
            const float x = grid[static_cast<std::size_t>(plane * l + static_cast<std::int64_t>(best))];
            const std::string level =
                have_levels ? format("%.8g", c.levels[static_cast<std::size_t>(v)][static_cast<std::size_t>(l)])
                            : "";
            if (opt.form == "text")
                std::fprintf(out, "%5d  %-19s  %5d  %10s  %s\n", t + 1,
                             when.empty() ? "-" : when.c_str(), l + 1,
                             have_levels ? (level + " " + c.level_units).c_str() : "-",
                             is_missing(x) ? "MISSING" : float_text(x).c_str());
            else if (opt.form == "csv")
                std::fprintf(out, "%d,%s,%d,%s%d,%d,%.8g,%.8g,%s\n", t + 1, when.c_str(), l + 1,
                             have_levels ? (level + ",").c_str() : "", row + 1, col + 1,
                             c.y[best], c.x[best], is_missing(x) ? "" : float_text(x).c_str());
            else
                std::fprintf(out, "%s\n  {\"step\": %d, \"time\": %s, \"level\": %d, %s\"value\": %s}",
                             first ? "" : ",", t + 1,
                             when.empty() ? "null" : json_text(when).c_str(), l + 1,
                             have_levels ? (json_text(level_column) + ": " + level + ", ").c_str() : "",
                             value_json(x).c_str());
            // Cleared by the first value and not by the first step, as the comma separates values
            // across steps and levels alike.
            first = false;
        }
        // Checked after each step, so a closed pipe ends a long series early.
        if (output_failed()) return kFailed;
    }
    if (opt.form == "json") std::fprintf(out, "\n]}\n");
    return kOk;
}

}  // namespace

Command series_command() {
    Command c{"series",
              "The values of one variable, step by step and level by level, at a grid point "
              "chosen by --rows and --cols, or at the one nearest to a place (on the sphere, on every projection with an earth location). "
              "The point's row, column, latitude and longitude and its distance from the place "
              "are reported with the values: in a '#' line in text, in columns in CSV, as fields "
              "in JSON. Missing values print as MISSING, an empty CSV field or null.",
              {},
              run_series};
    c.argument("FILE", g_opt.file, "Grid file, tagged or legacy")
        .text("--var", g_opt.var, "The variable, by name or number")
        .text("--at", g_opt.at, "The place: LON,LAT in degrees, such as -19.5,69")
        .text("--rows", g_opt.rows, "The point's row from 1, with --cols, instead of --at")
        .text("--cols", g_opt.cols, "The point's column from 1, with --rows, instead of --at")
        .text("--time", g_opt.time, std::string("Time steps: ") + kTimeSyntax + " (default: every step)")
        .text("--level", g_opt.level, std::string("Levels: ") + kLevelSyntax + " (default: every level)")
        .choice("--format", g_opt.form, {"text", "csv", "json"}, "text (the default), csv or json");
    // The index goes by the order of the calls above, so an option put ahead of --var would move
    // the requirement to another one.
    c.options[1].required = true;
    // --box is still recognised, so that its use is answered with this explanation.
    c.refuse("--box", g_opt.refused.box,
             "series is at one point; give --at LON,LAT or --rows R --cols C");
    return c;
}

}  // namespace atmora_cli
