// The bridge's native functions under a scripted JNI environment that records
// every array call, hands out copies (as a JVM may) and can refuse an obtain.
// Each test runs in a process of its own under CTest, so `v` starts all zero.
#include <gtest/gtest.h>
#include <jni.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bridge/bridge_globals.h"
#include "bridge_fixtures.h"
#include "capture_stdout.h"
#include "temp_dir.h"

namespace {

using atmora_test::captured;

// One Java array: its elements live here, and native code only ever sees a copy.
struct FakeArray {
    // Comes back after "get " or "release " in the call log, so it must match the names used in
    // kOpenCalls and kReadCalls.
    std::string label;
    // Bytes per Java element. length() divides by it, and get() compares it with the size of the
    // type the native code asked for.
    std::size_t element_size;
    std::vector<unsigned char> bytes;
    void *lent = nullptr;  // the copy handed out, until released
};

struct Call {
    std::string what;  // "get name", "release sizes", ...
    // True when the native code passed no is-copy pointer. A release has no such argument, so
    // release() records true to fit the same structure.
    bool null_is_copy;
    // The release mode. An obtain has none and is recorded with 0.
    jint mode;
    bool operator==(const Call &o) const {
        return what == o.what && null_is_copy == o.null_is_copy && mode == o.mode;
    }
};

// GoogleTest finds this through the argument's namespace and uses it to print the call lists when
// a comparison fails.
std::ostream &operator<<(std::ostream &os, const Call &c) {
    return os << "{" << c.what << ", null is-copy " << c.null_is_copy << ", mode " << c.mode << "}";
}

// A JNIEnv holds a pointer to a table of functions, and this class fills in the seven entries the
// bridge tests need. The other entries stay null, so native code that starts using another JNI
// function needs an entry here first. Arrays live as long as this object, and the references
// handed out are their addresses.
class FakeJvm {
public:
    FakeJvm() {
        // The table holds plain functions without a captured object, so they reach the log and
        // counters through this static pointer. Two instances alive at once would mix their
        // records.
        current_ = this;
        table_.GetArrayLength = &length;
        table_.GetByteArrayElements = &get<jbyteArray, jbyte>;
        table_.GetIntArrayElements = &get<jintArray, jint>;
        table_.GetFloatArrayElements = &get<jfloatArray, jfloat>;
        table_.ReleaseByteArrayElements = &release<jbyteArray, jbyte>;
        table_.ReleaseIntArrayElements = &release<jintArray, jint>;
        table_.ReleaseFloatArrayElements = &release<jfloatArray, jfloat>;
        env_.functions = &table_;
    }
    ~FakeJvm() { current_ = nullptr; }
    // env_ points at this object's own table_, so a copy would keep pointing into the original.
    FakeJvm(const FakeJvm &) = delete;
    FakeJvm &operator=(const FakeJvm &) = delete;

    JNIEnv *env() { return &env_; }

    // The caller names the reference type, and the element type follows from the values. The
    // FakeArray sits behind a unique_ptr, so its address, which serves as the reference, stays
    // valid when arrays_ grows.
    template <class Array, class T>
    Array array(const std::string &label, const std::vector<T> &values) {
        auto a = std::make_unique<FakeArray>();
        a->label = label;
        a->element_size = sizeof(T);
        a->bytes.resize(values.size() * sizeof(T));
        // An empty vector may give a null pointer, which memcpy must not receive even for zero
        // bytes.
        if (!values.empty()) std::memcpy(a->bytes.data(), values.data(), a->bytes.size());
        arrays_.push_back(std::move(a));
        return reinterpret_cast<Array>(arrays_.back().get());
    }
    // Fills `size` bytes with 0x7f and lays the text over the front. No terminator is added, so a
    // path in a larger array is followed directly by 0x7f bytes, and native code must rely on the
    // length it is given. Text longer than `size` is cut.
    jbyteArray bytes(const std::string &label, const std::string &text, std::size_t size) {
        std::vector<jbyte> b(size, 0x7f);
        std::memcpy(b.data(), text.data(), std::min(size, text.size()));
        return array<jbyteArray>(label, b);
    }
    jintArray ints(const std::string &label, std::size_t size, jint fill) {
        return array<jintArray>(label, std::vector<jint>(size, fill));
    }
    jfloatArray floats(const std::string &label, std::size_t size, jfloat fill) {
        return array<jfloatArray>(label, std::vector<jfloat>(size, fill));
    }

