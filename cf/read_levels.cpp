// The vertical axes of a file merged into the record's one vertical coordinate.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "cf_read.h"

namespace atmora_cf {

namespace {

// Sorts each vertical axis by its units into pressure, height or generic, scales it to hPa or km,
// and merges all axes into one bottom-up list. The first axis sets the kind and an axis of another
// kind is refused, since the result has a single coordinate system. Each axis must then fill an
// unbroken run of the merged list; its placement, kept in input order, says where the run starts
// and whether the axis is stored top down. One tolerance serves both merging and matching, so a
// value merged away is still found.
enum class Kind { pressure, height, generic };

const char *kind_name(Kind k) {
    return k == Kind::pressure ? "pressure" : k == Kind::height ? "height" : "generic";
}

// The axis's kind and the factor that brings it to hPa or km; a length that
// is positive down is a depth, so its heights are negative.
Kind kind_of(const AxisIn &a, double &factor) {
    // text_attr lower-cases its result, so hPa arrives as hpa and the names below must stay in
    // lower case.
    const std::string units = text_attr(a.attrs, "units");
    const std::string standard = text_attr(a.attrs, "standard_name");
    const double up = text_attr(a.attrs, "positive") == "down" ? -1.0 : 1.0;
    factor = 1.0;
    if (units == "hpa" || units == "mb" || units == "mbar" || units == "millibar" ||
        units == "millibars" || units == "hectopascal" || units == "hectopascals")
        return Kind::pressure;
    if (units == "pa" || units == "pascal" || units == "pascals") {
        factor = 0.01;
        return Kind::pressure;
    }
    if (units == "km" || units == "kilometre" || units == "kilometer" || units == "kilometres" ||
        units == "kilometers") {
        factor = up;
        return Kind::height;
    }
    if (units == "m" || units == "metre" || units == "meter" || units == "metres" ||
        units == "meters") {
        // 500 m with positive down becomes 500 * -0.001 = -0.5 km.
        factor = 0.001 * up;
        return Kind::height;
    }
    // These names promise a physical quantity, so an unknown unit is refused here and not passed
    // on as a generic coordinate.
    if (standard == "air_pressure" || standard == "height" || standard == "altitude")
        throw CfError(
            fmt::format("level axis {} ({}) has units \"{}\", which are not those of "
                        "a pressure (hPa, Pa) or a height (km, m)",
                        a.name, standard, units));
    return Kind::generic;
}

bool same(double a, double b) {
    // Relative for large values, absolute below 1: at 1000 hPa the slack is 1e-6, enough for the
    // rounding of 85000 * 0.01 against 850.
    return std::fabs(a - b) <= 1e-9 * std::fmax(1.0, std::fabs(a));
}

}  // namespace

LevelsIn read_levels(const std::vector<AxisIn> &axes) {
    LevelsIn out;
    if (axes.empty()) {
        // Variables without levels: one level of a plain index coordinate.
        out.system = QGD_VERT_GENERIC;
        out.vert_args = {0.0f, 1.0f};
        return out;
    }
    double factor = 1;
    const Kind kind = kind_of(axes[0], factor);
    std::vector<std::vector<double>> values;  // per axis, in hPa or km
    std::vector<double> all;
    for (const AxisIn &a : axes) {
        double f = 1;
        const Kind k = kind_of(a, f);
        if (k != kind)
            throw CfError(
                fmt::format("level axes {} ({}) and {} ({}) differ in kind; the format "
                            "holds one vertical coordinate",
                            axes[0].name, kind_name(kind), a.name, kind_name(k)));
        if (a.values.empty()) throw CfError(fmt::format("level axis {} is empty", a.name));
        std::vector<double> v;
        for (double x : a.values) {
            if (!std::isfinite(x) || (kind == Kind::pressure && x <= 0))
                throw CfError(fmt::format("level axis {} holds the value {}", a.name, x));
            v.push_back(x * f);
        }
        all.insert(all.end(), v.begin(), v.end());
        values.push_back(std::move(v));
    }
    // Bottom up: heights increase, pressures decrease.
    if (kind == Kind::pressure)
        std::sort(all.begin(), all.end(), std::greater<double>());
    else
        std::sort(all.begin(), all.end());
    // unique joins neighbours only, so the sort must come first. An axis that repeats a level,
    // such as 1, 1, 2, loses one here and fails the run check below.
    all.erase(std::unique(all.begin(), all.end(), same), all.end());
    if (all.size() > MAXLEVELS)
        throw CfError(fmt::format("Too many levels: {} ({} is maximum)", all.size(), MAXLEVELS));

    for (std::size_t i = 0; i < axes.size(); ++i) {
        const std::vector<double> &v = values[i];
        LevelsIn::Placement p;
        // The first two values set the direction: pressures 500, 850, 1000 rise, so the axis is
        // top down and is read from its end. A later change of direction fails the run check.
        p.reverse = v.size() > 1 && (kind == Kind::pressure ? v[1] > v[0] : v[1] < v[0]);
        const double first = p.reverse ? v.back() : v.front();
        const auto low =
            std::find_if(all.begin(), all.end(), [&](double x) { return same(x, first); });
        p.low = static_cast<int>(low - all.begin());
        for (std::size_t k = 0; k < v.size(); ++k) {
            const double want = p.reverse ? v[v.size() - 1 - k] : v[k];
            // With 1000, 850, 700 merged, an axis of 1000 and 700 starts at low 0 but finds 850 at
            // j = 1, so the gap is refused.
            const std::size_t j = static_cast<std::size_t>(p.low) + k;
            if (j >= all.size() || !same(all[j], want))
                throw CfError(
                    fmt::format("the levels of {} are not a run of the file's {} levels "
                                "in order; the format needs them so",
                                axes[i].name, kind_name(kind)));
        }
        out.placement.push_back(p);
    }

    const double step = all.size() > 1 ? all[1] - all[0] : 1.0;
    bool regular = true;
    // Each level is held against all[0] + k * step, so small errors cannot add up: 0, 0.5, 1.5
    // fails at k = 2, where 1.0 is expected. A single level counts as regular.
    for (std::size_t k = 1; k < all.size(); ++k)
        regular = regular && std::fabs(all[k] - (all[0] + static_cast<double>(k) * step)) <=
                                 1e-6 * std::fabs(step);
    switch (kind) {
        case Kind::pressure:
            out.system = QGD_VERT_MB_LEVELS;
            for (double p : all) out.vert_args.push_back(pressure_to_height(static_cast<float>(p)));
            break;
        case Kind::height:
            if (regular) {
                out.system = QGD_VERT_KM;
                out.vert_args = {static_cast<float>(all[0]), static_cast<float>(step)};
            } else {
                out.system = QGD_VERT_KM_LEVELS;
                for (double h : all) out.vert_args.push_back(static_cast<float>(h));
            }
            break;
        case Kind::generic:
            if (!regular)
                throw CfError(
                    fmt::format("level axis {} is neither a pressure nor a height and not "
                                "equally spaced, which a generic vertical coordinate needs",
                                axes[0].name));
            out.system = QGD_VERT_GENERIC;
            out.vert_args = {static_cast<float>(all[0]), static_cast<float>(step)};
            break;
    }
    return out;
}

}  // namespace atmora_cf
