// CF netCDF to a grid file: the file's variables, coordinates and grid mapping
// are gathered into a CF description, libatmora_cf turns that into a record,
// and the values follow level by level, unpacked, with fill values missing.
#include <fmt/format.h>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <vector>

#include "nc_util.h"
#include "netcdf_exchange.h"
#include "qgd_cf.h"

namespace atmora_netcdf {

namespace {

using Json = nlohmann::ordered_json;

// Throws NcError on failure, like the other lookups here. The netCDF call takes no buffer length,
// so the buffer must hold NC_MAX_NAME characters plus the terminator.
std::string var_name(int nc, int var) {
    char name[NC_MAX_NAME + 1] = {};
    nc_check(nc_inq_varname(nc, var, name), "variable name");
    return name;
}

std::string dim_name(int nc, int dim) {
    char name[NC_MAX_NAME + 1] = {};
    nc_check(nc_inq_dimname(nc, dim, name), "dimension name");
    return name;
}

// Dimension ids in the file's own order, slowest first. Callers lean on that order: front() is
// tried as time, the last two are taken as y and x. A scalar variable gives an empty vector.
std::vector<int> var_dims(int nc, int var) {
    int n = 0;
    nc_check(nc_inq_varndims(nc, var, &n), "dimensions of " + var_name(nc, var));
    std::vector<int> dims(static_cast<std::size_t>(n));
    if (n > 0)
        nc_check(nc_inq_vardimid(nc, var, dims.data()), "dimensions of " + var_name(nc, var));
    return dims;
}

// Every attribute of a variable as JSON: text, or numbers (one or a list).
Json read_attrs(int nc, int var) {
    // Starts as an object, not null, so a variable without attributes still answers contains() and
    // dumps as {}.
    Json out = Json::object();
    int natts = 0;
    nc_check(nc_inq_varnatts(nc, var, &natts), "attributes");
    for (int i = 0; i < natts; ++i) {
        char name[NC_MAX_NAME + 1] = {};
        nc_check(nc_inq_attname(nc, var, i, name), "attribute name");
        nc_type type;
        std::size_t len;
        nc_check(nc_inq_att(nc, var, name, &type, &len), std::string("attribute ") + name);
        if (type == NC_CHAR) {
            // netCDF text carries a length and no terminator, so the string is sized from len.
            // NULs that a writer stored at the end are stripped below; left in, they would spoil
            // comparisons such as the one with "true" in Unpack.
            std::string text(len, '\0');
            if (len) nc_check(nc_get_att_text(nc, var, name, text.data()), name);
            while (!text.empty() && text.back() == '\0') text.pop_back();
            out[name] = text;
        } else if (type == NC_STRING) {
            continue;  // no CF attribute this reader needs comes as a string array
        } else if (len > 0 && len <= 1024) {
            // Numeric attributes of any width come back as double. One element becomes a plain
            // number and several an array, so users of this object have to test for both. An
            // attribute of no elements or of more than 1024 gets no entry and so looks absent.
            std::vector<double> values(len);
            nc_check(nc_get_att_double(nc, var, name, values.data()), name);
            out[name] = len == 1 ? Json(values[0]) : Json(values);
        }
    }
    return out;
}

// True for the built-in number types. The ids of variable-length, opaque, enum and compound types
// start at NC_VLEN, so the upper bound keeps them out along with text.
bool numeric(int nc, int var) {
    nc_type type;
    nc_check(nc_inq_vartype(nc, var, &type), "type");
    return type != NC_CHAR && type != NC_STRING && type < NC_VLEN;
}

// The description of the chosen variables as libatmora_cf reads it.
struct Gathered {
    Json description;
    std::vector<int> var_ids;  // in the order of description["variables"]
    // Set when a date was given. By then gather has made sure that no chosen variable has a time
    // axis, so convert can leave the time index out for all of them.
    bool dated = false;        // fields without a time axis, one step at the given date
};

// Picks the variables, settles whether they are dated by the file or by the option, then describes
// each with its dimensions and coordinates. Only names, attributes and coordinate values are read
// here; the fields' own values wait for convert. Throws NcError as soon as something cannot be
// used.
Gathered gather(int nc, const ImportOptions &opt) {
    int nvars = 0;
    nc_check(nc_inq_nvars(nc, &nvars), "variables");
    std::vector<int> chosen;
    // Variables that others name as their coordinates or cell bounds are no fields.
    std::set<std::string> helpers;
    // A full pass before any choice is made, because a helper may be defined ahead of the variable
    // that names it. Each attribute is a blank-separated list: "lat lon" adds two names.
    for (int id = 0; id < nvars; ++id) {
        const Json attrs = read_attrs(nc, id);
        for (const char *key : {"coordinates", "bounds"})
            if (attrs.contains(key) && attrs.at(key).is_string()) {
                std::istringstream words(attrs.at(key).get<std::string>());
                for (std::string w; words >> w;) helpers.insert(w);
            }
    }
    // Also applied to variables named in opt.vars, so a coordinate or bounds variable is refused
    // even when asked for by name.
    auto grid_like = [&](int id) {
        const std::vector<int> dims = var_dims(nc, id);
        if (dims.size() < 2 || dims.size() > 4 || !numeric(nc, id)) return false;
        // A coordinate variable is no field.
        for (int d : dims)
            if (dim_name(nc, d) == var_name(nc, id)) return false;
        return !helpers.count(var_name(nc, id));
    };
    // An unlimited dimension counts as time without a look at its units. Any other needs a
    // coordinate variable of its own name whose units libatmora_cf reads as time; having no such
    // variable is an ordinary "no", not an error.
    auto time_dim = [&](int dim) {
        int unlimited[NC_MAX_DIMS], n = 0;
        nc_check(nc_inq_unlimdims(nc, &n, unlimited), "unlimited dimensions");
        for (int i = 0; i < n; ++i)
            if (unlimited[i] == dim) return true;
        int cid;
        if (nc_inq_varid(nc, dim_name(nc, dim).c_str(), &cid) != NC_NOERR) return false;
        const Json attrs = read_attrs(nc, cid);
        return attrs.contains("units") && attrs.at("units").is_string() &&
               qgdCFTimeUnits(attrs.at("units").get<std::string>().c_str());
    };
    // Without --var, fields that do not run along time (static ones) stay behind.
    auto along_time = [&](int id) {
        const std::vector<int> dims = var_dims(nc, id);
        return dims.size() >= 3 && time_dim(dims.front());
    };
    // Looks at each dimension, not just the first. A variable with time in a later place, such as
    // (y, time, x), is therefore neither along_time nor without_time, and the automatic choice
    // passes it by.
    auto without_time = [&](int id) {
        for (int dim : var_dims(nc, id))
            if (time_dim(dim)) return false;
        return true;
    };
    if (opt.vars.empty()) {
        for (int id = 0; id < nvars; ++id)
            if (grid_like(id) && along_time(id)) chosen.push_back(id);
        // A file of static fields only (orography, a land-sea mask, a climatology).
        if (chosen.empty())
            for (int id = 0; id < nvars; ++id)
                if (grid_like(id) && without_time(id)) chosen.push_back(id);
        if (chosen.empty()) throw NcError("no variable on (time, [level], y, x) in the file");
    } else {
        for (const std::string &name : opt.vars) {
            int id;
            if (nc_inq_varid(nc, name.c_str(), &id) != NC_NOERR)
                throw NcError("no variable " + name + " in the file");
            // Named variables need only be grid-like: the along_time filter is not applied, so a
            // static field can be asked for here and then needs a date. The dimension names are
            // gathered to show the user why a variable was refused.
            if (!grid_like(id)) {
                std::string dims;
                for (int d : var_dims(nc, id)) dims += (dims.empty() ? "" : ", ") + dim_name(nc, d);
                throw NcError(fmt::format("variable {} is on ({}), not on (time, [level], y, x)",
                                          name, dims));
            }
            chosen.push_back(id);
        }
    }
    // Fields without a time axis are one step, at the date given for them.
    std::string timed, untimed;
    int n_untimed = 0;
    // Sorts the choice into fields with and without time. The two checks that follow rule out a
    // mixture: without a date the untimed ones are refused, with a date the timed ones are. One
    // timed name is enough for its message, while the other lists all untimed names.
    for (int id : chosen) {
        if (!without_time(id)) {
            if (timed.empty()) timed = var_name(nc, id);
            continue;
        }
        untimed += (untimed.empty() ? "" : ", ") + var_name(nc, id);
        ++n_untimed;
    }
    if (!untimed.empty() && opt.date.empty())
        throw NcError(fmt::format(
            "variable{} {} ha{} no time axis; give the date of {} one step with --date "
            "YYYY-MM-DD[THH:MM]",
            n_untimed == 1 ? "" : "s", untimed, n_untimed == 1 ? "s" : "ve",
            n_untimed == 1 ? "its" : "their"));
    if (!opt.date.empty() && !timed.empty())
        throw NcError(fmt::format(
            "--date is for fields without a time axis, and {} has one", timed));

    Gathered g;
    Json &d = g.description;
    if (!opt.date.empty()) {
        d["date"] = opt.date;
        g.dated = true;
    }
    // A grid of another earth is weighed here, with the option in hand.
    d["sphere"] = true;
    d["dimensions"] = Json::array();
    d["coordinates"] = Json::array();
    d["variables"] = Json::array();
    d["grid_mappings"] = Json::object();
    // Variables often share axes. These sets let each dimension and each 2-D coordinate be read
    // and described once, however many variables use it.
    std::set<int> dims_seen;
    std::set<std::string> planes_seen;
    for (int id : chosen) {
        const std::string name = var_name(nc, id);
        Json attrs = read_attrs(nc, id);
        Json dims = Json::array();
        for (int dim : var_dims(nc, id)) {
            const std::string dn = dim_name(nc, dim);
            // Comes before the dims_seen test, since each variable must list all its dimensions,
            // including those already described for an earlier one.
            dims.push_back(dn);
            if (!dims_seen.insert(dim).second) continue;
            std::size_t len;
            nc_check(nc_inq_dimlen(nc, dim, &len), "dimension " + dn);
            // Far beyond every limit: refused before its coordinate is read.
            char too_large[512];
            if (!qgdCFCheckAxisSize(dn.c_str(), len, too_large, sizeof too_large))
                throw NcError(too_large);
            d["dimensions"].push_back({{"name", dn}, {"size", len}});
            int cid;
            // A coordinate variable has the dimension's name, lies on that dimension alone and
            // holds numbers. A 2-D or text variable that merely shares the name is passed over,
            // and the dimension is then described without values.
            if (nc_inq_varid(nc, dn.c_str(), &cid) == NC_NOERR && var_dims(nc, cid).size() == 1 &&
                var_dims(nc, cid)[0] == dim && numeric(nc, cid)) {
                std::vector<double> values(len);
                if (len) nc_check(nc_get_var_double(nc, cid, values.data()), "values of " + dn);
                // JSON has no NaN or infinity: they go as text, for the reader to refuse.
                Json listed = Json::array();
                for (double x : values)
                    listed.push_back(std::isfinite(x) ? Json(x) : Json(fmt::format("{}", x)));
                d["coordinates"].push_back({{"name", dn},
                                            {"dimensions", {dn}},
                                            {"attributes", read_attrs(nc, cid)},
                                            {"values", std::move(listed)}});
            }
        }
        // A zero or non-finite factor would write every point as one value;
        // one that is text or a list would be passed over as if absent.
        for (const char *n : {"scale_factor", "add_offset"}) {
            if (!attrs.contains(n)) continue;
            const Json &a = attrs.at(n);
            if (a.is_string())
                throw NcError(fmt::format("variable {} has {} \"{}\", not a number; its values "
                                          "cannot be unpacked",
                                          name, n, a.get<std::string>()));
            if (a.is_array())
                throw NcError(fmt::format("variable {} has {} values of {}, not one; its values "
                                          "cannot be unpacked",
                                          name, a.size(), n));
            // Zero is refused for scale_factor only: with an add_offset of 5 each point would
            // become 5, whereas an add_offset of 0 is ordinary. The comparison goes through
            // std::string because n is a char pointer, and == on pointers compares addresses.
            if (a.is_number() && (!std::isfinite(a.get<double>()) ||
                                  (a.get<double>() == 0.0 && std::string(n) == "scale_factor")))
                throw NcError(fmt::format("variable {} has {} {}; its values cannot be unpacked",
                                          name, n, a.get<double>()));
        }
        for (const char *n : {"_FillValue", "missing_value"})
            if (attrs.contains(n) && attrs.at(n).is_string())
                throw NcError(fmt::format("variable {} has {} \"{}\", not a number; its missing "
                                          "points cannot be told",
                                          name, n, attrs.at(n).get<std::string>()));
        // 2-D latitudes and longitudes on the variable's grid, read for a grid
        // whose axes have no coordinate variables (within the format's size).
        const std::vector<int> own = var_dims(nc, id);
        if (own.size() >= 2 && attrs.contains("coordinates") && attrs.at("coordinates").is_string()) {
            std::istringstream words(attrs.at("coordinates").get<std::string>());
            for (std::string w; words >> w;) {
                int cid;
                // A name that matches no variable is skipped rather than refused, as is one
                // already read or not numeric.
                if (planes_seen.count(w) || nc_inq_varid(nc, w.c_str(), &cid) != NC_NOERR ||
                    !numeric(nc, cid))
                    continue;
                const std::vector<int> cd = var_dims(nc, cid);
                // The plane must lie on the same last two dimensions as the field, in the same
                // order, or its points would not belong to the field's points.
                if (cd.size() != 2 || cd[0] != own[own.size() - 2] || cd[1] != own.back()) continue;
                std::size_t ny, nx;
                nc_check(nc_inq_dimlen(nc, cd[0], &ny), "dimension of " + w);
                nc_check(nc_inq_dimlen(nc, cd[1], &nx), "dimension of " + w);
                // Tested before the buffer is allocated, which bounds ny * nx. An oversized plane
                // is left out quietly, unlike an oversized axis, which ends the import.
                if (ny > MAXROWS || nx > MAXCOLUMNS) continue;
                std::vector<double> values(ny * nx);
                if (!values.empty())
                    nc_check(nc_get_var_double(nc, cid, values.data()), "values of " + w);
                Json listed = Json::array();
                for (double x : values)
                    listed.push_back(std::isfinite(x) ? Json(x) : Json(fmt::format("{}", x)));
                d["coordinates"].push_back({{"name", w},
                                            {"dimensions", {dim_name(nc, cd[0]), dim_name(nc, cd[1])}},
                                            {"attributes", read_attrs(nc, cid)},
                                            {"values", std::move(listed)}});
                // Marked only once it has been read. A plane that did not fit this variable's
                // dimensions is tried again for the next, which may lie on others.
                planes_seen.insert(w);
            }
        }
        d["variables"].push_back({{"name", name}, {"dimensions", dims}, {"attributes", attrs}});
        // Pushed in the same pass as the description's entry, so index i means the same variable
        // in both lists; convert relies on this when it pairs attributes with values.
        g.var_ids.push_back(id);
    }
    // Every variable that may be a grid mapping; which one the variables name
    // is libatmora_cf's to read.
    for (int id = 0; id < nvars; ++id) {
        const Json attrs = read_attrs(nc, id);
        // JSON text must be UTF-8, and dump throws by default on other bytes. Replacing them keeps
        // a stray attribute of some unrelated variable from ending the import.
        const std::string text = attrs.dump(-1, ' ', false, Json::error_handler_t::replace);
        if (qgdCFGridMappingCandidate(text.c_str(), static_cast<int>(var_dims(nc, id).size())))
            d["grid_mappings"][var_name(nc, id)] = attrs;
    }
    return g;
}

// How one variable's stored numbers become values.
struct Unpack {
    double scale = 1, offset = 0;
    std::vector<double> missing;  // stored numbers that mean "no value"
    bool single = false;          // float data: a double missing value matches as a float
    double wrap = 0;              // 2^bits: signed storage declared _Unsigned
    double low = -HUGE_VAL, high = HUGE_VAL;  // the valid range of stored numbers
    long long huge = 0;           // values of 1e30 or more in magnitude, not declared missing
    // wrap has to be settled first, because the numbers lambda passes what it reads through
    // unsigned_.
    Unpack(const Json &attrs, nc_type type) : single(type == NC_FLOAT) {
        if (attrs.contains("_Unsigned") && attrs.at("_Unsigned").is_string()) {
            std::string u = attrs.at("_Unsigned").get<std::string>();
            // The cast to unsigned char is needed because tolower is undefined for negative
            // values, which a plain char can hold.
            for (char &ch : u) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            // 0x1p8 is 256, 0x1p16 is 65536 and 0x1p32 is 4294967296. For other types wrap stays
            // 0, which unsigned_ takes as no change.
            if (u == "true")
                wrap = type == NC_BYTE    ? 0x1p8
                       : type == NC_SHORT ? 0x1p16
                       : type == NC_INT   ? 0x1p32
                                          : 0;
        }
        // The attribute's numbers as a list, empty when it is absent. Fill values and limits get
        // the same shift as the data: on a byte variable declared unsigned, a _FillValue of -1 is
        // held as 255 and so matches a stored -1, which also becomes 255.
        auto numbers = [&](const char *n) {
            std::vector<double> out;
            if (!attrs.contains(n)) return out;
            const Json &a = attrs.at(n);
            if (a.is_number()) out.push_back(a.get<double>());
            if (a.is_array())
                for (const Json &x : a)
                    if (x.is_number()) out.push_back(x.get<double>());
            for (double &x : out) x = unsigned_(x);
            return out;
        };
        auto num = [&](const char *n, double otherwise) {
            const std::vector<double> v = numbers(n);
            return v.empty() ? otherwise : v.front();
        };
        scale = num("scale_factor", 1.0);
        offset = num("add_offset", 0.0);
        // Both attributes feed one list, and missing_value may itself be a list. Where _FillValue
        // is absent, float and double data also get the library's default fill; integer types do
        // not.
        for (const char *n : {"_FillValue", "missing_value"})
            for (double x : numbers(n)) missing.push_back(x);
        // Points never written hold netCDF's default fill, missing by its own rule.
        if (!attrs.contains("_FillValue") && (type == NC_FLOAT || type == NC_DOUBLE))
            missing.push_back(type == NC_FLOAT ? NC_FILL_FLOAT : NC_FILL_DOUBLE);
        // As CF says: valid_range, else valid_min and valid_max, in stored numbers.
        const std::vector<double> range = numbers("valid_range");
        // A valid_range that does not have exactly two numbers is ignored. With neither form
        // present, the infinite defaults stay and no finite number is out of range.
        if (range.size() == 2) {
            low = range[0];
            high = range[1];
        } else {
            low = num("valid_min", low);
            high = num("valid_max", high);
        }
        // Float data holds the limits as floats.
        if (single) {
            // A double valid_max of 0.1 is slightly less than the float nearest 0.1, which widens
            // to about 0.1000000015. Without the rounding a point stored exactly at the limit
            // would be dropped.
            low = static_cast<float>(low);
            high = static_cast<float>(high);
        }
    }
    double unsigned_(double stored) const {
        return wrap != 0 && stored < 0 ? stored + wrap : stored;
    }
    // Works on the stored number until missing values and limits are dealt with, and only then
    // scales: stored 2000 with scale 0.01 and offset 273.15 gives 293.15. Not const, since it
    // counts into huge.
    float operator()(double raw) {
        const double stored = unsigned_(raw);
        if (!std::isfinite(stored)) return QGD_CF_FILL_VALUE;
        // For float data the second test compares at float precision. A missing value given as the
        // double 1e20 differs from the float nearest it, 100000002004087734272, so plain equality
        // would miss it.
        for (double m : missing)
            if (stored == m || (single && static_cast<float>(stored) == static_cast<float>(m)))
                return QGD_CF_FILL_VALUE;
        if (stored < low || stored > high) return QGD_CF_FILL_VALUE;
        const double value = stored * scale + offset;
        // Such values are fill values the file does not declare; beyond the
        // float range they could not be held either (and would spoil the
        // grid's packing).
        if (!(std::fabs(value) < MISSING)) {
            ++huge;
            return QGD_CF_FILL_VALUE;
        }
        return static_cast<float>(value);
    }
};

// Removes an unfinished output file when convert leaves by an exception. While created is false
// the destructor touches neither rec nor path, so an import refused early does not delete a file
// already there.
struct Output {
    std::string path;
    qgdstruct rec;
    bool created = false;
    ~Output() {
        if (!created) return;
        if (rec.AccessMode) qgdCloseFile(&rec);
        unlink(path.c_str());  // a half-written file would pass for a good one
    }
};

// Runs in a fixed order: gather describes the input, qgdRecordFromCF fills the record and returns
// the layout, the record is checked, the output is created, and the grids are copied variable by
// variable, step by step. Whatever the description rules out is thus refused before the output is
// created.
ImportResult convert(const std::string &in, const std::string &out, const ImportOptions &opt) {
    ImportResult result;
    NcFile f;
    const int status = nc_open(in.c_str(), NC_NOWRITE, f.out());
    if (status != NC_NOERR)
        throw NcError("cannot read as netCDF: " + open_failure(status, in, O_RDONLY));
    const int nc = f.id();
    const Gathered g = gather(nc, opt);

    Output o;
    o.path = out;
    char message[512];
    // The returned text belongs to the library and is given back through qgdFreeCF on every way
    // out, exceptions included. A null result means refusal, with the reason in message.
    std::unique_ptr<char, void (*)(char *)> layout_text(
        qgdRecordFromCF(g.description.dump().c_str(), &o.rec, message, sizeof message), qgdFreeCF);
    if (!layout_text) throw NcError(message);
    const Json layout = Json::parse(layout_text.get());
    // Present when the grid's earth has to be moved onto the format's sphere. The text serves
    // either as the refusal or, once the option accepts the move, as a note to the user.
    if (layout.contains("earth")) {
        const std::string text = layout.at("earth").at("text");
        if (!opt.sphere) throw NcError(text + "; --sphere accepts that move");
        result.notes.push_back(text + " (taken with --sphere)");
    }
    // Set after qgdRecordFromCF has filled the record and before the check, so that the chosen
    // size is verified too.
    o.rec.CompressMode = opt.bytes_per_point;
    if (!qgdVerifyStruct(&o.rec))
        throw NcError("the file's description is not valid for a grid file");
    // Cleared so that an older error is not reported as the cause; if it is still 0 after a
    // failure, system_reason adds nothing.
    errno = 0;
    if (!qgdCreateFile(out.c_str(), &o.rec)) {
        // Saved at once, because closing the file below may change errno. The close is done by
        // hand since created is still false and Output's destructor will not do it.
        const int err = errno;
        if (o.rec.AccessMode) qgdCloseFile(&o.rec);
        throw GridFileError("cannot create" + system_reason(err));
    }
    o.created = true;

    const qgdstruct &r = o.rec;
    const std::size_t nr = static_cast<std::size_t>(r.Nr), ncol = static_cast<std::size_t>(r.Nc);
    std::vector<double> stored;
    std::vector<float> grid;
    std::string layered, single;  // variables with a level axis and without
    for (std::size_t i = 0; i < g.var_ids.size(); ++i) {
        // Layout entries are matched to var_ids by position, while record_index tells where the
        // variable stands in the grid file's record. The two indexes need not agree, so i is used
        // for the input and var for the output.
        const Json &entry = layout.at("variables").at(i);
        const int var = entry.at("record_index");
        const Json &reverse = entry.at("reverse");
        // Per dimension: [time], [level], y, x.
        const std::size_t lead = g.dated ? 0 : 1;
        const bool has_levels = reverse.size() == lead + 3;
        std::string &kind = has_levels ? layered : single;
        kind += (kind.empty() ? "" : " ") + std::string(r.VarName[var]);
        const bool rl = has_levels && reverse.at(lead).get<bool>();
        const bool ry = reverse.at(reverse.size() - 2), rx = reverse.at(reverse.size() - 1);
        nc_type type;
        nc_check(nc_inq_vartype(nc, g.var_ids[i], &type), "type");
        Unpack unpack(g.description.at("variables").at(i).at("attributes"), type);
        // Level counts can differ between variables, so both buffers are resized for each; they
        // are declared outside the loop to reuse their memory.
        const std::size_t nl = static_cast<std::size_t>(r.Nl[var]);
        stored.resize(nl * nr * ncol);
        grid.resize(stored.size());
        for (int t = 0; t < r.NumTimes; ++t) {
            // One step is read whole. For (time, level, y, x) at t = 2 with 5 levels of 73 by 144
            // points, start is {2, 0, 0, 0} and count {1, 5, 73, 144}; a dated (y, x) field gives
            // {0, 0} and {73, 144}.
            std::vector<std::size_t> start, count;
            if (!g.dated) {
                start.push_back(static_cast<std::size_t>(t));
                count.push_back(1);
            }
            if (has_levels) {
                start.push_back(0);
                count.push_back(nl);
            }
            start.insert(start.end(), {0, 0});
            count.insert(count.end(), {nr, ncol});
            // netCDF-C converts the type to double but does not apply scale_factor or add_offset;
            // that is left to unpack.
            nc_check(
                nc_get_vara_double(nc, g.var_ids[i], start.data(), count.data(), stored.data()),
                fmt::format("values of {} at step {}", entry.at("name").get<std::string>(), t + 1));
            for (std::size_t k = 0; k < nl; ++k)
                for (std::size_t row = 0; row < nr; ++row)
                    for (std::size_t c = 0; c < ncol; ++c) {
                        // Each reversed axis is read from its far end. With 3 rows of 4 columns,
                        // one level and only y reversed, row 0, column 1 of the output comes from
                        // (2 * 4) + 1 = 9.
                        const std::size_t from =
                            ((rl ? nl - 1 - k : k) * nr + (ry ? nr - 1 - row : row)) * ncol +
                            (rx ? ncol - 1 - c : c);
                        grid[(k * nr + row) * ncol + c] = unpack(stored[from]);
                    }
            errno = 0;
            if (!qgdWriteGrid(&o.rec, t, var, grid.data()))
                throw GridFileError(fmt::format("cannot write step {} variable {}{}", t + 1,
                                          r.VarName[var], system_reason(errno)));
        }
        // unpack lives for one variable, so the count covers all its steps and gives one note
        // instead of one per step.
        if (unpack.huge > 0)
            result.notes.push_back(fmt::format(
                "variable {}: {} value{} of magnitude 1e30 or more, not declared missing, "
                "written as missing",
                entry.at("name").get<std::string>(), unpack.huge, unpack.huge == 1 ? "" : "s"));
    }
    // Closing can fail too. The exception then leaves with created still true, so the file is
    // removed; only after a good close is the flag cleared and the file kept.
    if (!qgdCloseFile(&o.rec)) throw GridFileError("cannot finish the header");
    o.created = false;
    std::string names;
    for (int v = 0; v < r.NumVars; ++v) names += (v ? " " : "") + std::string(r.VarName[v]);
    // Widened before multiplying, so the count of grids, steps times variables, does not overflow
    // an int.
    result.summary = fmt::format("{} grids from {} (netCDF), {} byte{} per point: {}",
                                 static_cast<long long>(r.NumTimes) * r.NumVars, in,
                                 r.CompressMode, r.CompressMode == 1 ? "" : "s", names);
    // Beside fields on levels, those without are written as one level.
    if (!layered.empty() && !single.empty()) result.summary += "; one level: " + single;
    return result;
}

}  // namespace

// Turns exceptions into a Failure, so errors derived from std::exception do not reach the caller.
// When the handler runs, convert's locals are already destroyed and its partial output removed.
// result is assigned only on success.
Failure read_netcdf(const std::string &in, const std::string &out, const ImportOptions &opt,
                    ImportResult &result) {
    try {
        result = convert(in, out, opt);
        return {};
    } catch (const std::exception &e) {
        // The exception's type tells which file to name. Anything other than GridFileError,
        // including a JSON error or a refused option, is counted on the netCDF side.
        return {e.what(), dynamic_cast<const GridFileError *>(&e) != nullptr};
    }
}

}  // namespace atmora_netcdf
