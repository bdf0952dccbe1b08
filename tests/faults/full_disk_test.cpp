// A header that grows on a full file system: the rewrite fails, and the file
// keeps its old header and every grid it held. The file system is a small
// tmpfs, or an ext2 image on a loop device (where space reservation is only
// emulated, by reading and writing the file), mounted in a child process's
// own mount namespace; where the machine allows no such mount, the test says
// so and is skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "capture_stdout.h"
#include "child_process.h"
#include "file_io.h"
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

// A private mount namespace (inside a user namespace when not root).
bool private_mounts() {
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
    return mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) == 0;
}

// A tmpfs of `bytes` at dir.
bool mount_small_tmpfs(const std::string &dir, std::size_t bytes) {
    if (!private_mounts()) return false;
    const std::string size = "size=" + std::to_string(bytes);
    return mount("atmora-test", dir.c_str(), "tmpfs", 0, size.c_str()) == 0;
}

// An ext2 file system of 1 KiB blocks in an image of `bytes` beside dir, on
// a loop device, at dir. Only root may set up a loop device.
bool mount_small_ext2(const std::string &dir, std::size_t bytes) {
    if (geteuid() != 0 || !private_mounts()) return false;
    const std::string image = dir + ".img";
    atmora_test::write_file(image, {});
    if (truncate(image.c_str(), static_cast<off_t>(bytes)) != 0) return false;
    if (atmora_test::run_program("mkfs.ext2", {"-q", "-F", "-b", "1024", "-m", "0", image})
            .status != 0)
        return false;
    return atmora_test::run_program("mount", {"-t", "ext2", "-o", "loop", image, dir}).status == 0;
}

std::vector<float> grid_values(int t, int var) {
    std::vector<float> v(20 * 20 * 2);
    for (std::size_t p = 0; p < v.size(); ++p)
        v[p] = static_cast<float>(p % 23) * 0.5f + static_cast<float>(10 * t + var);
    return v;
}

// The header and every grid of a file written by write_steps are as its
// last complete header write left them: `steps` steps, each grid exact.
int kept_whole(const std::string &path, const std::vector<std::vector<float>> &grids, int steps) {
    qgdstruct back;
    qgdstruct *v = nullptr;
    const std::string opened = atmora_test::captured([&] { v = qgdOpenFile(path.c_str(), &back); });
    if (v == nullptr || !opened.empty() || back.NumTimes != steps) return 7;
    std::vector<float> data(20 * 20 * 2);
    for (int t = 0; t < steps; ++t)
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

// Fills what is left of the file system: one large file, then small ones for
// the last blocks a large file cannot take (it would need one to index them).
void fill_the_disk(const std::string &dir) {
    const std::vector<char> block(1024, 1);
    for (int i = 0;; ++i) {
        const std::string name = dir + "/filler" + std::to_string(i);
        const int filler = open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (filler < 0) return;
        long blocks = 0;
        while (write(filler, block.data(), block.size()) > 0) ++blocks;
        close(filler);
        if (blocks == 0) return;
    }
}

// A file of `steps` of a record's 400 steps, created at path with every
// grid, still open for writing.
int write_steps(const std::string &path, int steps, qgdstruct *r,
                std::vector<std::vector<float>> *grids) {
    *r = atmora_test::small_record(400, 4, 20, 20, 2, 1);
    r->NumTimes = steps;
    if (qgdCreateFile(path.c_str(), r) != 1) return 1;
    for (int t = 0; t < steps; ++t)
        for (int var = 0; var < 4; ++var) {
            grids->push_back(grid_values(t, var));
            if (qgdWriteGrid(r, t, var, grids->back().data()) != 1) return 2;
        }
    return 0;
}

// Runs in the child: the created file's own header grows at a sync or a
// close after the disk filled, as a writer that adds steps as it goes does.
// Its header of 120 steps fills the first 4 KiB page, so a write of the
// grown header from offset 0 would get that page out and fail on a later one.
int grow_a_created_file(const std::string &dir, bool sync) {
    if (!mount_small_ext2(dir, 2 * 1024 * 1024)) return kNoMount;
    const std::string path = dir + "/steps.qgd";
    qgdstruct r;
    std::vector<std::vector<float>> grids;
    if (const int failed = write_steps(path, 120, &r, &grids)) return failed;
    if (qgdSyncFile(&r) != 1) return 3;
    fill_the_disk(dir);
    // The header now reaches past every block a rewrite so far secured, into
    // the reserved bytes' hole.
    r.NumTimes = 380;
    int done = 1;
    std::string printed =
        atmora_test::captured([&] { done = sync ? qgdSyncFile(&r) : qgdCloseFile(&r); });
    if (done != 0 || printed != "Error: header write failed, disk full?\n") return 6;
    if (sync) {
        printed = atmora_test::captured([&] { done = qgdCloseFile(&r); });
        if (done != 0 || printed != "Error: header write failed, disk full?\n") return 6;
    }
    const int kept = kept_whole(path, grids, 120);
    umount(dir.c_str());
    return kept;
}

// Runs in the child: 0 when the file came through, another status naming the step that failed.
int grow_on_a_full_disk(const std::string &dir) {
    if (!mount_small_tmpfs(dir, 48 * 1024)) return kNoMount;
    const std::string path = dir + "/ten_steps.qgd";
    qgdstruct r;
    std::vector<std::vector<float>> grids;
    if (const int failed = write_steps(path, 10, &r, &grids)) return failed;
    if (qgdCloseFile(&r) != 1) return 3;
    fill_the_disk(dir);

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
    return kept_whole(path, grids, 10);
}

// The child's exit status, after it ran f in its own process.
template <class F>
int in_a_child(F &&f) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) _exit(f());
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(FullDisk, AHeaderThatCannotGrowLeavesTheOldHeaderAndEveryGrid) {
    atmora_test::TempDir dir;
    const int status = in_a_child([&] { return grow_on_a_full_disk(dir.root()); });
    ASSERT_GE(status, 0) << "the child died";
    if (status == kNoMount) GTEST_SKIP() << "skipped: this machine allows no private tmpfs mount";
    EXPECT_EQ(status, 0) << "step that failed (see grow_on_a_full_disk)";
}

// On a file system without fallocate the reservation is emulated by reading
// and writing the file: a created file is safe only if that can read it.
TEST(FullDisk, ACreatedFileOnAFileSystemWithoutFallocateKeepsItsHeader) {
    for (bool sync : {true, false}) {
        SCOPED_TRACE(sync ? "qgdSyncFile" : "qgdCloseFile");
        atmora_test::TempDir dir;
        const std::string mnt = dir.path("ext2");
        ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
        const int status = in_a_child([&] { return grow_a_created_file(mnt, sync); });
        ASSERT_GE(status, 0) << "the child died";
        if (status == kNoMount)
            GTEST_SKIP() << "skipped: no ext2 image can be made and mounted on a loop device here";
        EXPECT_EQ(status, 0) << "step that failed (see grow_a_created_file)";
    }
}

}  // namespace
