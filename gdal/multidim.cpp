/*
 * Serves a grid file through GDAL's multidimensional API, as one root group of dimensions,
 * coordinates and variables. open_multidim opens the record, parses its CF description and builds
 * the group from it; dimensions come first, then coordinates, then the variables that refer to
 * both. Coordinates and attributes answer reads from doubles held in memory, while a variable
 * fetches planes from the file at each read. The arrays share ownership of the open record, which
 * is closed when its last holder goes. Failures while opening or reading are reported through
 * CPLError and a null or false result.
 */
#include "multidim.h"

#include <ogr_spatialref.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "cf_json.h"
#include "level_reader.h"
#include "library_messages.h"
#include "qgd.h"
#include "qgd_cf.h"

namespace atmora_gdal {

namespace {

using Json = atmora_cf::SortedJson;
using Dims = std::vector<std::shared_ptr<GDALDimension>>;

// One open file, shared by the arrays of its group: an array may outlive the
// dataset that made it.
struct OpenFile {
    // Takes over the record: the destructor closes and frees it. If building the object fails, no
    // destructor runs and the caller still has to release the record.
    explicit OpenFile(qgdstruct *r, std::string p) : record(r), reader(r), path(std::move(p)) {}
    // The capture outlives both calls, so lines the library writes while closing stay off standard
    // output. The record is closed before its struct is freed, as closing still needs it.
    ~OpenFile() {
        MessageCapture capture;
        qgdCloseFile(record);
        qgdFreeStruct(record);
    }
    // A copy would close and free the same record a second time.
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;

