// Allocations failed in turn, one alone or every one from it on, while the
// driver opens a grid file and reads a band: the open or the read fails with
// a GDAL error, or succeeds as it would have, and GDAL's host lives on.
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "failing_new.h"
#include "file_io.h"
#include "fixtures.h"
#include "temp_dir.h"

using failing_new::Mode;

namespace {

const Mode kModes[] = {Mode::once, Mode::from_then_on};

std::string trace(Mode mode, long nth) {
    return (mode == Mode::once ? "allocation " : "every allocation from ") + std::to_string(nth) +
           " failing";
}

// The failure reached GDAL's user as a GDAL error with its reason.
void expect_gdal_error() {
    EXPECT_EQ(CPLGetLastErrorType(), CE_Failure);
    EXPECT_STRNE(CPLGetLastErrorMsg(), "");
}

class GdalAllocationFaults : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("GDAL_DRIVER_PATH", ATMORA_GDAL_PLUGIN_DIR, 1);
        CPLSetConfigOption("GDAL_PAM_ENABLED", "NO");
        GDALAllRegister();
        // Allocations the driver makes fail, not those of the libraries it
        // calls: Debian's PROJ ends the process on some, and GDAL's metadata
        // store, failing inside, is left for its destructor to crash on.
        failing_new::spare("libproj.so");
        failing_new::spare("libgdal.so");
    }

    void SetUp() override {
        driver_ = GetGDALDriverManager()->GetDriverByName("ATMORA");
        ASSERT_NE(driver_, nullptr) << "no plugin in " << ATMORA_GDAL_PLUGIN_DIR;
        // Two steps of one variable on 2 x 3 points, on latitude-longitude.
        record_ = atmora_test::small_record(2, 1, 2, 3, 1);
        path_ = dir_.path("grid.qgd");
        atmora_test::write_file(path_, atmora_test::tagged_file(record_));
        CPLPushErrorHandler(CPLQuietErrorHandler);
        // A memory checker answers the driver's calls of operator new itself.
        GDALOpenInfo info(path_.c_str(), GA_ReadOnly);
        if (failing_new::allocations_of([&] { delete open(info); }) == 0)
            GTEST_SKIP()
                << "skipped: the driver's allocations do not reach this test's operator new";
    }
    void TearDown() override { CPLPopErrorHandler(); }

    GDALDataset *open(GDALOpenInfo &info) {
        return static_cast<GDALDataset *>(driver_->pfnOpen(&info));
    }

    GDALDriver *driver_ = nullptr;
    qgdstruct record_;
    atmora_test::TempDir dir_;
    std::string path_;
};

TEST_F(GdalAllocationFaults, AnOpenFailsWithAGdalErrorOrOpensTheFile) {
    for (const int flags : {GDAL_OF_RASTER, GDAL_OF_MULTIDIM_RASTER}) {
        std::unique_ptr<GDALOpenInfo> info(new GDALOpenInfo(path_.c_str(), GA_ReadOnly | flags));
        GDALDataset *clean = open(*info);
        ASSERT_NE(clean, nullptr);
        const int bands = clean->GetRasterCount();
        const int groups = clean->GetRootGroup() ? 1 : 0;
        delete clean;
        for (const Mode mode : kModes) {
            GDALDataset *ds = nullptr;
            failing_new::sweep(
                mode,
                [&] {
                    info.reset(new GDALOpenInfo(path_.c_str(), GA_ReadOnly | flags));
                    CPLErrorReset();
                },
                [&] { ds = open(*info); },
                [&](long nth) {
                    SCOPED_TRACE(std::string(flags == GDAL_OF_RASTER ? "raster, " : "multidim, ") +
                                 trace(mode, nth));
                    if (ds) {
                        EXPECT_EQ(ds->GetRasterCount(), bands);
                        EXPECT_EQ(ds->GetRootGroup() ? 1 : 0, groups);
                        delete ds;
                    } else {
                        EXPECT_TRUE(failing_new::fired());
                        expect_gdal_error();
                    }
                });
        }
    }
}

