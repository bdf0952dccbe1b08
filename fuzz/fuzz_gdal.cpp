// Arbitrary bytes opened through the GDAL driver: the dataset, its bands and
// subdatasets, its georeferencing and metadata, and every band read, within
// a budget of points.
#include <gdal.h>
#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"

using namespace atmora_fuzz;

extern "C" void GDALRegister_ATMORA();

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    silence_stdout();
    // With PAM on, GDAL would look for and write .aux.xml sidecars next to the dataset, so state
    // outside the input bytes could affect a run.
    CPLSetConfigOption("GDAL_PAM_ENABLED", "NO");
    CPLSetErrorHandler(CPLQuietErrorHandler);
    GDALRegister_ATMORA();
    return 0;
}

namespace {

// The caller's budget is charged across calls: once it goes negative it stays so, and a later
// dataset stops at its first band.
void read_bands(GDALDatasetH ds, std::int64_t &budget) {
    const int nx = GDALGetRasterXSize(ds), ny = GDALGetRasterYSize(ds);
    std::vector<float> values(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny));
    double transform[6];
    GDALGetGeoTransform(ds, transform);
    GDALGetProjectionRef(ds);
    CSLCount(GDALGetMetadata(ds, nullptr));
    for (int b = 1; b <= GDALGetRasterCount(ds); ++b) {
        // Charged before the read, so a band that would overdraw the budget is never read.
        budget -= static_cast<std::int64_t>(values.size());
        if (budget < 0) return;
        GDALRasterBandH band = GDALGetRasterBand(ds, b);
        int has = 0;
        GDALGetRasterNoDataValue(band, &has);
        GDALGetDescription(band);
        CSLCount(GDALGetMetadata(band, nullptr));
        // A failed read is an accepted outcome for arbitrary bytes; the next band is still tried.
        if (GDALRasterIO(band, GF_Read, 0, 0, nx, ny, values.data(), nx, ny, GDT_Float32, 0, 0) !=
            CE_None)
            continue;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    MemFile file(data, size);
    std::int64_t budget = 4 * kMaxPoints;
    GDALDatasetH ds = GDALOpen(file.path(), GA_ReadOnly);
    if (ds == nullptr) return 0;
    read_bands(ds, budget);
    // Each variable as its own subdataset, as GDAL lists them.
    char **subdatasets = GDALGetMetadata(ds, "SUBDATASETS");
    // GDAL owns the metadata list and frees it with the dataset, so the names are copied out
    // before GDALClose.
    std::vector<std::string> names;
    for (char **s = subdatasets; s && *s && names.size() < 8; ++s) {
        const std::string item = *s;
        const std::string::size_type eq = item.find("_NAME=");
        // Skips the six characters of the key's end: in "SUBDATASET_1_NAME=x" the match is at 12,
        // so the name starts at 18. The _DESC entries don't match.
        if (eq != std::string::npos) names.push_back(item.substr(eq + 6));
    }
    GDALClose(ds);
    for (const std::string &name : names) {
        GDALDatasetH sub = GDALOpen(name.c_str(), GA_ReadOnly);
        if (sub == nullptr) continue;
        read_bands(sub, budget);
        GDALClose(sub);
    }
    return 0;
}
