#include "dataset.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "band.h"
#include "band_labels.h"
#include "library_messages.h"
#include "multidim.h"
#include "qgd_cf.h"
#include "subdataset_name.h"

namespace atmora_gdal {

namespace {

// The library judges the first bytes; a file that ends inside the magic tag
// is still ours, so the reader can say what is wrong with it.
bool grid_file_bytes(const GByte *b, int n) {
    return qgdIdentifyFile(b, n, nullptr) == 1;
}

// Bands are sized from the counts, which the legacy reader only holds to
// what fits the record: the driver opens files valid to write (at least 2
// rows and columns, 1 level, a lowest level from 0).
std::string record_fault(const qgdstruct &r) {
    char reason[160];
    if (qgdCheckLimits(&r, QGD_LIMITS_VALID, reason, sizeof reason)) return {};
    return reason;
}

int count_named(const qgdstruct &r, const std::string &name) {
    int n = 0;
    for (int v = 0; v < r.NumVars; ++v) n += record_name(r, v) == name;
    return n;
}

bool all_digits(const std::string &s) {
    return !s.empty() && s.size() < 4 && s.find_first_not_of("0123456789") == std::string::npos;
}

// A variable is named by its name where that is its own, else by its number
// from 1, so two variables of one name still open apart.
std::string variable_key(const qgdstruct &r, int var) {
    const std::string name = record_name(r, var);
    if (!name.empty() && !all_digits(name) && count_named(r, name) == 1) return name;
    return std::to_string(var + 1);
}

int find_variable(const qgdstruct &r, const std::string &key) {
    for (int v = 0; v < r.NumVars; ++v)
        if (variable_key(r, v) == key) return v;
    return -1;
}

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "; the file has T, U, ... (did you mean T?)": the names a subdataset can
// take, and the one that differs from `key` only in case.
std::string variable_choices(const qgdstruct &r, const std::string &key) {
    if (r.NumVars <= 0) return "; the file has no variables";
    std::string names, hint;
    for (int v = 0; v < r.NumVars; ++v) {
        const std::string k = variable_key(r, v);
        names += (v ? ", " : "") + k;
        if (hint.empty() && lower(k) == lower(key)) hint = " (did you mean " + k + "?)";
    }
    return "; the file has " + names + hint;
}

void close_record(qgdstruct *r) {
    MessageCapture capture;  // a failed close has nothing to say to GDAL's user
    qgdCloseFile(r);
    qgdFreeStruct(r);
}

}  // namespace

Dataset::Dataset(qgdstruct *record) : record_(record), reader_(record) {
    srs_.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
}

Dataset::~Dataset() {
    FlushCache(true);
    close_record(record_);
}

int Dataset::Identify(GDALOpenInfo *info) {
    if (STARTS_WITH_CI(info->pszFilename, kPrefix)) return TRUE;
    return grid_file_bytes(info->pabyHeader, info->nHeaderBytes) ? TRUE : FALSE;
}

GDALDataset *Dataset::Open(GDALOpenInfo *info) {
    // Nothing may end GDAL's host (QGIS, gdalinfo): the open fails instead.
    try {
        return open_dataset(info);
    } catch (const std::bad_alloc &) {
        CPLError(CE_Failure, CPLE_OutOfMemory, "ATMORA: cannot open %s: out of memory",
                 info->pszFilename);
    } catch (const std::exception &e) {
        CPLError(CE_Failure, CPLE_AppDefined, "ATMORA: cannot open %s: %s", info->pszFilename,
                 e.what());
    }
    return nullptr;
}

GDALDataset *Dataset::open_dataset(GDALOpenInfo *info) {
    if (!Identify(info)) return nullptr;
    const std::optional<DatasetName> name = parse_dataset_name(info->pszFilename);
    if (!name) {
        CPLError(CE_Failure, CPLE_OpenFailed,
                 "ATMORA: bad subdataset name %s (ATMORA:\"file\":VARIABLE expected)",
                 info->pszFilename);
        return nullptr;
    }
    if (info->eAccess == GA_Update) {
        CPLError(CE_Failure, CPLE_NotSupported, "ATMORA: %s: the driver opens files read-only",
                 name->path.c_str());
        return nullptr;
    }
    if (STARTS_WITH(name->path.c_str(), "/vsi")) {
        CPLError(CE_Failure, CPLE_NotSupported, "ATMORA: %s: only files on disk can be read",
                 name->path.c_str());
        return nullptr;
    }

    if (info->nOpenFlags & GDAL_OF_MULTIDIM_RASTER) return open_multidim(name->path);

    MessageCapture capture;
    errno = 0;
    qgdstruct *record = qgdOpenFile(name->path.c_str(), nullptr);
    const int open_errno = errno;
    std::string said = capture.take();
    if (!record) {
        // The library says nothing of a file it cannot open at all; the system does.
        if (said.empty()) said = open_errno ? std::strerror(open_errno) : "not a readable grid file";
        CPLError(CE_Failure, CPLE_OpenFailed, "ATMORA: cannot open %s: %s", name->path.c_str(),
                 said.c_str());
        return nullptr;
    }
    // The record's until the dataset holds it.
    std::unique_ptr<qgdstruct, void (*)(qgdstruct *)> held(record, close_record);
    if (!said.empty())
        CPLError(CE_Warning, CPLE_AppDefined, "ATMORA: %s: %s", name->path.c_str(), said.c_str());
    std::unique_ptr<Dataset> ds(new Dataset(record));
    held.release();
    if (const std::string fault = record_fault(*record); !fault.empty()) {
        CPLError(CE_Failure, CPLE_OpenFailed, "ATMORA: cannot open %s: %s", name->path.c_str(),
                 fault.c_str());
        return nullptr;
    }
    // A header that lost its variables or steps leaves the file's grids
    // unread; other bytes it does not account for are worth a warning.
    std::string findings;
    int whole = 0;
    {
        MessageCapture check;
        whole = qgdCheckFile(record, nullptr);
        findings = check.take();
    }
    while (!findings.empty() && findings.back() == '\n') findings.pop_back();
    for (std::string::size_type at; (at = findings.find('\n')) != std::string::npos;)
        findings.replace(at, 1, "; ");
    if (!whole && (record->NumVars == 0 || record->NumTimes == 0)) {
        CPLError(CE_Failure, CPLE_OpenFailed, "ATMORA: cannot open %s: damaged header: %s",
                 name->path.c_str(), findings.c_str());
        return nullptr;
    }
    if (!whole)
        CPLError(CE_Warning, CPLE_AppDefined, "ATMORA: %s: %s", name->path.c_str(),
                 findings.c_str());
    // A step that names no instant would label its bands with a wrong date.
    for (int t = 0; t < record->NumTimes; ++t)
        if (!qgdCodesNameInstant(record->DateStamp[t], record->TimeStamp[t])) {
            CPLError(CE_Failure, CPLE_OpenFailed,
                     "ATMORA: cannot open %s: step %d (date code %05d, time code %06d) names no "
                     "instant",
                     name->path.c_str(), t + 1, record->DateStamp[t], record->TimeStamp[t]);
            return nullptr;
        }
    int only_var = -1;
    if (!name->variable.empty()) {
        only_var = find_variable(*record, name->variable);
        if (only_var < 0) {
            CPLError(CE_Failure, CPLE_OpenFailed, "ATMORA: %s has no variable %s%s",
                     name->path.c_str(), name->variable.c_str(),
                     variable_choices(*record, name->variable).c_str());
            return nullptr;
        }
    }
    ds->describe(name->path, only_var);
    ds->SetDescription(info->pszFilename);
    if (only_var >= 0) {
        ds->SetPhysicalFilename(name->path.c_str());
        ds->SetSubdatasetName(name->variable.c_str());
    }
    ds->TryLoadXML();
    return ds.release();
}

void Dataset::describe(const std::string &path, int only_var) {
    const qgdstruct &r = *record_;
    path_ = path;
    nRasterXSize = r.Nc;
    nRasterYSize = r.Nr;
    eAccess = GA_ReadOnly;

    // One description serves the bands' labels and the grid's place.
    char message[256] = "";
    atmora_cf::SortedJson description;
    std::string why;
    if (char *text = qgdDescribeCF(&r, message, sizeof message)) {
        const std::unique_ptr<char, void (*)(char *)> owned(text, qgdFreeCF);
        description = atmora_cf::SortedJson::parse(text, nullptr, false);
        if (description.is_discarded()) {
            description = nullptr;
            why = "unreadable CF description";
        }
    } else {
        why = message;
    }
    std::string label_why = why;
    labels_ = std::make_unique<BandLabels>(r, description, label_why);
    if (!label_why.empty())
        CPLError(CE_Warning, CPLE_AppDefined, "ATMORA: %s: no times or levels for the bands: %s",
                 path.c_str(), label_why.c_str());
    netcdf_dims_ = std::make_unique<NetcdfDims>(r);
    // One variable in view: its bands are one netCDF variable over time and level.
    const int shown = only_var >= 0 ? only_var : (r.NumVars == 1 ? 0 : -1);
    for (const auto &[key, value] : netcdf_dims_->dataset_items(shown))
        GDALMajorObject::SetMetadataItem(key.c_str(), value.c_str());
    georef_ = describe_georef(description, why);
    if (!georef_.error.empty())
        CPLError(CE_Warning, CPLE_AppDefined, "ATMORA: %s: %s", path.c_str(), georef_.error.c_str());
    if (!georef_.wkt.empty() && srs_.importFromWkt(georef_.wkt.c_str()) != OGRERR_NONE) {
        CPLError(CE_Warning, CPLE_AppDefined, "ATMORA: %s: unusable coordinate system", path.c_str());
        georef_.wkt.clear();
    }

    long long bands = 0;
    for (int v = 0; v < r.NumVars; ++v)
        if (only_var < 0 || v == only_var) bands += static_cast<long long>(r.NumTimes) * r.Nl[v];
    const bool list_subdatasets = only_var < 0 && r.NumVars > 1;
    if (only_var < 0 && bands > kMaxWholeFileBands) {
        CPLError(CE_Warning, CPLE_AppDefined,
                 "ATMORA: %s has %lld grid levels (%d is the most one dataset shows); open its "
                 "variables as subdatasets",
                 path.c_str(), bands, kMaxWholeFileBands);
        bands = 0;
    }
    if (bands > 0) {
        int n = 0;
        for (int t = 0; t < r.NumTimes; ++t)
            for (int v = 0; v < r.NumVars; ++v) {
                if (only_var >= 0 && v != only_var) continue;
                for (int l = 0; l < r.Nl[v]; ++l) {
                    ++n;
                    SetBand(n, new Band(this, n, t, v, l));
                }
            }
    }
    if (list_subdatasets) {
        for (int v = 0; v < r.NumVars; ++v) {
            const std::string key = "SUBDATASET_" + std::to_string(v + 1);
            const std::string units = labels_->units(v);
            const std::string desc = "[" + std::to_string(r.NumTimes) + "x" + std::to_string(r.Nl[v]) +
                                     "x" + std::to_string(r.Nr) + "x" + std::to_string(r.Nc) + "] " +
                                     labels_->name(v) + (units.empty() ? "" : " (" + units + ")") +
                                     " (32-bit floating-point)";
            GDALMajorObject::SetMetadataItem((key + "_NAME").c_str(),
                                             subdataset_name(path, variable_key(r, v)).c_str(),
                                             "SUBDATASETS");
            GDALMajorObject::SetMetadataItem((key + "_DESC").c_str(), desc.c_str(), "SUBDATASETS");
        }
    }
    GDALMajorObject::SetMetadataItem("FORMAT", r.FileFormat == QGD_FORMAT_TAGGED ? "tagged" : "legacy cgrid");
    GDALMajorObject::SetMetadataItem("TIME_STEPS", std::to_string(r.NumTimes).c_str());
    SetMetadataItem("INTERLEAVE", "BAND", "IMAGE_STRUCTURE");
}

CPLErr Dataset::GetGeoTransform(double *transform) {
    if (!georef_.has_transform) return GDALPamDataset::GetGeoTransform(transform);
    std::memcpy(transform, georef_.transform, sizeof georef_.transform);
    return CE_None;
}

// The grid file itself, also when the dataset's name is a subdataset's.
char **Dataset::GetFileList() {
    char **files = CSLAddString(nullptr, path_.c_str());
    char **pam = GDALPamDataset::GetFileList();
    for (char **f = pam; f && *f; ++f)
        if (path_ != *f) files = CSLAddString(files, *f);
    CSLDestroy(pam);
    return files;
}

const OGRSpatialReference *Dataset::GetSpatialRef() const {
    if (georef_.wkt.empty()) return GDALPamDataset::GetSpatialRef();
    return &srs_;
}

}  // namespace atmora_gdal
