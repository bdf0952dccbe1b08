// The rescue copy of a header rewritten behind the guard, and the repair
// that puts it back. The copy goes past the end of the file, where no
// reader looks: the header image whole, then its size and kRescueMark, so
// a repair finds it from the file's end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "binio/byte_order.h"
#include "binio/positioned_io.h"
#include "files/files_internal.h"
#include "format/tags.h"
#include "messages.h"
#include "qgd.h"

namespace atmora {
namespace {

constexpr int kTrailerBytes = 8;

// A header image that its own tags walk through to an end tag at its last
// 8 bytes, reserving no negative space. (In a file without grids yet, its
// copy lies in the reserved space.)
bool whole_image(const unsigned char *b, std::int64_t size) {
    return size >= 16 && load_be32(b) == format::kMagic && load_be32(b + 4) == 0 &&
           end_of_tags(b, size) == size && static_cast<std::int32_t>(load_be32(b + size - 4)) >= 0;
}

}  // namespace

bool write_header_rescue(int fd, const unsigned char *bytes, int size, std::int64_t at) {
    unsigned char trailer[kTrailerBytes];
    store_be32(trailer, static_cast<std::uint32_t>(size));
    store_be32(trailer + 4, format::kRescueMark);
    return write_at(fd, bytes, static_cast<std::size_t>(size), at) &&
           write_at(fd, trailer, sizeof trailer, at + size);
}

namespace {

// The rescue copy at the end of the file, when there is a whole one.
struct Rescue {
    std::int64_t at = -1;  // where it begins: the file's size without it
    std::int64_t size = 0;
    unsigned char *image = nullptr;
    ~Rescue() { delete[] image; }
    bool found() const { return at >= 0; }
};

// False only when memory ran out.
bool find_rescue(int fd, Rescue *r) {
    struct stat st;
    unsigned char trailer[kTrailerBytes];
    if (fstat(fd, &st) != 0 || st.st_size < 16 + kTrailerBytes ||
        read_up_to(fd, trailer, sizeof trailer, st.st_size - kTrailerBytes) != kTrailerBytes ||
        load_be32(trailer + 4) != format::kRescueMark)
        return true;
    const std::int64_t size = load_be32(trailer);
    const std::int64_t at = st.st_size - kTrailerBytes - size;
    if (size < 16 || size > format::kMaxHeaderBytes || at < size) return true;
    // Off the stack: the image may be as large as the largest header.
    r->image = new (std::nothrow) unsigned char[static_cast<std::size_t>(size)];
    if (r->image == nullptr) return false;
    if (read_up_to(fd, r->image, static_cast<std::size_t>(size), at) == size &&
        whole_image(r->image, size)) {
        r->at = at;
        r->size = size;
    }
    return true;
}

// The file's own header is whole: a rescue copy of it left past the grids
// (by a crash after the rewrite, before the copy went) is removed.
bool drop_leftover(int fd, const Rescue &r, bool *dropped) {
    if (!r.found()) return true;
    unsigned char *own = new (std::nothrow) unsigned char[static_cast<std::size_t>(r.size)];
    if (own == nullptr) return false;
    const bool same = read_up_to(fd, own, static_cast<std::size_t>(r.size), 0) == r.size &&
                      std::memcmp(own, r.image, static_cast<std::size_t>(r.size)) == 0;
    delete[] own;
    if (!same) return true;
    *dropped = true;
    return ftruncate(fd, static_cast<off_t>(r.at)) == 0 && fsync(fd) == 0;
}

}  // namespace
}  // namespace atmora

extern "C" ATMORA_API int qgdRepairFile(const char *path, int *repaired) {
    using namespace atmora;
    if (repaired != nullptr) *repaired = 0;
    if (path == nullptr) {
        say("Error in qgdRepairFile: no path\n");
        return 0;
    }
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        say("Error in qgdRepairFile: cannot open %s: %s\n", path, std::strerror(errno));
        return 0;
    }
    auto fail = [fd, path](const char *why) {
        say("Error in qgdRepairFile: %s %s\n", path, why);
        close(fd);
        return 0;
    };
    unsigned char head[8];
    if (read_up_to(fd, head, sizeof head, 0) != static_cast<std::int64_t>(sizeof head) ||
        load_be32(head) != format::kMagic ||
        (load_be32(head + 4) != 0 && load_be32(head + 4) != format::kRewriting))
        return fail("is no tagged grid file");
    Rescue rescue;
    if (!find_rescue(fd, &rescue)) return fail("cannot be repaired: out of memory");
    bool done = false;
    if (load_be32(head + 4) == 0) {
        if (!drop_leftover(fd, rescue, &done))
            return fail(
                done ? "keeps a copy of its header past its grids, which could not be removed"
                     : "cannot be repaired: out of memory");
    } else {
        if (!rescue.found())
            return fail("was cut short in a header rewrite and holds no whole copy to put back");
        // Behind the guard, which stays until the header is whole again.
        const unsigned char no_length[4] = {};
        if (!write_at(fd, rescue.image + 8, static_cast<std::size_t>(rescue.size - 8), 8) ||
            fdatasync(fd) != 0 || !write_at(fd, no_length, sizeof no_length, 4) ||
            fdatasync(fd) != 0)
            return fail("could not be written");
        done = true;
        if (repaired != nullptr) *repaired = 1;
        if (ftruncate(fd, static_cast<off_t>(rescue.at)) != 0 || fsync(fd) != 0)
            return fail("was mended, but the copy past its grids could not be removed");
    }
    close(fd);
    if (repaired != nullptr) *repaired = done ? 1 : 0;
    return 1;
}
