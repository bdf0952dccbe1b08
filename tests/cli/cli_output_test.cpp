// Where the tool's written files land: links as OUT are followed and stay
// links, names of open descriptors are refused, and a directory that cannot
// take the temporary file is named as the reason.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli_harness.h"

namespace cli_test {
namespace {

// lstat looks at the link itself, where stat would follow it. readlink adds no terminating null,
// so the string is built from the returned length. The text stored in the link is compared, not
// the path it resolves to: "chain" must still hold "plain".
bool is_link_to(const std::string &link, const std::string &to) {
    struct stat st;
    if (lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    char buf[4096];
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf);
    return n >= 0 && std::string(buf, static_cast<std::size_t>(n)) == to;
}

// The size is tested first, so that taking four bytes from the start stays within the vector.
bool starts_with_magic(const std::string &path) {
    const std::vector<std::uint8_t> b = read_file(path);
    return b.size() > 8 && std::string(b.begin(), b.begin() + 4) == "QGD\n";
}

// The commands that write OUT, each with the line it prints about OUT.
struct Writer {
    std::string what;
    std::vector<std::string> args;  // OUT appended
    std::string line;               // the start of its report line, after OUT
};

// The report lines quote `in`, so a test that reads its own copy must pass that path here for them
// to match.
std::vector<Writer> writers(const std::string &in = Files::get().path("writer2.qgd")) {
    std::vector<Writer> w = {
        {"demo", {"demo"}, ": 5 variables"},
        {"convert", {"convert", in}, ": 6 grids from " + in},
        {"convert --bytes 1", {"convert", in, "--bytes", "1"}, ": 6 grids from " + in},
    };
#ifdef ATMORA_WITH_NETCDF
    // The word "netcdf" in `what` matters: the link test searches for it to leave out the magic
    // check, which fits grid files only.
    w.push_back({"convert --to netcdf", {"convert", in, "--to", "netcdf"}, ": 6 grids from " + in});
    w.push_back({"convert --time 1 --to netcdf",
                 {"convert", in, "--time", "1", "--to", "netcdf"},
                 ": 2 grids from " + in});
#endif
    return w;
}

TEST(CliOutput, ALinkAsOutReplacesItsTargetAndStaysALink) {
    for (const Writer &w : writers()) {
        SCOPED_TRACE(w.what);
        TempDir dir;
        ASSERT_EQ(mkdir(dir.path("data").c_str(), 0755), 0);
        const std::string target = dir.path("data/file.out");
        write_file(target, {'o', 'l', 'd', '\n'});
        // An explicit chmod does not depend on the umask. 0640 also differs from the usual 0644,
        // so a replacement made with default permissions would show.
        chmod(target.c_str(), 0640);
        // A link, a relative link through another link, and a dangling one.
        struct Case {
            std::string link, to, replaced;
        } cases[] = {
            {dir.path("plain"), target, target},
            {dir.path("chain"), "plain", target},
            {dir.path("data/relative"), "file.out", target},
            {dir.path("dangling"), "data/new.out", dir.path("data/new.out")},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.link);
            struct stat st;
            // The order of the cases counts: "chain" resolves through "plain", which the round
            // before it made. lstat also succeeds on a dangling link, so an existing one is not
            // made twice.
            if (lstat(c.link.c_str(), &st) != 0) symlink(c.to.c_str(), c.link.c_str());
            // Back to four bytes before each run, so that a size above 4 can only come from this
            // run and not from the previous case.
            write_file(target, {'o', 'l', 'd', '\n'});
            std::vector<std::string> args = w.args;
            args.push_back(c.link);
            const ToolRun r = atmora(args);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            // rfind with position 0 tests for a prefix. The report must name OUT as it was given,
            // the link and not its target.
            EXPECT_EQ(r.out.rfind(c.link + w.line, 0), 0u) << r.out;
            EXPECT_TRUE(is_link_to(c.link, c.to));
            EXPECT_GT(file_size(c.replaced), 4) << "the target was left as it was";
            ASSERT_EQ(lstat(c.replaced.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            // The dangling link's target is new and has no earlier mode to keep.
            if (c.replaced == target) {
                EXPECT_EQ(st.st_mode & 0777, 0640u);
            }
            if (w.what.find("netcdf") == std::string::npos) {
                EXPECT_TRUE(starts_with_magic(c.replaced));
            }
        }
        // Nothing temporary is left beside the links or the targets.
        for (const std::string &d : {dir.root(), dir.path("data")})
            for (const std::string &name : files_in(d))
                EXPECT_EQ(name.find(".part-"), std::string::npos) << name;
    }
}

TEST(CliOutput, NamesOfOpenDescriptorsAreRefused) {
    TempDir dir;
    const std::string link = dir.path("out.qgd");
    // The link leads to whatever descriptor 1 is in the process that follows it, so inside the
    // tool it means the tool's own standard output.
    ASSERT_EQ(symlink("/proc/self/fd/1", link.c_str()), 0);
    const std::string via_dev = dir.path("dev.qgd");
    ASSERT_EQ(symlink("/dev/fd/2", via_dev.c_str()), 0);
    // `out` is the argument and `named` the descriptor path that ends the message. They differ
    // when OUT is a link: out.qgd is refused for /proc/self/fd/1.
    struct Case {
        std::string out, named;
    } cases[] = {
        {link, "/proc/self/fd/1"},
        {via_dev, "/dev/fd/2"},
        {"/proc/self/fd/1", "/proc/self/fd/1"},
        {"/dev/fd/1", "/dev/fd/1"},
    };
    for (const Writer &w : writers()) {
        for (const Case &c : cases) {
            SCOPED_TRACE(w.what + " " + c.out);
            std::vector<std::string> args = w.args;
            args.push_back(c.out);
            const ToolRun r = atmora(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "atmora: " + c.out +
                                 ": the output must be a regular file, not the open descriptor " +
                                 c.named + "\n");
        }
        EXPECT_TRUE(is_link_to(link, "/proc/self/fd/1"));
        EXPECT_TRUE(is_link_to(via_dev, "/dev/fd/2"));
        // Just the two links: a refused run leaves neither an output nor a temporary file.
        EXPECT_EQ(files_in(dir.root()).size(), 2u);
    }
}

#ifdef ATMORA_WITH_NETCDF
TEST(CliOutput, OutNamesEndingInNcInAnyCaseAreNetcdf) {
    TempDir dir;
    for (const char *name : {"a.nc", "b.NC", "c.nc4", "d.Nc4"}) {
        SCOPED_TRACE(name);
        const std::string out = dir.path(name);
        const ToolRun r = atmora({"convert", Files::get().path("writer2.qgd"), out});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::vector<std::uint8_t> b = read_file(out);
        ASSERT_GE(b.size(), 4u);
        // The HDF5 signature has these letters after a first byte that is not ASCII, so the
        // comparison starts at byte 1.
        EXPECT_EQ(std::string(b.begin() + 1, b.begin() + 4), "HDF");
    }
}
#endif

// The run as another user than root, for whom a directory's permissions hold.
ToolRun atmora_unprivileged(const std::vector<std::string> &args) {
    const int out = scratch_fd(), err = scratch_fd();
    const pid_t pid = fork();
    if (pid == 0) {
        // The group goes first, since a process that has given up root may no longer change it.
        // Status 125 tells the caller that the switch failed, apart from the tool's own failures.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
        dup2(out, 1);
        dup2(err, 2);
        // argv points into these strings, so `all` must stay unchanged until execv.
        std::vector<std::string> all{ATMORA_TOOL};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(ATMORA_TOOL, argv.data());
        // Reached only when execv fails. _exit keeps the child from running the test program's
        // exit handlers and flushing its copied buffers.
        _exit(126);
    }
    ToolRun r;
    r.status = wait_status(pid);
    r.out = slurp_fd(out);
    r.err = slurp_fd(err);
    return r;
}

TEST(CliOutput, AReadOnlyDirectoryIsNamedAsTheReason) {
    TempDir dir;
    const std::string ro = dir.path("ro");
    ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
    chmod(dir.root().c_str(), 0755);
    const std::string out = ro + "/out.qgd";
    // Written while the directory still allows new entries; after the chmod to 0555 only root
    // could create it.
    write_file(out, {'o', 'l', 'd', '\n'});
    // The file is writable for the one who runs the tool; its directory is not.
    chmod(out.c_str(), 0666);
    chmod(ro.c_str(), 0555);
    // Readable for that user too.
    const std::string in = dir.path("in.qgd");
    write_file(in, read_file(Files::get().path("writer2.qgd")));
    chmod(in.c_str(), 0644);
    for (const Writer &w : writers(in)) {
        SCOPED_TRACE(w.what);
        std::vector<std::string> args = w.args;
        args.push_back(out);
        // Root passes over permission bits, so a plain run as root would replace the file and
        // prove nothing.
        const ToolRun r = atmora_unprivileged(args);
        ASSERT_NE(r.status, 125) << "cannot run as another user";
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "atmora: " + out + ": cannot replace: the directory " + ro +
                             " must be writable for a safe replace (Permission denied)\n");
        EXPECT_EQ(read_file(out), (std::vector<std::uint8_t>{'o', 'l', 'd', '\n'}));
    }
    // Without write permission on the directory, a user other than root could not remove the file
    // in it.
    chmod(ro.c_str(), 0755);
}

}  // namespace
}  // namespace cli_test