    qgdstruct *record;
    LevelReader reader;
    std::string path;
};

// Element offset of index `i` along one dimension of a selection; steps may
// run backwards.
inline GInt64 index_at(const GUInt64 *start, const GInt64 *step, std::size_t dim, std::size_t i) {
    // The start is made signed before the step is added, so a negative step works: start 9, step
    // -3 and i 2 give 9 - 6 = 3.
    return static_cast<GInt64>(start[dim]) + static_cast<GInt64>(i) * step[dim];
}

// A read that runs out of memory fails with a GDAL error: GDAL's callers
// catch nothing.
template <class F>
bool read_or_fail(const std::string &name, F body) {
    // A false from the body is passed on without a further message here, so the body reports its
    // own failures. Exceptions other than bad_alloc are not caught.
    try {
        return body();
    } catch (const std::bad_alloc &) {
        CPLError(CE_Failure, CPLE_OutOfMemory, "ATMORA: cannot read %s: out of memory",
                 name.c_str());
        return false;
    }
}

// The same for the lists GDAL asks of a group or an array: a copy that runs
// out of memory gives an empty list and a GDAL error, which allocates nothing.
template <class List>
List list_or_empty(const std::string &name, const List &list) {
    // The return statement makes the copy inside the try block, which is why an allocation failure
    // in it is caught here.
    try {
        return list;
    } catch (const std::bad_alloc &) {
        CPLError(CE_Failure, CPLE_OutOfMemory, "ATMORA: cannot list %s: out of memory",
                 name.c_str());
        return List();
    }
}

// Copies the selection of an array held in memory as doubles (row-major,
// of `shape`) into GDAL's buffer, converting to the buffer's type.
bool copy_selection(const std::vector<double> &values, const std::vector<std::size_t> &shape,
                    const GUInt64 *start, const size_t *count, const GInt64 *step,
                    const GPtrDiff_t *stride, const GDALExtendedDataType &type, void *out) {
    // The source is double whatever type the array advertises; CopyValue converts straight from
    // double to the type of the buffer.
    static const GDALExtendedDataType kDouble = GDALExtendedDataType::Create(GDT_Float64);
    const std::size_t size = type.GetSize();
    const std::size_t rank = shape.size();
    // A scalar has no dimensions, so start, count, step and stride are not touched and its single
    // value is converted directly.
    if (rank == 0) return GDALExtendedDataType::CopyValue(values.data(), kDouble, out, type);
    // Position within the selection, one counter for each dimension. Each count must be at least
    // 1, because an element is copied before any counter is compared with its count.
    std::vector<std::size_t> index(rank, 0);
    for (;;) {
        std::size_t source = 0;
        GPtrDiff_t target = 0;
        for (std::size_t d = 0; d < rank; ++d) {
            // Folds the indices into a row-major offset: with shape {3, 4}, source index (2, 1)
            // becomes 2 * 4 + 1 = 9. The values must therefore number the product of the shape.
            source = source * shape[d] + static_cast<std::size_t>(index_at(start, step, d, index[d]));
            // Strides count elements of the buffer's type, not bytes; the multiplication by size
            // comes when the address is formed.
            target += static_cast<GPtrDiff_t>(index[d]) * stride[d];
        }
        if (!GDALExtendedDataType::CopyValue(&values[source], kDouble,
                                             static_cast<GByte *>(out) + target * static_cast<GPtrDiff_t>(size),
                                             type))
            return false;
        // Advances like an odometer, last dimension fastest: a counter that reaches its count
        // returns to 0 and carries to the one before. With counts {2, 3}, (0, 2) is followed by
        // (1, 0).
        std::size_t d = rank;
        while (d > 0 && ++index[d - 1] == count[d - 1]) index[--d] = 0;
        // The carry ran out of the first dimension, so the selection is complete; with counts {2,
        // 3} this happens after (1, 2).
        if (d == 0) return true;
    }
}

// A numeric attribute: one value, or a list of them.
class NumbersAttribute final : public GDALAttribute {
public:
    // GDALAbstractMDArray is a virtual base, so C++ has the most derived class construct it; that
    // is why it is named here beside GDALAttribute. The type is the one shown to GDAL, while the
    // values stay doubles.
    NumbersAttribute(const std::string &parent, const std::string &name, std::vector<double> values,
                     GDALDataType type)
        : GDALAbstractMDArray(parent, name),
          GDALAttribute(parent, name),
          values_(std::move(values)),
          type_(GDALExtendedDataType::Create(type)) {
        // A single value is a scalar without dimensions, even if the description gave it as a list
        // of one. Any other length gets one unnamed-parent dimension of that size.
        if (values_.size() != 1)
            dims_.push_back(std::make_shared<GDALDimension>(std::string(), "dim0", std::string(),
                                                            std::string(), values_.size()));
    }
    const Dims &GetDimensions() const override { return dims_; }
    const GDALExtendedDataType &GetDataType() const override { return type_; }

protected:
    bool IRead(const GUInt64 *start, const size_t *count, const GInt64 *step,
               const GPtrDiff_t *stride, const GDALExtendedDataType &type, void *out) const override {
        return read_or_fail(GetName(), [&] {
            std::vector<std::size_t> shape;
            // The shape has to mirror the dimensions: empty for a scalar, which takes the direct
            // path in copy_selection, and one length for a list.
            if (!dims_.empty()) shape.push_back(values_.size());
            return copy_selection(values_, shape, start, count, step, stride, type, out);
        });
    }

private:
    std::vector<double> values_;
    GDALExtendedDataType type_;
    Dims dims_;
};

using Attributes = std::vector<std::shared_ptr<GDALAttribute>>;

// CF attributes as GDAL's; numbers take the type of the array they describe.
// `skip` lists what GDAL carries in its own terms (no-data, grid mapping).
Attributes make_attributes(const std::string &owner, const Json &attrs, GDALDataType numbers,
                           const std::vector<std::string> &skip = {}) {
    // A list is judged by its first element. Values that are neither text, a number nor a list
    // starting with a number, such as null, an object or an empty list, give no attribute.
    Attributes out;
    for (const auto &[key, value] : attrs.items()) {
        if (std::find(skip.begin(), skip.end(), key) != skip.end()) continue;
        if (value.is_string()) {
            out.push_back(std::make_shared<GDALAttributeString>(owner, key, value.get<std::string>()));
        } else if (value.is_number()) {
            out.push_back(std::make_shared<NumbersAttribute>(
                owner, key, std::vector<double>{value.get<double>()}, numbers));
        } else if (value.is_array() && !value.empty() && value.at(0).is_number()) {
            out.push_back(std::make_shared<NumbersAttribute>(owner, key, value.get<std::vector<double>>(),
                                                             numbers));
        }
    }
    return out;
}

GDALDataType cf_type(const Json &item) {
    // An item without a type counts as double, and so does any type other than "float".
    return item.value("type", "double") == "float" ? GDT_Float32 : GDT_Float64;
}

// What GDAL calls the axis a CF coordinate stands for.
std::pair<std::string, std::string> dimension_kind(const Json &attrs) {
    // An absent or different axis falls through to an empty type and direction, which leaves the
    // dimension unclassified. A vertical axis points up unless its "positive" attribute says
    // "down". The order of the coordinate's values plays no part.
    const std::string axis = attrs.value("axis", "");
    if (axis == "T") return {GDAL_DIM_TYPE_TEMPORAL, "FUTURE"};
    if (axis == "Z") return {GDAL_DIM_TYPE_VERTICAL, attrs.value("positive", "") == "down" ? "DOWN" : "UP"};
    if (axis == "Y") return {GDAL_DIM_TYPE_HORIZONTAL_Y, "NORTH"};
    if (axis == "X") return {GDAL_DIM_TYPE_HORIZONTAL_X, "EAST"};
    return {};
}

// Behaviour shared by every array of the group.
class Array : public GDALMDArray {
public:
    bool IsWritable() const override { return false; }
    const std::string &GetFilename() const override { return file_->path; }
    const Dims &GetDimensions() const override { return dims_; }
    const GDALExtendedDataType &GetDataType() const override { return type_; }
    const std::string &GetUnit() const override { return unit_; }
    std::vector<std::shared_ptr<GDALAttribute>> GetAttributes(CSLConstList) const override {
        return list_or_empty(GetName(), attributes_);
    }

protected:
    // The concrete classes name GDALAbstractMDArray again in their own constructors: for a virtual
    // base C++ uses the call of the most derived class and ignores this one.
    Array(std::shared_ptr<OpenFile> file, const std::string &name, Dims dims, GDALDataType type,
          Attributes attributes, std::string unit)
        : GDALAbstractMDArray("/", name),
          GDALMDArray("/", name),
          file_(std::move(file)),
          dims_(std::move(dims)),
          type_(GDALExtendedDataType::Create(type)),
          attributes_(std::move(attributes)),
          unit_(std::move(unit)) {}

