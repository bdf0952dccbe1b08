// The plugin's entry: GDAL calls GDALRegister_ATMORA when it loads gdal_ATMORA.so.
#include <gdal_priv.h>

#include "dataset.h"
#include "subdataset_name.h"

extern "C" __attribute__((visibility("default"))) void GDALRegister_ATMORA() {
    // The macro compares the GDAL version of the headers with that of the running library and
    // reports a mismatch as an error itself.
    if (!GDAL_CHECK_VERSION("ATMORA")) return;
    // A repeated call finds the driver by name and leaves the registered one in place.
    if (GDALGetDriverByName("ATMORA") != nullptr) return;

    auto *driver = new GDALDriver();
    driver->SetDescription("ATMORA");
    driver->SetMetadataItem(GDAL_DCAP_RASTER, "YES");
    driver->SetMetadataItem(GDAL_DCAP_MULTIDIM_RASTER, "YES");
    driver->SetMetadataItem(GDAL_DMD_LONGNAME, "Atmora gridded geophysical data (.qgd, cgrid)");
    driver->SetMetadataItem(GDAL_DMD_EXTENSIONS, "qgd");
    driver->SetMetadataItem(GDAL_DMD_SUBDATASETS, "YES");
    driver->SetMetadataItem(GDAL_DMD_CONNECTION_PREFIX, atmora_gdal::kPrefix);
    driver->SetMetadataItem(GDAL_DCAP_VIRTUALIO, "NO");
    driver->pfnIdentify = atmora_gdal::Dataset::Identify;
    driver->pfnOpen = atmora_gdal::Dataset::Open;
    // The manager owns the driver from here on, so its metadata and callbacks are set before.
    GetGDALDriverManager()->RegisterDriver(driver);
}
