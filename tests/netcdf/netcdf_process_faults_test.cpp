// A conversion to or from netCDF that the system or the netCDF library ends
// badly: past the file size limit, or crashing inside the library. The tool
// says so in one line, exits with status 1, and leaves an earlier OUT as it
// was and no temporary file beside it.
#include <filesystem>

#include "file_io.h"
#include "nc_test_support.h"

using namespace nc_test;

namespace {

// Makes a grid file and its netCDF copy in `dir`, and a second copy whose
// name the crash shim acts on.
void write_inputs(const TempDir &dir) {
    ASSERT_EQ(atmora({"demo", dir.path("in.qgd")}).status, 0);
    ASSERT_EQ(atmora({"convert", dir.path("in.qgd"), dir.path("in.nc")}).status, 0);
    std::filesystem::copy_file(dir.path("in.nc"), dir.path("crash.nc"));
}

struct Case {
    std::string in, out;
    std::string shell;  // what runs before the tool, in the shell that starts it
    std::string says;   // the tool's error line names this
};

void expect_clean_failure(const Case &c) {
    SCOPED_TRACE(c.in + " -> " + c.out + " after: " + c.shell);
    TempDir dir;
    write_inputs(dir);
    const std::string out = dir.path(c.out);
    atmora_test::write_file(out, std::vector<std::uint8_t>{'o', 'l', 'd'});
    const std::vector<std::string> before = dir.names();
    const ProgramRun r = run({"sh", "-c", c.shell + "; exec \"$0\" convert \"$1\" \"$2\"",
                              ATMORA_TOOL, dir.path(c.in), out});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<std::string> said = lines(r.err);
    ASSERT_FALSE(said.empty());
    EXPECT_TRUE(contains(said.back(), c.says)) << r.err;
    EXPECT_EQ(dir.names(), before);
    EXPECT_EQ(atmora_test::read_file(out), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
}

TEST(NetcdfProcessFaults, PastTheFileSizeLimitTheConversionFailsCleanly) {
    for (const Case &c : std::vector<Case>{
             {"in.qgd", "out.nc", "ulimit -f 60", "out.nc: "},
             {"in.nc", "out.qgd", "ulimit -f 20", "File too large"},
         })
        expect_clean_failure(c);
}

TEST(NetcdfProcessFaults, ACrashInsideTheNetcdfLibraryIsOneLineAndWritesNothing) {
    const std::string preload = std::string("export LD_PRELOAD=") + NC_CRASH_SHIM +
                                " ASAN_OPTIONS=verify_asan_link_order=0";
    for (const Case &c : std::vector<Case>{
             {"crash.nc", "out.qgd", preload,
              "crash.nc: reading it as netCDF crashed (Aborted); nothing was written"},
             {"in.qgd", "crash.nc", preload,
              "crash.nc: writing netCDF crashed (Aborted); nothing was written"},
         })
        expect_clean_failure(c);
}

// Too few descriptors, at every limit from none free to enough: each run
// either converts or fails with the system's reason (netCDF alone would
// call it "Permission denied"), never leaving a temporary file.
TEST(NetcdfProcessFaults, TooFewDescriptorsAreNamedAsTheReason) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' runtimes need descriptors of their own: at these limits
    // their checks misfire inside the tool before it can say anything.
    GTEST_SKIP() << "skipped: a sanitizer build cannot run the tool with a handful of descriptors";
#endif
    TempDir dir;
    write_inputs(dir);
    const std::vector<std::uint8_t> old{'o', 'l', 'd'};
    for (const auto &[in, out] : std::vector<std::pair<std::string, std::string>>{
             {"in.qgd", "out.nc"}, {"in.nc", "out.qgd"}}) {
        bool failed = false, converted = false;
        for (int limit = 4; limit <= 12; ++limit) {
            SCOPED_TRACE(in + " -> " + out + " with " + std::to_string(limit) + " descriptors");
            atmora_test::write_file(dir.path(out), old);
            const std::vector<std::string> before = dir.names();
            // Descriptors the test itself holds open are not the tool's.
            const ProgramRun r =
                run({"sh", "-c",
                     "for fd in 3 4 5 6 7 8 9; do eval \"exec $fd>&-\"; done; ulimit -n " +
                         std::to_string(limit) + "; exec \"$0\" convert \"$1\" \"$2\"",
                     ATMORA_TOOL, dir.path(in), dir.path(out)});
            EXPECT_EQ(dir.names(), before);
            if (r.status == 0) {
                converted = true;
                continue;
            }
            failed = true;
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_TRUE(contains(r.err, "Too many open files")) << r.err;
            EXPECT_FALSE(contains(r.err, "Permission denied")) << r.err;
            EXPECT_EQ(atmora_test::read_file(dir.path(out)), old);
        }
        EXPECT_TRUE(failed && converted);
    }
}

}  // namespace
