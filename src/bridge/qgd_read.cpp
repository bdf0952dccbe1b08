// The two native methods of orvex.data.atmora.AtmoraForm: open one file into
// the global record `v` and hand grids of it to Java as float arrays.
//
// Java owns every array. Each call obtains the arrays it was given (a null
// array counts as an empty one), fills them in place within their real
// lengths and releases every array it obtained with mode 0, whatever happens.
// Array lengths are taken before anything is obtained, because a failed
// obtain leaves an exception pending and then only releases are allowed.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "bridge/bridge_globals.h"
#include "format/grid_layout.h"
#include "format/limits.h"

qgdstruct v;
int maxNl;

namespace {

// Longest path the bridge accepts; one more byte holds the terminator.
constexpr int kMaxPathBytes = 199;
// Each variable owns ten bytes of the names array.
constexpr std::int64_t kNameSlot = 10;

jsize length_of(JNIEnv *env, jarray array) {
    return array ? env->GetArrayLength(array) : 0;
}

int clamp_count(int count, int limit) {
    if (count < 0) return 0;
    return count < limit ? count : limit;
}

// Slot j gets the name up to its first zero byte, at most 9 bytes, then one
// zero byte; the rest of the slot is left alone. Bytes past the array's end
// are dropped.
void copy_name(jbyte *names, jsize names_length, int j, const char *name) {
    const std::int64_t base = kNameSlot * j;
    int k = 0;
    for (; k < 9 && name[k] != 0; ++k) {
        if (base + k < names_length) names[base + k] = static_cast<jbyte>(name[k]);
    }
    if (base + k < names_length) names[base + k] = 0;
}

// Seconds from step 0 to every step. Summed in 64 bits: steps some 68 years
// apart overflow an int, and float holds such a sum only approximately anyway.
void copy_times(jfloat *times, jsize times_length) {
    int n = clamp_count(v.NumTimes, MAXTIMES);
    if (n > times_length) n = times_length;
    if (n == 0) return;
    const std::int64_t d0 = qgdYYDDDtoDays(v.DateStamp[0]);
    const std::int64_t s0 = qgdHHMMSStoSeconds(v.TimeStamp[0]);
    for (int i = 0; i < n; ++i) {
        const std::int64_t days = qgdYYDDDtoDays(v.DateStamp[i]);
        const std::int64_t seconds = qgdHHMMSStoSeconds(v.TimeStamp[i]);
        times[i] = static_cast<jfloat>((days - d0) * 86400 + seconds - s0);
    }
}

// Opens `path` into `v`, closing the file that `v` held only once the new
// path has opened. A file open for reading needs no probe: its descriptor is
// still open while qgdOpenFile runs, so the new descriptor differs from it
// exactly when the open got past open(2), and an unopenable path leaves `v`
// and its file as they were. A record open for writing must have its header
// rewritten from the record before the reset, so the path is probed first.
qgdstruct *open_replacing(const char *path) {
    const char old_mode = v.AccessMode;
    const int old_fd = v.FileHandle;
    if (old_mode == 'w') {
        const int probe = open(path, O_RDONLY | O_CLOEXEC);
        if (probe < 0) return nullptr;
        close(probe);
        qgdCloseFile(&v);
    }
    qgdstruct *opened = qgdOpenFile(path, &v);
    if (old_mode == 'r' && old_fd >= 0 && v.FileHandle != old_fd) close(old_fd);
    return opened;
}

void open_file(const jbyte *name, jsize name_array_length, jint name_length, jint *sizes,
               jsize sizes_length, jbyte *varnames, jsize varnames_length, jfloat *times,
               jsize times_length) {
    // Without room for all five sizes the outcome could not be told, so the
    // file is not even opened.
    if (sizes_length < 5) {
        if (sizes_length > 0) sizes[0] = -1;
        return;
    }
    if (name_length < 0 || name_length > kMaxPathBytes || name_length > name_array_length) {
        sizes[0] = -1;
        return;
    }
    char path[kMaxPathBytes + 1];
    if (name_length > 0) std::memcpy(path, name, static_cast<std::size_t>(name_length));
    path[name_length] = 0;

    if (open_replacing(path) == nullptr) {
        sizes[0] = -1;
        return;
    }

    sizes[0] = v.Nr;
    sizes[1] = v.Nc;
    sizes[3] = v.NumTimes;
    sizes[4] = v.NumVars;
    const int nvars = clamp_count(v.NumVars, MAXVARS);
    maxNl = v.Nl[0];
    for (int i = 0; i < nvars; ++i) {
        if (v.Nl[i] != maxNl) sizes[0] = -1;
    }
    sizes[2] = maxNl;
    for (int j = 0; j < nvars; ++j) copy_name(varnames, varnames_length, j, v.VarName[j]);
    copy_times(times, times_length);
}

// A grid is read only into a Java array that holds all of it. Indices that
// the open file does not have are left to qgdReadGrid, which reports them.
bool data_fits(jint time, jint var, jsize data_length) {
    if (time < 0 || time >= v.NumTimes || var < 0 || var >= v.NumVars) return true;
    if (var >= MAXVARS || v.Nr < 0 || v.Nc < 0 || v.Nl[var] < 0) return false;
    const std::int64_t points = atmora::format::grid_points(&v, var);
    return points <= data_length;
}

void read_grid(jint time, jint var, jfloat *ranges, jsize ranges_length, jfloat *data,
               jsize data_length) {
    // Stands in for a null data array; qgdReadGrid writes to it only when the
    // grid has no points.
    jfloat no_data = 0.0f;
    jfloat low = 1.0f;
    jfloat high = -1.0f;
    if (data_fits(time, var, data_length) &&
        qgdReadGrid(&v, time, var, data ? data : &no_data) == 1) {
        low = v.MinVal[var];
        high = v.MaxVal[var];
    }
    if (ranges_length > 0) ranges[0] = low;
    if (ranges_length > 1) ranges[1] = high;
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_orvex_data_atmora_AtmoraForm_qgd_1open(
    JNIEnv *env, jclass, jbyteArray name, jint name_length, jintArray sizes, jbyteArray varnames,
    jfloatArray times) {
    const jsize name_n = length_of(env, name);
    const jsize sizes_n = length_of(env, sizes);
    const jsize varnames_n = length_of(env, varnames);
    const jsize times_n = length_of(env, times);

    jbyte *name_e = nullptr;
    jint *sizes_e = nullptr;
    jbyte *varnames_e = nullptr;
    jfloat *times_e = nullptr;
    bool obtained = true;
    if (name) obtained = (name_e = env->GetByteArrayElements(name, nullptr)) != nullptr;
    if (obtained && sizes)
        obtained = (sizes_e = env->GetIntArrayElements(sizes, nullptr)) != nullptr;
    if (obtained && varnames) {
        obtained = (varnames_e = env->GetByteArrayElements(varnames, nullptr)) != nullptr;
    }
    if (obtained && times) {
        obtained = (times_e = env->GetFloatArrayElements(times, nullptr)) != nullptr;
    }

    if (obtained) {
        open_file(name_e, name_n, name_length, sizes_e, sizes_n, varnames_e, varnames_n, times_e,
                  times_n);
    }

    if (name_e) env->ReleaseByteArrayElements(name, name_e, 0);
    if (sizes_e) env->ReleaseIntArrayElements(sizes, sizes_e, 0);
    if (varnames_e) env->ReleaseByteArrayElements(varnames, varnames_e, 0);
    if (times_e) env->ReleaseFloatArrayElements(times, times_e, 0);
}

JNIEXPORT void JNICALL Java_orvex_data_atmora_AtmoraForm_qgd_1read(JNIEnv *env, jclass, jint time,
                                                                   jint var, jfloatArray ranges,
                                                                   jfloatArray data) {
    const jsize ranges_n = length_of(env, ranges);
    const jsize data_n = length_of(env, data);

    jfloat *ranges_e = nullptr;
    jfloat *data_e = nullptr;
    bool obtained = true;
    if (ranges) obtained = (ranges_e = env->GetFloatArrayElements(ranges, nullptr)) != nullptr;
    if (obtained && data)
        obtained = (data_e = env->GetFloatArrayElements(data, nullptr)) != nullptr;

    if (obtained) read_grid(time, var, ranges_e, ranges_n, data_e, data_n);

    if (ranges_e) env->ReleaseFloatArrayElements(ranges, ranges_e, 0);
    if (data_e) env->ReleaseFloatArrayElements(data, data_e, 0);
}

}  // extern "C"