// A band read allocates through the C library only, unless it fails: its
// message is then taken up. Here the grids are cut off after the open.
TEST_F(GdalAllocationFaults, ABandReadThatFailsSaysSoWithAGdalError) {
    GDALOpenInfo info(path_.c_str(), GA_ReadOnly | GDAL_OF_RASTER);
    std::unique_ptr<GDALDataset> ds(open(info));
    ASSERT_NE(ds, nullptr);
    GDALRasterBand *band = ds->GetRasterBand(2);
    ASSERT_NE(band, nullptr);
    ASSERT_EQ(truncate(path_.c_str(), atmora_test::tagged_header_size(1, 2)), 0);
    std::vector<float> data(6);
    for (const Mode mode : kModes) {
        CPLErr result = CE_None;
        failing_new::sweep(
            mode,
            [&] {
                CPLErrorReset();
                data.assign(6, -7.0f);
            },
            [&] { result = band->ReadBlock(0, 0, data.data()); },
            [&](long nth) {
                SCOPED_TRACE(trace(mode, nth));
                EXPECT_EQ(result, CE_Failure);
                expect_gdal_error();
                EXPECT_EQ(data, std::vector<float>(6, -7.0f));
            });
    }
}

TEST_F(GdalAllocationFaults, AnArrayReadFailsWithAGdalErrorOrReadsTheValues) {
    GDALOpenInfo info(path_.c_str(), GA_ReadOnly | GDAL_OF_MULTIDIM_RASTER);
    std::unique_ptr<GDALDataset> ds(open(info));
    ASSERT_NE(ds, nullptr);
    const std::shared_ptr<GDALGroup> root = ds->GetRootGroup();
    ASSERT_NE(root, nullptr);
    // The variable on (time, level, y, x) and a coordinate held in memory.
    for (const char *name : {"V1", "lat"}) {
        const std::shared_ptr<GDALMDArray> array = root->OpenMDArray(name);
        ASSERT_NE(array, nullptr) << name;
        const std::size_t rank = array->GetDimensionCount();
        std::vector<GUInt64> start(rank, 0);
        std::vector<std::size_t> count;
        std::size_t n = 1;
        for (const auto &d : array->GetDimensions()) {
            count.push_back(static_cast<std::size_t>(d->GetSize()));
            n *= count.back();
        }
        const GDALExtendedDataType type = GDALExtendedDataType::Create(GDT_Float64);
        std::vector<double> clean(n), data(n);
        ASSERT_TRUE(array->Read(start.data(), count.data(), nullptr, nullptr, type, clean.data()));
        for (const Mode mode : kModes) {
            bool read = false;
            failing_new::sweep(
                mode,
                [&] {
                    CPLErrorReset();
                    data.assign(n, -7.0);
                },
                [&] {
                    read = array->Read(start.data(), count.data(), nullptr, nullptr, type,
                                       data.data());
                },
                [&](long nth) {
                    SCOPED_TRACE(std::string(name) + ", " + trace(mode, nth));
                    if (read) {
                        EXPECT_EQ(data, clean);
                    } else {
                        EXPECT_TRUE(failing_new::fired());
                        expect_gdal_error();
                    }
                });
        }
    }
}

// What a group or an array lists for GDAL is copied out: a copy that runs out
// of memory gives an empty list with a GDAL error, never a part of one.
TEST_F(GdalAllocationFaults, ListsOfAGroupOrAnArrayAreWholeOrEmptyWithAGdalError) {
    GDALOpenInfo info(path_.c_str(), GA_ReadOnly | GDAL_OF_MULTIDIM_RASTER);
    std::unique_ptr<GDALDataset> ds(open(info));
    ASSERT_NE(ds, nullptr);
    const std::shared_ptr<GDALGroup> root = ds->GetRootGroup();
    ASSERT_NE(root, nullptr);
    const std::shared_ptr<GDALMDArray> array = root->OpenMDArray("V1");
    ASSERT_NE(array, nullptr);
    const std::vector<std::pair<const char *, std::function<std::size_t()>>> lists = {
        {"array names", [&] { return root->GetMDArrayNames().size(); }},
        {"group dimensions", [&] { return root->GetDimensions().size(); }},
        {"group attributes", [&] { return root->GetAttributes().size(); }},
        {"array attributes", [&] { return array->GetAttributes().size(); }},
        {"block size", [&] { return array->GetBlockSize().size(); }},
    };
    for (const auto &[what, list] : lists) {
        const std::size_t whole = list();
        ASSERT_GT(whole, 0u) << what;
        for (const Mode mode : kModes) {
            std::size_t got = 0;
            failing_new::sweep(
                mode, [&] { CPLErrorReset(); }, [&] { got = list(); },
                [&](long nth) {
                    SCOPED_TRACE(std::string(what) + ", " + trace(mode, nth));
                    if (got != whole) {
                        EXPECT_EQ(got, 0u);
                        EXPECT_TRUE(failing_new::fired());
                        expect_gdal_error();
                    }
                });
        }
    }
}

}  // namespace