    // Reads the Java side of the array, not the lent copy, so native writes show up here after a
    // release has copied them back.
    template <class T, class Array>
    static std::vector<T> contents(Array array) {
        const FakeArray *a = reinterpret_cast<const FakeArray *>(array);
        std::vector<T> out(a->bytes.size() / sizeof(T));
        if (!out.empty()) std::memcpy(out.data(), a->bytes.data(), a->bytes.size());
        return out;
    }

    // The nth obtain from now on (1 for the next) returns null, as when the JVM is out of memory.
    void fail_obtain(int nth) { fail_at_ = obtains_ + nth; }

    // Obtains and releases in the order they happened. Tests clear it before the call whose
    // sequence they compare.
    std::vector<Call> calls;
    // A release with JNI_COMMIT leaves the copy lent, so it does not count as a return.
    bool all_returned() const {
        for (const auto &a : arrays_) {
            if (a->lent) return false;
        }
        return true;
    }

private:
    // Not recorded, so the bridge may ask for lengths as often as it likes without upsetting the
    // expected lists. For example, 20 bytes of 4-byte elements give 5.
    static jsize JNICALL length(JNIEnv *, jarray array) {
        const FakeArray *a = reinterpret_cast<const FakeArray *>(array);
        return static_cast<jsize>(a->bytes.size() / a->element_size);
    }

    template <class Array, class T>
    static T *JNICALL get(JNIEnv *, Array array, jboolean *is_copy) {
        FakeArray *a = reinterpret_cast<FakeArray *>(array);
        // Logged before the refusal below, so an obtain that returns null still appears in the
        // list.
        current_->calls.push_back({"get " + a->label, is_copy == nullptr, 0});
        EXPECT_EQ(sizeof(T), a->element_size) << a->label;
        EXPECT_EQ(nullptr, a->lent) << a->label << " obtained twice";
        // The counter goes up before the comparison, so the initial fail_at_ of 0 never matches. A
        // refused obtain counts too, and leaves `lent` null because nothing was handed out.
        if (++current_->obtains_ == current_->fail_at_) return nullptr;
        // One zero byte more than the array holds: a read past the end would then
        // still see a terminated path, so only a length check refuses it.
        a->lent = std::calloc(a->bytes.size() + 1, 1);
        if (!a->bytes.empty()) std::memcpy(a->lent, a->bytes.data(), a->bytes.size());
        return static_cast<T *>(a->lent);
    }

    template <class Array, class T>
    static void JNICALL release(JNIEnv *, Array array, T *elems, jint mode) {
        FakeArray *a = reinterpret_cast<FakeArray *>(array);
        current_->calls.push_back({"release " + a->label, true, mode});
        // ASSERT_EQ returns from this function on a mismatch, so a wrong pointer is neither copied
        // from nor freed.
        ASSERT_EQ(a->lent, static_cast<void *>(elems)) << a->label << " released unobtained";
        // Mode 0 and JNI_COMMIT copy the elements back. JNI_ABORT drops whatever the native code
        // wrote.
        if ((mode == 0 || mode == JNI_COMMIT) && !a->bytes.empty()) {
            std::memcpy(a->bytes.data(), elems, a->bytes.size());
        }
        // JNI_COMMIT keeps the buffer in use, so the native code still owes a final release.
        if (mode == 0 || mode == JNI_ABORT) {
            std::free(a->lent);
            a->lent = nullptr;
        }
    }

