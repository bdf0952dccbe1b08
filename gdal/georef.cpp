#include "georef.h"

#include "qgd_cf.h"

namespace atmora_gdal {

Georef describe_georef(const qgdstruct &r) {
    Georef g;
    char message[256] = "";
    if (!qgdComputeGeoTransform(&r, g.transform, message, sizeof message)) {
        g.error = message;
        return g;
    }
    g.has_transform = true;
    // A generic linear grid has its coordinates but no place on the earth.
    if (r.Projection == 0) return g;
    char *wkt = qgdDescribeCRS(&r, message, sizeof message);
    if (!wkt) {
        g.error = message;
        return g;
    }
    g.wkt = wkt;
    qgdFreeCF(wkt);
    return g;
}

}  // namespace atmora_gdal
