// The C boundary: every exception and allocation failure ends here as a
// message and a 0 or NULL result.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "cf_internal.h"
#include "cf_read.h"
#include "qgd_cf.h"

namespace {

// The result is terminated whenever there is room for a byte. With size 5, "record is NULL"
// becomes "reco"; with size 1 just the terminator is stored. A null buffer or a size of 0 or less
// means the caller wants no message.
void put_message(char *message, int size, const char *text) {
    if (!message || size <= 0) return;
    std::strncpy(message, text, static_cast<std::size_t>(size) - 1);
    message[size - 1] = '\0';
}

// The JSON library's reason in its own words, without its "[json.exception.…] " label.
std::string json_reason(const atmora_cf::Json::exception &e) {
    std::string text = e.what();
    const std::string::size_type end = text.find("] ");
    // Text of the form "[json.exception.parse_error.101] parse error" becomes "parse error". Text
    // without that prefix or without "] " is kept whole.
    if (text.rfind("[json.exception.", 0) == 0 && end != std::string::npos) text.erase(0, end + 2);
    return text;
}

// Runs `body`, turning any failure into the caller's message and `fallback`.
template <typename T, typename F>
T guarded(char *message, int size, T fallback, F body) {
    // Clears the buffer first, so after a success the caller finds an empty message and not an old
    // one.
    put_message(message, size, "");
    try {
        return body();
    } catch (const atmora_cf::CfError &e) {
        put_message(message, size, e.what());
    } catch (const std::bad_alloc &) {
        put_message(message, size, "out of memory");
    } catch (const atmora_cf::Json::exception &e) {
        // Must stay ahead of the std::exception handler, its base class, or the label would remain
        // in the message.
        put_message(message, size, json_reason(e).c_str());
    } catch (const std::exception &e) {
        put_message(message, size, e.what());
    } catch (...) {
        put_message(message, size, "unexpected failure");
    }
    return fallback;
}

// Allocates with malloc because qgdFreeCF releases with free. Failure is thrown, not returned as
// null, so that guarded() can report it.
char *copy_out(const std::string &text) {
    char *out = static_cast<char *>(std::malloc(text.size() + 1));
    if (!out) throw std::bad_alloc();
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

void need(const void *p, const char *what) {
    if (!p) throw atmora_cf::CfError(std::string(what) + " is NULL");
}

// Copies and comparisons of values recurse; a description nests a few
// levels, so one that nests far deeper is refused before any can run.
atmora_cf::Json parse_shallow(const char *text) {
    constexpr int kDeepest = 64;
    // The parser calls this while it is still reading, so the throw stops it before a deep value
    // is complete. A CfError passes the Json::exception handlers of the callers and keeps its own
    // wording.
    const auto shallow = [](int depth, atmora_cf::Json::parse_event_t, atmora_cf::Json &) {
        if (depth > kDeepest)
            throw atmora_cf::CfError("the description nests deeper than " +
                                     std::to_string(kDeepest) + " levels");
        return true;
    };
    return atmora_cf::Json::parse(text, shallow);
}

}  // namespace

extern "C" {

char *qgdDescribeCF(const qgdstruct *v, char *message, int message_size) {
    return guarded<char *>(message, message_size, nullptr, [&] {
        need(v, "record");
        // The text is one line. Bytes in the record that are not valid UTF-8 become the
        // replacement character; the default handler would throw on them.
        return copy_out(atmora_cf::describe(*v).dump(-1, ' ', false,
                                                     atmora_cf::Json::error_handler_t::replace));
    });
}

// Takes the text returned by qgdDescribeCF, qgdDescribeCRS and qgdRecordFromCF. Null is allowed,
// as for free.
void qgdFreeCF(char *text) {
    std::free(text);
}

char *qgdDescribeCRS(const qgdstruct *v, char *message, int message_size) {
    return guarded<char *>(message, message_size, nullptr, [&]() -> char * {
        need(v, "record");
        atmora_cf::check_record(*v);
        const atmora_cf::GridMapping m = atmora_cf::grid_mapping(*v);
        // An empty mapping name marks the generic projection, which has no coordinate system to
        // write out.
        if (m.name.empty())
            throw atmora_cf::CfError("projection 0 (generic linear) has no earth location");
        return copy_out(atmora_cf::crs_wkt(m.proj));
    });
}

char *qgdRecordFromCF(const char *description, qgdstruct *v, char *message, int message_size) {
    return guarded<char *>(message, message_size, nullptr, [&] {
        need(description, "description");
        need(v, "record");
        atmora_cf::Json d;
        // Parsing and interpreting have separate handlers, so the message tells text that is not
        // JSON from JSON that lacks a part.
        try {
            d = parse_shallow(description);
        } catch (const atmora_cf::Json::exception &e) {
            throw atmora_cf::CfError("the description is not JSON: " + json_reason(e));
        }
        // The caller's record changes only when the whole description is read.
        qgdstruct record;
        atmora_cf::Json layout;
        try {
            layout = atmora_cf::record_from_cf(d, record);
        } catch (const atmora_cf::Json::exception &e) {
            throw atmora_cf::CfError("the description lacks a part: " + json_reason(e));
        }
        // This copy can still throw, so it comes before the caller's record is touched. After it
        // just a memcpy remains, which cannot fail.
        char *out = copy_out(layout.dump());
        std::memcpy(v, &record, sizeof record);
        return out;
    });
}

int qgdCFCheckAxisSize(const char *name, unsigned long long size, char *message,
                       int message_size) {
    return guarded(message, message_size, 0, [&] {
        need(name, "name");
        // Refusal comes as an exception, so reaching the next line means the size was accepted.
        atmora_cf::check_axis_size(name, atmora_cf::Json(static_cast<std::uint64_t>(size)));
        return 1;
    });
}

int qgdCFTimeUnits(const char *units) {
    return units && atmora_cf::time_units(units) ? 1 : 0;
}

int qgdCFGridMappingCandidate(const char *attributes, int ndims) {
    // There is no message buffer, so text that is not JSON or nests too deeply simply gives 0, the
    // same as an answer of no.
    return guarded(nullptr, 0, 0, [&] {
        const atmora_cf::Json attrs = attributes ? parse_shallow(attributes) : atmora_cf::Json();
        return ndims >= 0 && atmora_cf::grid_mapping_candidate(attrs, ndims) ? 1 : 0;
    });
}

int qgdComputeGridAxes(const qgdstruct *v, double *y, double *x, char *message, int message_size) {
    return guarded(message, message_size, 0, [&] {
        need(v, "record");
        need(y, "y");
        need(x, "x");
        atmora_cf::check_record(*v);
        const atmora_cf::GridAxes g = atmora_cf::grid_axes(*v);
        // The caller's arrays must have room for the whole axes, since their sizes are not passed
        // in and cannot be checked.
        std::memcpy(y, g.y.data(), g.y.size() * sizeof(double));
        std::memcpy(x, g.x.data(), g.x.size() * sizeof(double));
        return 1;
    });
}

int qgdComputeLatLon(const qgdstruct *v, double *lat, double *lon, char *message,
                     int message_size) {
    return guarded(message, message_size, 0, [&] {
        need(v, "record");
        need(lat, "lat");
        need(lon, "lon");
        atmora_cf::check_record(*v);
        const atmora_cf::GridAxes g = atmora_cf::grid_axes(*v);
        if (v->Projection == QGD_PROJ_GENERIC)
            throw atmora_cf::CfError("projection 0 (generic linear) has no earth location");
        const std::size_t nc = g.x.size();
        // Here the axes already are latitude and longitude, so they are spread over the grid row
        // by row. With 4 columns, row 2 and column 1 go to element 2 * 4 + 1 = 9.
        if (v->Projection == QGD_PROJ_LATLON) {
            for (std::size_t r = 0; r < g.y.size(); ++r)
                for (std::size_t c = 0; c < nc; ++c) {
                    lat[r * nc + c] = g.y[r];
                    lon[r * nc + c] = g.x[c];
                }
            return 1;
        }
        // Other projections are converted point by point from the axes, into arrays that need rows
        // * columns elements each.
        atmora_cf::latlon(atmora_cf::grid_mapping(*v).proj, g.y, g.x, lat, lon);
        return 1;
    });
}

int qgdComputeGeoTransform(const qgdstruct *v, double *gt, char *message, int message_size) {
    return guarded(message, message_size, 0, [&] {
        need(v, "record");
        need(gt, "gt");
        atmora_cf::check_record(*v);
        const std::vector<double> t = atmora_cf::geotransform(atmora_cf::grid_axes(*v));
        // `gt` must have room for six doubles.
        std::memcpy(gt, t.data(), 6 * sizeof(double));
        return 1;
    });
}

}  // extern "C"