    // This share keeps the record open for as long as the array lives, also after the dataset and
    // the group are gone.
    std::shared_ptr<OpenFile> file_;
    Dims dims_;
    GDALExtendedDataType type_;
    Attributes attributes_;
    std::string unit_;
};

// A coordinate: its values come with the description.
class CoordinateArray final : public Array {
public:
    // Arrays are made through this function so that they are owned by a shared_ptr before SetSelf
    // is called. The constructor is private, which rules out make_shared and explains the plain
    // new.
    static std::shared_ptr<CoordinateArray> make(std::shared_ptr<OpenFile> file, const Json &coord,
                                                 Dims dims, std::vector<double> values) {
        const GDALDataType type = cf_type(coord);
        const Json &attrs = coord.at("attributes");
        std::shared_ptr<CoordinateArray> a(new CoordinateArray(
            std::move(file), coord.at("name").get<std::string>(), std::move(dims), type,
            make_attributes("/" + coord.at("name").get<std::string>(), attrs, type),
            attrs.value("units", ""), std::move(values)));
        // GDAL keeps a weak reference to the array itself, from which it makes views and other
        // derived arrays that must share ownership of their parent.
        a->SetSelf(a);
        return a;
    }

protected:
    bool IRead(const GUInt64 *start, const size_t *count, const GInt64 *step,
               const GPtrDiff_t *stride, const GDALExtendedDataType &type, void *out) const override {
        return read_or_fail(GetName(), [&] {
            std::vector<std::size_t> shape;
            // The values lie row-major in the order of these dimensions, and their number must
            // equal the product of the sizes, since copy_selection computes offsets from this
            // shape.
            for (const auto &d : dims_) shape.push_back(static_cast<std::size_t>(d->GetSize()));
            return copy_selection(values_, shape, start, count, step, stride, type, out);
        });
    }

private:
    CoordinateArray(std::shared_ptr<OpenFile> file, const std::string &name, Dims dims, GDALDataType type,
                    Attributes attrs, std::string unit, std::vector<double> values)
        : GDALAbstractMDArray("/", name),
          Array(std::move(file), name, std::move(dims), type, std::move(attrs), std::move(unit)),
          values_(std::move(values)) {}