    static FakeJvm *current_;
    JNINativeInterface_ table_{};
    JNIEnv env_{};
    std::vector<std::unique_ptr<FakeArray>> arrays_;
    // Runs on over the life of the object. fail_obtain() counts from its current value, so obtains
    // made earlier do not shift the chosen one.
    int obtains_ = 0;
    int fail_at_ = 0;
};

FakeJvm *FakeJvm::current_ = nullptr;

// Four obtains, then four releases in the same order, with mode 0 so that results are copied back.
// The refusal test relies on the first release being at index 4.
const std::vector<Call> kOpenCalls = {
    {"get name", true, 0},         {"get sizes", true, 0},     {"get varnames", true, 0},
    {"get times", true, 0},        {"release name", true, 0},  {"release sizes", true, 0},
    {"release varnames", true, 0}, {"release times", true, 0},
};
const std::vector<Call> kReadCalls = {
    {"get ranges", true, 0},
    {"get data", true, 0},
    {"release ranges", true, 0},
    {"release data", true, 0},
};

// Fills integer arrays before a call, so an element still holding it afterwards was not written.
constexpr jint kMark = 0x5a5a5a5a;
// Exactly representable as a float, so untouched elements can be compared with ==.
constexpr jfloat kDataMark = 9.25f;

// The arrays of one qgd_open call, marked so untouched elements show.
struct OpenArrays {
    jbyteArray name;
    jintArray sizes;
    jbyteArray varnames;
    jfloatArray times;
    // `name_size` is the size of the Java array and may exceed the path, in which case 0x7f bytes
    // follow it.
    OpenArrays(FakeJvm &jvm, const std::string &path, std::size_t name_size)
        : name(jvm.bytes("name", path, name_size)),
          sizes(jvm.ints("sizes", 5, kMark)),
          varnames(jvm.bytes("varnames", "", 300)),
          times(jvm.floats("times", 400, -7.5f)) {}
    std::vector<jint> sizes_now() const { return FakeJvm::contents<jint>(sizes); }
    bool names_untouched() const {
        for (jbyte b : FakeJvm::contents<jbyte>(varnames)) {
            if (b != 0x7f) return false;
        }
        return true;
    }
    bool times_untouched() const {
        for (jfloat t : FakeJvm::contents<jfloat>(times)) {
            if (t != -7.5f) return false;
        }
        return true;
    }
};

// The name length is passed separately from the array's size, which lets a test make the two
// disagree.
void open_call(FakeJvm &jvm, const OpenArrays &a, jint name_length) {
    Java_orvex_data_atmora_AtmoraForm_qgd_1open(jvm.env(), nullptr, a.name, name_length, a.sizes,
                                                a.varnames, a.times);
}

// For tests that need the bridge's global state rather than the returned arrays, which are dropped
// here.
void open_path(FakeJvm &jvm, const std::string &path) {
    OpenArrays a(jvm, path, path.size());
    open_call(jvm, a, static_cast<jint>(path.size()));
}

// Reads (time, var) and returns the ranges; the data array comes back in *data.
std::vector<jfloat> read_call(FakeJvm &jvm, jint time, jint var, std::size_t data_size,
                              std::vector<jfloat> *data) {
    // Both arrays start as kDataMark, so a returned {9.25, 9.25} means the bridge wrote no range
    // at all.
    jfloatArray ranges = jvm.floats("ranges", 2, kDataMark);
    jfloatArray grid = jvm.floats("data", data_size, kDataMark);
    Java_orvex_data_atmora_AtmoraForm_qgd_1read(jvm.env(), nullptr, time, var, ranges, grid);
    if (data) *data = FakeJvm::contents<jfloat>(grid);
    return FakeJvm::contents<jfloat>(ranges);
}

// The count includes the descriptor the directory iterator itself holds, so it is meaningful only
// when compared with another result of this function.
int open_descriptors() {
    int n = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

// Gives each test a new directory of grid files and a new FakeJvm. The globals `v` and maxNl are
// not reset here.
class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bridge_fixtures::write_all(dir.root())); }
    std::string path(const std::string &file) const { return dir.path(file); }
    // A path to unequal.qgd of exactly `length` bytes, padded with "./".
    std::string padded_path(std::size_t length) const {
        const std::string tail = "unequal.qgd";
        std::string p = dir.root() + "/";
        // Each "./" adds two bytes, so an odd gap first takes one extra slash. With a 20-byte
        // root, 21 + 11 bytes leave 167 of 199; the slash makes it 166, and 83 pairs fill it.
        // `length` must be no less than the unpadded path, or the unsigned subtraction wraps.
        if ((length - p.size() - tail.size()) % 2 != 0) p += "/";
        while (p.size() + tail.size() < length) p += "./";
        return p + tail;
    }

    atmora_test::TempDir dir;
    FakeJvm jvm;
};

