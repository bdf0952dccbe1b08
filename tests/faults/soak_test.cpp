// Long runs of opens, reads and closes, and of failing opens, must not
// accumulate descriptors or memory.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "file_io.h"
#include "fixtures.h"
#include "sample_files.h"
#include "temp_dir.h"

using namespace faults_test;

namespace {

struct Usage {
    int descriptors;
    std::size_t heap_in_use;  // bytes the allocator has handed out
    long resident_pages;
};

Usage usage() {
    Usage u;
    u.descriptors = open_descriptors();
    u.heap_in_use = mallinfo2().uordblks;
    long size = 0;
    u.resident_pages = 0;
    std::ifstream statm("/proc/self/statm");
    statm >> size >> u.resident_pages;
    return u;
}

void expect_no_growth(const Usage &before, const Usage &after) {
    EXPECT_EQ(after.descriptors, before.descriptors);
    EXPECT_EQ(after.heap_in_use, before.heap_in_use);
    // Under valgrind or a sanitizer the allocator is theirs (it reports no
    // arena and holds freed blocks back on purpose); their leak checks count.
    if (mallinfo2().arena > 0) {
        // A leak of even a record per cycle would show as megabytes here.
        EXPECT_LT(after.resident_pages - before.resident_pages, 256);
    }
}

class Soak : public ::testing::Test {
protected:
    atmora_test::TempDir dir_;
};

int open_read_close(const std::string &path, std::vector<float> &buffer) {
    qgdstruct *v = qgdOpenFile(path.c_str(), nullptr);
    if (v == nullptr) return 0;
    int ok = 1;
    for (int t = 0; t < v->NumTimes; ++t)
        for (int var = 0; var < v->NumVars; ++var) ok &= qgdReadGrid(v, t, var, buffer.data());
    ok &= qgdCloseFile(v);
    qgdFreeStruct(v);
    return ok;
}

TEST_F(Soak, TenThousandOpenReadCloseCycles) {
    std::vector<std::string> paths;
    for (const Sample &s : all_samples()) {
        paths.push_back(dir_.path(s.name));
        atmora_test::write_file(paths.back(), s.bytes);
    }
    std::vector<float> buffer(1 << 16);
    int warm = 0, ok = 0;
    Usage before, after;
    quietly([&] {
        for (int i = 0; i < 100; ++i) warm += open_read_close(paths[i % paths.size()], buffer);
        before = usage();
        for (int i = 0; i < 10000; ++i) ok += open_read_close(paths[i % paths.size()], buffer);
        after = usage();
    });
    ASSERT_EQ(warm, 100);
    EXPECT_EQ(ok, 10000);
    expect_no_growth(before, after);
}

TEST_F(Soak, ThousandFailingOpens) {
    using atmora_test::TagBuilder;
    std::vector<Bytes> bad = {
        {},                                                         // empty
        {0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0},                       // not a grid file
        TagBuilder().magic().bytes(),                               // premature end
        TagBuilder().magic().int_tag(3000, 7).end_tag(0).bytes(),   // bad projection
        TagBuilder().magic().int_tag(1002, 31).end_tag(0).bytes(),  // too many variables
    };
    const Bytes legacy = legacy_sample(0x80808082).bytes;
    bad.push_back(Bytes(legacy.begin(), legacy.begin() + 40));  // legacy header cut short
    std::vector<std::string> paths;
    for (std::size_t k = 0; k < bad.size(); ++k) {
        paths.push_back(dir_.path("bad" + std::to_string(k)));
        atmora_test::write_file(paths.back(), bad[k]);
    }
    paths.push_back(dir_.path("does-not-exist"));
    qgdstruct caller;
    int opened = 0;
    Usage before, after;
    quietly([&] {
        for (int i = 0; i < 100; ++i) qgdOpenFile(paths[i % paths.size()].c_str(), nullptr);
        before = usage();
        for (int i = 0; i < 1000; ++i) {
            // Alternately into a record of the library's and into the caller's.
            qgdstruct *given = (i & 1) ? &caller : nullptr;
            if (qgdOpenFile(paths[i % paths.size()].c_str(), given) != nullptr) ++opened;
        }
        after = usage();
    });
    EXPECT_EQ(opened, 0);
    expect_no_growth(before, after);
}

}  // namespace