    std::vector<double> values_;
};

// A variable on (time, level, y, x): every read goes through the library's
// level reader, one plane at a time.
class VariableArray final : public Array {
public:
    // The dimensions must be the four of (time, level, y, x), in that order; RootGroup passes on
    // no others. The record_index of the description becomes the variable number given to the
    // level reader.
    static std::shared_ptr<VariableArray> make(std::shared_ptr<OpenFile> file, const Json &var,
                                               Dims dims, std::shared_ptr<OGRSpatialReference> srs,
                                               std::vector<std::shared_ptr<GDALMDArray>> coordinates) {
        const std::string name = var.at("name").get<std::string>();
        const Json &attrs = var.at("attributes");
        // The three skipped attributes reach GDAL through GetRawNoDataValue and GetSpatialRef
        // instead, so they would otherwise appear twice.
        std::shared_ptr<VariableArray> a(new VariableArray(
            std::move(file), name, std::move(dims),
            make_attributes("/" + name, attrs, GDT_Float32, {"_FillValue", "missing_value", "grid_mapping"}),
            attrs.value("units", ""), var.at("record_index").get<int>(), std::move(srs)));
        a->coordinates_ = std::move(coordinates);
        a->SetSelf(a);
        return a;
    }

    // A block is one whole plane, which matches what IRead fetches. A caller that walks the array
    // block by block reads each plane from the file once.
    std::vector<GUInt64> GetBlockSize() const override {
        try {
            return {1, 1, dims_[2]->GetSize(), dims_[3]->GetSize()};
        } catch (const std::bad_alloc &) {
            CPLError(CE_Failure, CPLE_OutOfMemory, "ATMORA: cannot list %s: out of memory",
                     GetName().c_str());
            return {};
        }
    }
    // GDAL reads these bytes in the array's own type, so the constant has to be a float like
    // type_. The level reader turns missing values into this same number, which lets an exact
    // comparison find them.
    const void *GetRawNoDataValue() const override { return &kNoData; }
    std::shared_ptr<OGRSpatialReference> GetSpatialRef() const override { return srs_; }

protected:
    // For each selected step and level the whole plane is read, then the wanted rows and columns
    // are copied out. The cost follows the number of planes, not of cells: one point over 100
    // steps at one level reads 100 planes.
    bool IRead(const GUInt64 *start, const size_t *count, const GInt64 *step,
               const GPtrDiff_t *stride, const GDALExtendedDataType &type, void *out) const override {
        return read_or_fail(GetName(), [&] {
            const qgdstruct &r = *file_->record;
            const std::size_t size = type.GetSize();
            // A buffer of the array's own type can take the floats byte for byte; another type
            // goes through CopyValue element by element.
            const bool same = type == type_;
            // The buffer is local to the call and reused from plane to plane, so simultaneous
            // reads of one array do not share it.
            std::vector<float> plane;
            // Caught here rather than in read_or_fail to name the file and say that a level did
            // not fit; returning false then adds no second message.
            try {
                plane.resize(static_cast<std::size_t>(r.Nr) * static_cast<std::size_t>(r.Nc));
            } catch (const std::bad_alloc &) {
                CPLError(CE_Failure, CPLE_OutOfMemory, "ATMORA: %s: no memory for a level of %s",
                         file_->path.c_str(), GetName().c_str());
                return false;
            }
            for (std::size_t it = 0; it < count[0]; ++it)
                for (std::size_t il = 0; il < count[1]; ++il) {
                    // Both indices count from 0, as the level reader takes them; the error message
                    // below adds 1 to show them counted from 1.
                    const int t = static_cast<int>(index_at(start, step, 0, it));
                    const int l = static_cast<int>(index_at(start, step, 1, il));
                    std::string why;
                    if (!file_->reader.read(t, var_, l, plane.data(), why)) {
                        CPLError(CE_Failure, CPLE_FileIO,
                                 "ATMORA: cannot read %s at step %d, level %d of %s: %s",
                                 GetName().c_str(), t + 1, l + 1, file_->path.c_str(),
                                 why.empty() ? "the grid could not be read" : why.c_str());
                        // Planes copied before the failure stay in the caller's buffer, so its
                        // contents are not to be used after a false result.
                        return false;
                    }
                    // Start of this plane in the output. The strides of the time and level
                    // dimensions count elements and may be negative, hence the signed arithmetic
                    // before the scaling to bytes.
                    GByte *base =
                        static_cast<GByte *>(out) + (static_cast<GPtrDiff_t>(it) * stride[0] +
                                                     static_cast<GPtrDiff_t>(il) * stride[1]) *
                                                        static_cast<GPtrDiff_t>(size);
                    for (std::size_t iy = 0; iy < count[2]; ++iy) {
                        // A plane is stored row by row with Nc values to a row: if Nc is 360, row
                        // 2 starts at element 720 and its column 5 is element 725.
                        const float *row =
                            plane.data() + static_cast<std::size_t>(index_at(start, step, 2, iy)) *
                                               static_cast<std::size_t>(r.Nc);
                        GByte *line = base + static_cast<GPtrDiff_t>(iy) * stride[2] *
                                                 static_cast<GPtrDiff_t>(size);
                        for (std::size_t ix = 0; ix < count[3]; ++ix) {
                            // The step applies to the source only; the position in the output
                            // follows ix and its stride. A step of -1 therefore mirrors the row
                            // without a second buffer.
                            const float *v = row + index_at(start, step, 3, ix);
                            GByte *dst = line + static_cast<GPtrDiff_t>(ix) * stride[3] *
                                                    static_cast<GPtrDiff_t>(size);
                            if (same)
                                std::memcpy(dst, v, sizeof *v);
                            else if (!GDALExtendedDataType::CopyValue(v, type_, dst, type))
                                return false;
                        }
                    }
                }
            return true;
        });
    }

private:
    // Static, so the pointer handed out by GetRawNoDataValue does not depend on the life of an
    // array.
    static constexpr float kNoData = QGD_MISSING_DECODED;