TEST_F(BridgeTest, ReadBeforeAnyOpenFailsOnTheZeroRecord) {
    static const qgdstruct zero{};
    EXPECT_EQ(0, std::memcmp(&v, &zero, sizeof v)) << "v starts all zero";
    EXPECT_EQ(0, maxNl);

    std::vector<jfloat> data;
    std::vector<jfloat> ranges;
    // The zero record has no time steps, so step 0 is already out of range. Variable 0 would be
    // too, which shows that the time step is reported first.
    EXPECT_EQ("Error in qgdReadGrid: bad timestep argument (0)\n",
              captured([&] { ranges = read_call(jvm, 0, 0, 4, &data); }));
    // A minimum above the maximum stands for an empty range.
    EXPECT_EQ((std::vector<jfloat>{1.0f, -1.0f}), ranges);
    EXPECT_EQ(std::vector<jfloat>(4, kDataMark), data);
    EXPECT_EQ(kReadCalls, jvm.calls);
    EXPECT_TRUE(jvm.all_returned());
}

TEST_F(BridgeTest, OpenFillsTheArraysAndReleasesThemInOrder) {
    OpenArrays a(jvm, path("uniform.qgd"), path("uniform.qgd").size());
    EXPECT_EQ("",
              captured([&] { open_call(jvm, a, static_cast<jint>(path("uniform.qgd").size())); }));
    EXPECT_EQ(kOpenCalls, jvm.calls);
    EXPECT_TRUE(jvm.all_returned());

    // Rows, columns, levels, times and variables, in that order.
    EXPECT_EQ((std::vector<jint>{3, 4, 12, 2, 2}), a.sizes_now());
    EXPECT_EQ(12, maxNl);
    EXPECT_EQ('r', v.AccessMode);
    const std::vector<jbyte> names = FakeJvm::contents<jbyte>(a.varnames);
    // Each name has a slot of ten bytes. "temp" and its zero take five and leave five marks,
    // "NINECHARS" and its zero fill the next ten, and byte 21 shows that nothing was written
    // beyond them.
    EXPECT_EQ(0, std::memcmp(names.data(), "temp\0\x7f\x7f\x7f\x7f\x7fNINECHARS\0\x7f", 21));
    const std::vector<jfloat> times = FakeJvm::contents<jfloat>(a.times);
    EXPECT_EQ(0.0f, times[0]);
    // Times are seconds from the first step: 18 hours * 3600 = 64800. The third element keeps its
    // mark because the file has two steps.
    EXPECT_EQ(64800.0f, times[1]);
    EXPECT_EQ(-7.5f, times[2]);
}

TEST_F(BridgeTest, PathsOfUpTo199BytesOpen) {
    const std::string longest = padded_path(199);
    ASSERT_EQ(199u, longest.size());
    OpenArrays a(jvm, longest, longest.size());
    open_call(jvm, a, 199);
    // Three variables are what unequal.qgd holds, so the long path really led to the file. A path
    // of 200 bytes is refused in a later test.
    EXPECT_EQ(3, a.sizes_now()[4]);
}

TEST_F(BridgeTest, ATenCharacterNameFieldArrivesCutToNine) {
    OpenArrays a(jvm, path("tenchars.qgd"), 300);
    open_call(jvm, a, static_cast<jint>(path("tenchars.qgd").size()));
    ASSERT_EQ(0, std::memcmp(v.VarName[0], "ABCDEFGHIJ", 10)) << "the fixture holds ten characters";
    const std::vector<jbyte> names = FakeJvm::contents<jbyte>(a.varnames);
    // Nine characters and a zero fill the ten-byte slot, and the eleventh byte keeps its mark.
    EXPECT_EQ(0, std::memcmp(names.data(), "ABCDEFGHI\0\x7f", 11));
}

