// A header that grows on a full file system: the rewrite fails, and the file
// keeps its old header and every grid it held. The file system is a small
// tmpfs mounted in a child process's own mount namespace; where the machine
// allows no such mount, the test says so and is skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "capture_stdout.h"
#include "fixtures.h"
#include "qgd.h"
#include "temp_dir.h"

namespace {

constexpr int kNoMount = 77;  // the child's exit status when it could not mount

bool write_text(const char *path, const std::string &text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// A private mount namespace (inside a user namespace when not root) with a
// tmpfs of `bytes` at dir.
bool mount_small_tmpfs(const std::string &dir, std::size_t bytes) {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (uid == 0) {
        if (unshare(CLONE_NEWNS) != 0) return false;
    } else {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        write_text("/proc/self/setgroups", "deny");
        if (!write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
    }
    // The type is ignored for a change of propagation; given, so no checker sees a null.
    if (mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    const std::string size = "size=" + std::to_string(bytes);
    return mount("atmora-test", dir.c_str(), "tmpfs", 0, size.c_str()) == 0;
}

std::vector<float> grid_values(int t, int var) {
    std::vector<float> v(20 * 20 * 2);
    for (std::size_t p = 0; p < v.size(); ++p)
        v[p] = static_cast<float>(p % 23) * 0.5f + static_cast<float>(10 * t + var);
    return v;
}

// Runs in the child: 0 when the file came through, another status naming the step that failed.
int grow_on_a_full_disk(const std::string &dir) {
    if (!mount_small_tmpfs(dir, 48 * 1024)) return kNoMount;
    const std::string path = dir + "/ten_steps.qgd";
    qgdstruct r = atmora_test::small_record(100, 4, 20, 20, 2, 1);
    r.NumTimes = 10;
    if (qgdCreateFile(path.c_str(), &r) != 1) return 1;
    std::vector<std::vector<float>> grids;
    for (int t = 0; t < 10; ++t)
        for (int var = 0; var < 4; ++var) {
            grids.push_back(grid_values(t, var));
            if (qgdWriteGrid(&r, t, var, grids.back().data()) != 1) return 2;
        }
    if (qgdCloseFile(&r) != 1) return 3;
    // Fill what is left of the file system.
    const int filler = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::vector<char> block(4096, 1);
    while (write(filler, block.data(), block.size()) > 0) {
    }
    close(filler);

    qgdstruct u;
    if (qgdUpdateFile(path.c_str(), &u) == nullptr) return 4;
    u.NumTimes = 100;  // the header now reaches into the reserved bytes, a hole
    std::memcpy(u.TimeStamp, r.TimeStamp, sizeof u.TimeStamp);
    std::memcpy(u.DateStamp, r.DateStamp, sizeof u.DateStamp);
    std::string printed = atmora_test::captured([&] {
        for (int var = 0; var < 4; ++var) qgdWriteGrid(&u, 10, var, grids[0].data());
    });
    if (printed.find("disk full?") == std::string::npos) return 5;  // each failure is reported
    int closed = 1;
    printed = atmora_test::captured([&] { closed = qgdCloseFile(&u); });
    if (closed != 0 || printed != "Error: header write failed, disk full?\n") return 6;

    // The old header and all 40 grids are still there.
    qgdstruct back;
    qgdstruct *v = nullptr;
    const std::string opened = atmora_test::captured([&] { v = qgdOpenFile(path.c_str(), &back); });
    if (v == nullptr || !opened.empty() || back.NumTimes != 10) return 7;
    std::vector<float> data(20 * 20 * 2);
    for (int t = 0; t < 10; ++t)
        for (int var = 0; var < 4; ++var) {
            std::vector<float> want(data.size());
            if (qgdReadGrid(&back, t, var, data.data()) != 1) return 8;
            // Values went through the 1-byte codec: compare with a clean round trip.
            float ga[2], gb[2], lo, hi;
            unsigned char codes[800];
            qgdCompressGrid(20, 20, 2, 1, grids[static_cast<std::size_t>(4 * t + var)].data(),
                            codes, ga, gb, &lo, &hi);
            qgdDecompressGrid(20, 20, 2, 1, codes, ga, gb, want.data());
            if (std::memcmp(data.data(), want.data(), data.size() * sizeof(float)) != 0) return 9;
        }
    qgdCloseFile(&back);
    return 0;
}

TEST(FullDisk, AHeaderThatCannotGrowLeavesTheOldHeaderAndEveryGrid) {
    atmora_test::TempDir dir;
    std::fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(grow_on_a_full_disk(dir.root()));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died, status " << status;
    if (WEXITSTATUS(status) == kNoMount)
        GTEST_SKIP() << "this machine allows no private tmpfs mount";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "step that failed (see grow_on_a_full_disk)";
}

}  // namespace