    VariableArray(std::shared_ptr<OpenFile> file, const std::string &name, Dims dims, Attributes attrs,
                  std::string unit, int var, std::shared_ptr<OGRSpatialReference> srs)
        : GDALAbstractMDArray("/", name),
          Array(std::move(file), name, std::move(dims), GDT_Float32, std::move(attrs), std::move(unit)),
          var_(var),
          srs_(std::move(srs)) {}

    int var_;
    std::shared_ptr<OGRSpatialReference> srs_;
    std::vector<std::shared_ptr<GDALMDArray>> coordinates_;
};

// The CRS of arrays whose last two dimensions are (y, x): GDAL asks which
// dimension each CRS axis runs along.
std::shared_ptr<OGRSpatialReference> spatial_ref(const std::string &wkt) {
    // Empty text and text that cannot be imported both give null: the variables are still served,
    // just without a coordinate system.
    if (wkt.empty()) return nullptr;
    auto srs = std::make_shared<OGRSpatialReference>();
    if (srs->importFromWkt(wkt.c_str()) != OGRERR_NONE) return nullptr;
    // Entries follow the order of the CRS axes and number the array's dimensions from 1, so in
    // (time, level, y, x) y is 3 and x is 4. A CRS with axes north, east gives {3, 4}; one with
    // east, north gives {4, 3}.
    std::vector<int> mapping;
    for (int axis = 0; axis < srs->GetAxesCount(); ++axis) {
        OGRAxisOrientation o = OAO_Other;
        srs->GetAxis(nullptr, axis, &o);
        mapping.push_back(o == OAO_North || o == OAO_South ? 3 : 4);
    }
    srs->SetDataAxisToSRSAxisMapping(mapping);
    return srs;
}

// Builds the dimensions and arrays once, in the constructor, and afterwards only hands them out. A
// name or key missing from the description throws, and open_multidim turns that into a failed
// open.
class RootGroup final : public GDALGroup {
public:
    RootGroup(const Json &d, const std::shared_ptr<OpenFile> &file) : GDALGroup(std::string(), "/") {
        attributes_ = make_attributes("/", d.at("global_attributes"), GDT_Float64);
        // The pointers lead into the parsed description, which outlives this constructor; nothing
        // of them is kept in the group.
        std::map<std::string, const Json *> coords;
        for (const Json &c : d.at("coordinates")) coords[c.at("name").get<std::string>()] = &c;
        std::map<std::string, std::shared_ptr<GDALDimension>> by_name;
        for (const Json &dim : d.at("dimensions")) {
            const std::string name = dim.at("name").get<std::string>();
            std::pair<std::string, std::string> kind;
            // A dimension takes its kind from the coordinate of the same name. Without such a
            // coordinate the type and direction stay empty.
            if (auto c = coords.find(name); c != coords.end()) kind = dimension_kind(c->second->at("attributes"));
            // The link from dimension to indexing variable has to be weak: the coordinate array
            // holds its dimension strongly, and a strong link back would form a cycle that keeps
            // both alive and the file open.
            auto made = std::make_shared<GDALDimensionWeakIndexingVar>("/", name, kind.first, kind.second,
                                                                       dim.at("size").get<GUInt64>());
            by_name[name] = made;
            dims_.push_back(made);
        }
        // Arrays that name the same dimension get the same object, so a caller can tell that they
        // share an axis. An unknown name makes by_name.at throw.
        auto dims_of = [&](const Json &item) {
            Dims out;
            for (const Json &n : item.at("dimensions")) out.push_back(by_name.at(n.get<std::string>()));
            return out;
        };
        // The 2-D latitudes and longitudes of a projected grid come without
        // values in the description: the library computes them.
        std::vector<double> lat, lon;
        // Only latitude and longitude may come without values; any other coordinate lacking them
        // stops the open.
        auto values_of = [&](const Json &c) {
            if (c.contains("values")) return c.at("values").get<std::vector<double>>();
            const std::string standard = c.at("attributes").value("standard_name", "");
            if (standard != "latitude" && standard != "longitude")
                throw std::runtime_error("coordinate " + c.at("name").get<std::string>() + " has no values");
            // One call fills both vectors, so the second of the two coordinates finds lat filled
            // and skips the computation. The result is returned as a copy, which leaves the pair
            // intact for later coordinates.
            if (lat.empty()) {
                const qgdstruct &r = *file->record;
                const std::size_t n = static_cast<std::size_t>(r.Nr) * static_cast<std::size_t>(r.Nc);
                lat.resize(n);
                lon.resize(n);
                char why[256] = "";
                // The text of a failed computation travels as an exception and ends up in the GDAL
                // error of open_multidim.
                if (!qgdComputeLatLon(&r, lat.data(), lon.data(), why, sizeof why))
                    throw std::runtime_error(why);
            }
            return standard == "latitude" ? lat : lon;
        };
        for (const Json &c : d.at("coordinates")) {
            auto a = CoordinateArray::make(file, c, dims_of(c), values_of(c));
            // The group's strong reference keeps the coordinate alive while its dimension refers
            // to it weakly, so the variables built below can still find it.
            arrays_.push_back(a);
            // CF's rule for a coordinate variable: one dimension, with the same name as the array.
            // The 2-D latitudes and longitudes fail this test and stay ordinary arrays. The link
            // must be set before the variables are built, because they collect their coordinates
            // through it.
            if (a->GetDimensionCount() == 1 && a->GetDimensions()[0]->GetName() == a->GetName())
                a->GetDimensions()[0]->SetIndexingVariable(a);
        }
        std::string wkt;
        // The mapping can be absent or null, as for a grid with no known place on the earth; the
        // text then stays empty and spatial_ref gives null.
        if (d.contains("grid_mapping") && d.at("grid_mapping").is_object())
            wkt = d.at("grid_mapping").at("attributes").value("crs_wkt", "");
        const std::shared_ptr<OGRSpatialReference> srs = spatial_ref(wkt);
        for (const Json &v : d.at("variables")) {
            Dims dims = dims_of(v);
            // GetBlockSize, IRead and the axis mapping of spatial_ref address dimensions by fixed
            // position, so a variable of another rank is left out of the group.
            if (dims.size() != 4) continue;  // every variable is (time, level, y, x) today
            // Dimensions know their indexing variables only weakly: a variable
            // handed out alone keeps its coordinates alive itself.
            std::vector<std::shared_ptr<GDALMDArray>> coordinates;
            // A dimension without an indexing variable returns null and adds nothing to the list.
            for (const auto &dim : dims)
                if (auto index = dim->GetIndexingVariable()) coordinates.push_back(std::move(index));
            arrays_.push_back(VariableArray::make(file, v, std::move(dims), srs, std::move(coordinates)));
        }
    }