TEST_F(BridgeTest, UnequalLevelCountsMarkRowsAndReportVariableZero) {
    OpenArrays a(jvm, path("unequal.qgd"), 300);
    open_call(jvm, a, static_cast<jint>(path("unequal.qgd").size()));
    // The -1 replaces the row count, but the other four are still filled in. After a refused open
    // those four keep their marks, so sizes[0] alone does not tell the two cases apart.
    EXPECT_EQ((std::vector<jint>{-1, 3, 10, 1, 3}), a.sizes_now());
    EXPECT_EQ(10, maxNl);
}

TEST_F(BridgeTest, ReadDeliversTheGridAndTheVariableRange) {
    open_path(jvm, path("uniform.qgd"));
    // Drops the calls made by the open, so the list below holds those of the read.
    jvm.calls.clear();
    const int points = 3 * 4 * 12;
    std::vector<jfloat> data;
    std::vector<jfloat> ranges;
    // The data array is one element longer than the grid, and that last element must keep its
    // mark.
    EXPECT_EQ("", captured([&] { ranges = read_call(jvm, 1, 1, points + 1, &data); }));
    EXPECT_EQ(kReadCalls, jvm.calls);
    EXPECT_EQ(v.MinVal[1], ranges[0]);
    EXPECT_EQ(v.MaxVal[1], ranges[1]);
    // The range belongs to the variable over the whole file, not to the step read: the minimum
    // comes from step 0 although step 1 was asked for.
    EXPECT_EQ(bridge_fixtures::grid_value(0, 1, 0), ranges[0]);
    EXPECT_EQ(bridge_fixtures::grid_value(1, 1, points - 1), ranges[1]);
    for (int p = 0; p < points; ++p) {
        ASSERT_EQ(bridge_fixtures::grid_value(1, 1, p), data[p]) << "point " << p;
    }
    EXPECT_EQ(kDataMark, data[points]);
}

TEST_F(BridgeTest, FailedReadsLeaveDataAloneAndReportTheEmptyRange) {
    open_path(jvm, path("uniform.qgd"));
    const int points = 3 * 4 * 12;
    struct Case {
        jint time, var;
        std::size_t data_size;
        const char *message;
    } cases[] = {
        {0, 2, points, "Error in qgdReadGrid: bad variable argument (2)\n"},
        {0, -1, points, "Error in qgdReadGrid: bad variable argument (-1)\n"},
        {2, 0, points, "Error in qgdReadGrid: bad timestep argument (2)\n"},
        {-1, 0, points, "Error in qgdReadGrid: bad timestep argument (-1)\n"},
        {0, 0, points - 1, ""},  // too short for the grid
        {0, 0, 0, ""},
    };
    // The first four cases have room for the grid and fail on an index. The last two have good
    // indices and fail on size alone, at 143 and 0 elements where 144 are needed, and print
    // nothing.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "time " << c.time << " var " << c.var << " size " << c.data_size);
        jvm.calls.clear();
        std::vector<jfloat> data;
        std::vector<jfloat> ranges;
        EXPECT_EQ(c.message,
                  captured([&] { ranges = read_call(jvm, c.time, c.var, c.data_size, &data); }));
        EXPECT_EQ((std::vector<jfloat>{1.0f, -1.0f}), ranges);
        EXPECT_EQ(std::vector<jfloat>(c.data_size, kDataMark), data);
        // A failed read still obtains and releases both arrays, which is how the empty range
        // reaches Java.
        EXPECT_EQ(kReadCalls, jvm.calls);
        EXPECT_TRUE(jvm.all_returned());
    }
}