    std::vector<std::string> GetMDArrayNames(CSLConstList) const override {
        try {
            std::vector<std::string> names;
            for (const auto &a : arrays_) names.push_back(a->GetName());
            return names;
        } catch (const std::bad_alloc &) {
            CPLError(CE_Failure, CPLE_OutOfMemory, "ATMORA: cannot list %s: out of memory",
                     GetName().c_str());
            return {};
        }
    }
    // Opening a name twice gives the same shared array. An unknown name gives null without raising
    // a GDAL error.
    std::shared_ptr<GDALMDArray> OpenMDArray(const std::string &name, CSLConstList) const override {
        for (const auto &a : arrays_)
            if (a->GetName() == name) return a;
        return nullptr;
    }
    Dims GetDimensions(CSLConstList) const override { return list_or_empty(GetName(), dims_); }
    std::vector<std::shared_ptr<GDALAttribute>> GetAttributes(CSLConstList) const override {
        return list_or_empty(GetName(), attributes_);
    }

private:
    Dims dims_;
    std::vector<std::shared_ptr<GDALMDArray>> arrays_;
    Attributes attributes_;
};

// Has no raster bands; it does no more than carry the root group to the caller.
class MultidimDataset final : public GDALDataset {
public:
    explicit MultidimDataset(std::shared_ptr<GDALGroup> root) : root_(std::move(root)) {}
    std::shared_ptr<GDALGroup> GetRootGroup() const override { return root_; }

private:
    std::shared_ptr<GDALGroup> root_;
};

}  // namespace

GDALDataset *open_multidim(const std::string &path) {
    // Lives to the end of the function, so it also covers the library calls that describe the
    // record and compute latitudes and longitudes.
    MessageCapture capture;
    // Cleared first so that a value left by earlier work is not taken for the cause, and saved
    // right after the call because later calls may change it.
    errno = 0;
    qgdstruct *record = qgdOpenFile(path.c_str(), nullptr);
    const int open_errno = errno;
    std::string said = capture.take();
    if (!record) {
        // The library's own text comes first, then the system's reason if errno was set, and a
        // general phrase if there is neither.
        if (said.empty()) said = open_errno ? std::strerror(open_errno) : "not a readable grid file";
        CPLError(CE_Failure, CPLE_OpenFailed, "ATMORA: cannot open %s: %s", path.c_str(), said.c_str());
        return nullptr;
    }
    std::shared_ptr<OpenFile> file;
    try {
        // From here the record belongs to the shared OpenFile, and later returns need no cleanup
        // of their own. If this allocation fails, nobody owns the record yet, so the handler
        // closes and frees it by hand.
        file = std::make_shared<OpenFile>(record, path);
    } catch (const std::bad_alloc &) {
        qgdCloseFile(record);
        qgdFreeStruct(record);
        CPLError(CE_Failure, CPLE_OutOfMemory, "ATMORA: %s: out of memory", path.c_str());
        return nullptr;
    }
    try {
        char message[256] = "";
        char *text = qgdDescribeCF(record, message, sizeof message);
        if (!text) {
            CPLError(CE_Failure, CPLE_OpenFailed, "ATMORA: cannot describe %s: %s", path.c_str(), message);
            return nullptr;
        }
        Json d;
        // The text belongs to the library's allocator and must go back through qgdFreeCF whether
        // or not parsing succeeds; the exception then continues to the outer handlers.
        try {
            d = Json::parse(text);
        } catch (...) {
            qgdFreeCF(text);
            throw;
        }
        qgdFreeCF(text);
        // If the group cannot be built, the references to the file are dropped on the way out and
        // the record is closed.
        auto ds = std::make_unique<MultidimDataset>(std::make_shared<RootGroup>(d, file));
        ds->SetDescription(path.c_str());
        // The caller owns the dataset now. The local share of the file ends here, and the arrays
        // carry it on.
        return ds.release();
    } catch (const std::bad_alloc &) {
        // bad_alloc derives from std::exception, so its handler has to stand first to keep the
        // out-of-memory code.
        CPLError(CE_Failure, CPLE_OutOfMemory, "ATMORA: %s: out of memory", path.c_str());
    } catch (const std::exception &e) {
        CPLError(CE_Failure, CPLE_OpenFailed, "ATMORA: %s: unexpected CF description: %s", path.c_str(),
                 e.what());
    }
    return nullptr;
}

}  // namespace atmora_gdal