TEST_F(BridgeTest, RefusedOpensWriteOnlySizesZeroAndKeepTheRecord) {
    // Gives the refused opens below a record and an open file that they must leave alone.
    open_path(jvm, path("uniform.qgd"));
    // An existing file, so the cases that use it can be refused only for the length they pass.
    const std::string good = path("unequal.qgd");
    const jint len = static_cast<jint>(good.size());
    struct Case {
        const char *what;
        std::string path;
        std::size_t array_size;
        jint name_length;
    } cases[] = {
        {"missing file", path("missing.qgd"), 300, static_cast<jint>(path("missing.qgd").size())},
        {"negative length", good, good.size(), -1},
        {"length 200", padded_path(200), 200, 200},
        {"length past the array", good, good.size(), len + 1},
        {"huge length", good, 300, 0x7fffffff},
        {"empty path", good, 300, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A byte-for-byte snapshot, so a change in any field shows without naming the fields.
        std::vector<unsigned char> before(sizeof v);
        std::memcpy(before.data(), &v, sizeof v);
        const int max_nl = maxNl;
        jvm.calls.clear();
        OpenArrays a(jvm, c.path, c.array_size);
        EXPECT_EQ("", captured([&] { open_call(jvm, a, c.name_length); }));
        EXPECT_EQ((std::vector<jint>{-1, kMark, kMark, kMark, kMark}), a.sizes_now());
        EXPECT_TRUE(a.names_untouched());
        EXPECT_TRUE(a.times_untouched());
        EXPECT_EQ(kOpenCalls, jvm.calls);
        EXPECT_TRUE(jvm.all_returned());
        EXPECT_EQ(0, std::memcmp(before.data(), &v, sizeof v)) << "v was changed";
        EXPECT_EQ(max_nl, maxNl);
    }
    std::vector<jfloat> data;
    // Reads the last of the 144 points from uniform.qgd, which shows that its file handle still
    // works, not just that the record looks the same.
    read_call(jvm, 1, 0, 144, &data);
    EXPECT_EQ(bridge_fixtures::grid_value(1, 0, 143), data[143])
        << "the earlier file stays readable";
}

TEST_F(BridgeTest, NullArraysAreTakenAsEmpty) {
    const std::string good = path("unequal.qgd");
    const jint len = static_cast<jint>(good.size());
    jbyteArray name = jvm.bytes("name", good, good.size());

    jintArray sizes = jvm.ints("sizes", 5, kMark);
    Java_orvex_data_atmora_AtmoraForm_qgd_1open(jvm.env(), nullptr, nullptr, 0, sizes, nullptr,
                                                nullptr);
    EXPECT_EQ((std::vector<jint>{-1, kMark, kMark, kMark, kMark}), FakeJvm::contents<jint>(sizes));
    EXPECT_EQ(0, v.AccessMode) << "nothing was opened";

    // Without sizes the outcome cannot be reported, so nothing is opened.
    Java_orvex_data_atmora_AtmoraForm_qgd_1open(jvm.env(), nullptr, name, len, nullptr, nullptr,
                                                nullptr);
    EXPECT_EQ(0, v.AccessMode);
    // Four elements cannot hold the five results, so the open is refused, but the first element
    // can still carry the -1.
    jintArray four = jvm.ints("four", 4, kMark);
    Java_orvex_data_atmora_AtmoraForm_qgd_1open(jvm.env(), nullptr, name, len, four, nullptr,
                                                nullptr);
    EXPECT_EQ((std::vector<jint>{-1, kMark, kMark, kMark}), FakeJvm::contents<jint>(four));
    EXPECT_EQ(0, v.AccessMode);

    // Five sizes are enough to open the file. The missing name and time arrays just receive
    // nothing.
    jintArray filled = jvm.ints("filled", 5, kMark);
    Java_orvex_data_atmora_AtmoraForm_qgd_1open(jvm.env(), nullptr, name, len, filled, nullptr,
                                                nullptr);
    EXPECT_EQ((std::vector<jint>{-1, 3, 10, 1, 3}), FakeJvm::contents<jint>(filled));

    // The indices are good, but a null data array counts as one too short for the grid, which is
    // refused without a message.
    EXPECT_EQ("", captured([&] {
                  Java_orvex_data_atmora_AtmoraForm_qgd_1read(jvm.env(), nullptr, 0, 0, nullptr,
                                                              nullptr);
              }));
    // Variable 3 is one past the last of three. The index is still checked and reported although
    // there is no array to fill.
    EXPECT_EQ("Error in qgdReadGrid: bad variable argument (3)\n", captured([&] {
                  Java_orvex_data_atmora_AtmoraForm_qgd_1read(jvm.env(), nullptr, 0, 3, nullptr,
                                                              nullptr);
              }));
    EXPECT_TRUE(jvm.all_returned());
}

TEST_F(BridgeTest, ShortArraysGetOnlyWhatFits) {
    jbyteArray name = jvm.bytes("name", path("uniform.qgd"), path("uniform.qgd").size());
    jintArray sizes = jvm.ints("sizes", 5, kMark);
    jbyteArray varnames = jvm.bytes("varnames", "", 15);
    jfloatArray times = jvm.floats("times", 1, -7.5f);
    Java_orvex_data_atmora_AtmoraForm_qgd_1open(jvm.env(), nullptr, name,
                                                static_cast<jint>(path("uniform.qgd").size()),
                                                sizes, varnames, times);
    EXPECT_EQ((std::vector<jint>{3, 4, 12, 2, 2}), FakeJvm::contents<jint>(sizes));
    const std::vector<jbyte> names = FakeJvm::contents<jbyte>(varnames);
    ASSERT_EQ(15u, names.size());
    // Fifteen bytes hold the first ten-byte slot and half of the second, so the second name stops
    // after "NINEC" with no zero behind it.
    EXPECT_EQ(0, std::memcmp(names.data(), "temp\0\x7f\x7f\x7f\x7f\x7fNINEC", 15));
    EXPECT_EQ((std::vector<jfloat>{0.0f}), FakeJvm::contents<jfloat>(times));

    jfloatArray one = jvm.floats("ranges", 1, kDataMark);
    jfloatArray data = jvm.floats("data", 144, kDataMark);
    Java_orvex_data_atmora_AtmoraForm_qgd_1read(jvm.env(), nullptr, 0, 1, one, data);
    // With room for one value, the minimum is delivered and the maximum is dropped.
    EXPECT_EQ((std::vector<jfloat>{bridge_fixtures::grid_value(0, 1, 0)}),
              FakeJvm::contents<jfloat>(one));
}

TEST_F(BridgeTest, AnArrayThatCannotBeObtainedStopsTheCall) {
    open_path(jvm, path("uniform.qgd"));
    const qgdstruct before = v;
    for (int nth = 1; nth <= 4; ++nth) {
        SCOPED_TRACE(testing::Message() << "obtain " << nth << " fails");
        jvm.calls.clear();
        OpenArrays a(jvm, path("unequal.qgd"), 300);
        jvm.fail_obtain(nth);
        open_call(jvm, a, static_cast<jint>(path("unequal.qgd").size()));
        // The obtains up to the failing one, then the releases of those that succeeded.
        std::vector<Call> expected(kOpenCalls.begin(), kOpenCalls.begin() + nth);
        // For nth = 3 the list is get name, get sizes, the refused get varnames, then release name
        // and release sizes: nth - 1 releases starting at index 4.
        expected.insert(expected.end(), kOpenCalls.begin() + 4, kOpenCalls.begin() + 4 + nth - 1);
        EXPECT_EQ(expected, jvm.calls);
        EXPECT_TRUE(jvm.all_returned());
        // Element 1 is written by an open that succeeds, so its mark shows that no result was
        // delivered.
        EXPECT_EQ(kMark, a.sizes_now()[1]);
        EXPECT_EQ(0, std::memcmp(&before, &v, sizeof v));
    }
    for (int nth = 1; nth <= 2; ++nth) {
        SCOPED_TRACE(testing::Message() << "read obtain " << nth << " fails");
        jvm.calls.clear();
        jvm.fail_obtain(nth);
        std::vector<jfloat> data;
        // Even when `ranges` was obtained and only `data` was refused, the empty range is not
        // written.
        EXPECT_EQ((std::vector<jfloat>{kDataMark, kDataMark}), read_call(jvm, 0, 0, 144, &data));
        EXPECT_EQ(std::vector<jfloat>(144, kDataMark), data);
        std::vector<Call> expected(kReadCalls.begin(), kReadCalls.begin() + nth);
        if (nth == 2) expected.push_back(kReadCalls[2]);
        EXPECT_EQ(expected, jvm.calls);
        EXPECT_TRUE(jvm.all_returned());
    }
}

TEST_F(BridgeTest, StepTimesAreSummedBeyondTheIntRange) {
    OpenArrays a(jvm, path("century.qgd"), 300);
    open_call(jvm, a, static_cast<jint>(path("century.qgd").size()));
    // 1 January 1950 00:00:00 to 31 December 2049 23:59:59: 36524 days and 86399 seconds.
    const std::int64_t seconds = std::int64_t{36524} * 86400 + 86399;
    // The sum is 3155759999, above the int limit of 2147483647. Floats of this size are 256 apart,
    // so the expected value is the exact integer sum rounded once, 3155759872.
    EXPECT_EQ(static_cast<float>(seconds), FakeJvm::contents<jfloat>(a.times)[2]);
}

TEST_F(BridgeTest, RepeatedOpensCloseTheFileOpenedBefore) {
    const std::string files[] = {path("uniform.qgd"), path("unequal.qgd"), path("missing.qgd")};
    for (const std::string &f : files) open_path(jvm, f);
    // Taken after one full round, so both counts are made in the same state: unequal.qgd opened
    // last, then the missing file refused.
    const int before = open_descriptors();
    // A thousand rounds of two successful opens and one refusal, so a descriptor left behind by an
    // open would raise the count.
    for (int i = 0; i < 3000; ++i) open_path(jvm, files[i % 3]);
    EXPECT_EQ(before, open_descriptors());
    EXPECT_EQ(3, v.NumVars) << "the last file that opened is unequal.qgd";
}

TEST_F(BridgeTest, AFileOpenForWritingIsFinishedBeforeTheNextOpen) {
    // A C caller may create a file through the exported record.
    const std::string created = path("created.qgd");
    // The bridge works on this same global record, so its next open meets a file in write mode
    // that it did not create.
    qgdInitStruct(&v);
    v.NumTimes = 1;
    v.NumVars = 1;
    v.Nr = v.Nc = 2;
    v.Nl[0] = 1;
    std::strcpy(v.VarName[0], "x");
    v.DateStamp[0] = 97001;
    v.CompressMode = 4;
    v.VerticalSystem = 1;
    v.VertArgs[1] = 1.0f;
    v.Projection = 1;
    v.ProjArgs[2] = v.ProjArgs[3] = 1.0f;
    ASSERT_EQ(1, qgdCreateFile(created.c_str(), &v));
    const float grid[4] = {-2.0f, 0.5f, 3.0f, 8.0f};
    ASSERT_EQ(1, qgdWriteGrid(&v, 0, 0, grid));
    // Kept to show that the refused open below neither closes nor replaces the file.
    const int fd = v.FileHandle;

    open_path(jvm, path("missing.qgd"));
    EXPECT_EQ('w', v.AccessMode) << "an unopenable path leaves the file being written";
    EXPECT_EQ(fd, v.FileHandle);

    open_path(jvm, path("uniform.qgd"));
    EXPECT_EQ(2, v.NumVars);
    // Opened into a record of its own, apart from `v`, so it reads what is on disk. The limits
    // checked below are the smallest and largest of the four values written.
    qgdstruct *r = qgdOpenFile(created.c_str(), nullptr);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(-2.0f, r->MinVal[0]) << "the header was rewritten on close";
    EXPECT_EQ(8.0f, r->MaxVal[0]);
    qgdCloseFile(r);
    qgdFreeStruct(r);
}

}  // namespace
