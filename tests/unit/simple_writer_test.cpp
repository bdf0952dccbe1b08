// The simple writer (one process-wide file, numbers from 1) and its
// Fortran-callable front (arguments by reference, blank-padded texts).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "capture_stdout.h"
#include "qgd.h"
#include "temp_dir.h"

namespace {

using atmora_test::captured;

// Checks the simple writer by creating files, writing grids and reading the results back through
// the ordinary open and read calls. CreateArgs and FortranArgs hold valid arguments of which a
// test changes only what it probes. The writer keeps one current file for the process, so a
// create, the calls that fill the file and the close must come in that order, and the fixture
// closes whatever a test leaves current. Steps and variables count from 1 when writing and from 0
// in the record read back. A refused create may or may not leave a record current, and the message
// of the next write tells which.
bool exists(const std::string &path) {
    return access(path.c_str(), F_OK) == 0;
}

// A Fortran CHARACTER*width value: the text padded with blanks.
std::string padded(const std::string &s, std::size_t width) {
    // Longer text is cut to the width first. For example, "m/s" at width 20 becomes 3 characters
    // and 17 blanks.
    std::string out = s.substr(0, width);
    out.resize(width, ' ');
    return out;
}

// Back-to-back 10-character cells, each cell given exactly.
std::string cells(const std::vector<std::string> &names) {
    std::string out;
    for (const auto &n : names) {
        // Cells have no separators, so a cell of another length would shift the names after it.
        // This check reports the mistake without stopping the test.
        EXPECT_EQ(n.size(), 10u) << "a cell is exactly 10 characters: '" << n << "'";
        out += n;
    }
    return out;
}

// A record fresh from a file; closed and released by the destructor.
struct Opened {
    // With no record passed in, the open returns one that this object must release. It is null on
    // failure, so tests assert rec before using it.
    explicit Opened(const std::string &path) { rec = qgdOpenFile(path.c_str(), nullptr); }
    ~Opened() {
        if (rec == nullptr) return;
        // The close needs the record, so it precedes the release. captured() keeps its messages
        // out of the test output.
        captured([&] { qgdCloseFile(rec); });
        qgdFreeStruct(rec);
    }
    // Takes indices from 0, unlike the write calls. The buffer is sized from the record read from
    // the file, so rec must not be null.
    std::vector<float> grid(int time, int var) const {
        std::vector<float> data(static_cast<std::size_t>(rec->Nr * rec->Nc * rec->Nl[var]));
        EXPECT_EQ(qgdReadGrid(rec, time, var, data.data()), 1);
        return data;
    }
    qgdstruct *rec = nullptr;
};

// A distinct, exactly representable value for every point of every grid, so
// a grid stored under the wrong (time, var) or with its points shuffled shows.
float point_value(int time, int var, int p) {
    // Step 2, variable 1, point 5 gives 2000 + 100 + 1.25 = 2101.25. The grids here have at most
    // 60 points, so a grid spans at most 14.75 and does not reach the next variable's values.
    return static_cast<float>(1000 * time + 100 * var) + 0.25f * static_cast<float>(p);
}

// Tests pass step and variable as numbered for writing, from 1, and must use the same numbers when
// they compare a grid read at index 0.
std::vector<float> grid_values(int time, int var, int points) {
    std::vector<float> g(static_cast<std::size_t>(points));
    for (int p = 0; p < points; ++p) g[static_cast<std::size_t>(p)] = point_value(time, var, p);
    return g;
}

// The arguments of qgdCreate, valid as given; tests change what they probe.
struct CreateArgs {
    std::string filename;
    int numtimes = 2;
    int numvars = 2;
    int nr = 3;
    int nc = 4;
    // One level count per variable: grids of 3 * 4 * 2 = 24 and 3 * 4 * 3 = 36 points.
    std::vector<int> nl{2, 3};
    // The explicit length 10 keeps the zero bytes, at which a string built from the bare literal
    // would end. The second cell has blanks after its zero, which must not become part of the
    // name.
    std::string varname =
        cells({std::string("TEMP\0\0\0\0\0\0", 10), std::string("RELHUM\0   ", 10)});
    std::vector<int> times{0, 120000};
    std::vector<int> dates{24001, 24001};
    int compressmode = 4;
    int projection = 1;
    // Filled up to the full array length, because the tests compare each slot with the record.
    std::vector<float> proj_args = with_front<MAXPROJARGS>({50.0f, 120.0f, 1.0f, 2.0f});
    int vertical = 1;
    std::vector<float> vert_args = with_front<MAXVERTARGS>({0.5f, 1.0f});

    template <int N>
    static std::vector<float> with_front(std::vector<float> front) {
        // Slots after the given values become 0.
        front.resize(N, 0.0f);
        return front;
    }

    // Passes the stored name. A null name needs create_as, since a std::string cannot hold one.
    int create() const { return create_as(filename.c_str()); }
    // The same arguments under another file name, null included.
    int create_as(const char *name) const {
        return qgdCreate(name, numtimes, numvars, nr, nc, nl.data(), varname.data(), times.data(),
                         dates.data(), compressmode, projection, proj_args.data(), vertical,
                         vert_args.data());
    }
};

// Gives each test its own directory and valid arguments, and ends the test with no current file.
class SimpleWriterTest : public ::testing::Test {
protected:
    // Simple is process-wide: leave no file current for the next test.
    void TearDown() override {
        // When the test has already closed its file, this close prints a complaint, which
        // captured() swallows.
        captured([] { qgdClose(); });
    }
    CreateArgs args() const {
        CreateArgs a;
        // Repeated calls in one test give the same path, so a test that needs two files must
        // change the name.
        a.filename = dir.path("out.qgd");
        return a;
    }
    atmora_test::TempDir dir;
};

const char kNoFile[] = "Error: must call qgdCreate before qgdWrite\n";

// A create under `name` that fails prints `why` and then names the file it
// could not create; it returns 0, and a write then finds no file created.
void expect_failed_create(const std::function<int()> &create, const char *name,
                          const std::string &why) {
    int result = -1;
    EXPECT_EQ(captured([&] { result = create(); }),
              why + "Error in qgdCreateSimpleFile: unable to create " + name + "\n");
    EXPECT_EQ(result, 0);
    // 100 values exceed the largest default grid of 36 points, so the write fails for want of a
    // file and not for want of data.
    const std::vector<float> g(100, 1.0f);
    // This message differs from kNoFile: a failed create leaves its record current, whereas
    // kNoFile means that there is none.
    EXPECT_EQ(captured([&] { result = qgdWrite(1, 1, g.data()); }),
              "Error in qgdWrite: no file was created (qgdCreate failed)\n");
    EXPECT_EQ(result, 0);
}

// Every call but a create needs a current file.
TEST_F(SimpleWriterTest, CallsBeforeCreateAreRefused) {
    const std::vector<float> data(100, 1.0f);
    const int lowlev[MAXVARS] = {};
    // The Fortran-callable functions take addresses, so even constants need variables.
    const int one = 1, zero = 0;
    const struct {
        const char *name;
        std::function<int()> call;
        const char *message;
    } cases[] = {
        {"qgdWrite", [&] { return qgdWrite(1, 1, data.data()); }, kNoFile},
        {"qgdSetUnits", [] { return qgdSetUnits(1, "K"); },
         "Error: must call qgdCreate before qgdSetUnits\n"},
        {"qgdSetLowLev", [&] { return qgdSetLowLev(lowlev); },
         "Error: must call qgdCreate before qgdSetLowLev\n"},
        {"qgdClose", [] { return qgdClose(); }, "Error: qgdClose: no file to close\n"},
        {"qgdwrite", [&] { return qgdwrite(&one, &one, data.data()); }, kNoFile},
        {"qgdclose", [] { return qgdclose(); }, "Error: qgdClose: no file to close\n"},
        {"qgdquarvofile", [&] { return qgdquarvofile(&one, &one, &one, &zero); },
         "Error: must call qgdCreate before qgdquarvofile\n"},
    };
    for (const auto &c : cases) {
        int result = -1;
        EXPECT_EQ(captured([&] { result = c.call(); }), c.message) << c.name;
        EXPECT_EQ(result, 0) << c.name;
    }
}

// The main road: create, details, every grid by 1-based numbers, close, read back.
TEST_F(SimpleWriterTest, WritesFileThatReadsBack) {
    CreateArgs a = args();
    // Where success is expected, result starts at 0, and where failure is expected, usually at -1.
    // A value that was never assigned then fails the check.
    int result = 0;
    EXPECT_EQ(captured([&] { result = a.create(); }), "");
    ASSERT_EQ(result, 1);
    ASSERT_TRUE(exists(a.filename));

    const int lowlev[MAXVARS] = {1, 4};
    EXPECT_EQ(qgdSetLowLev(lowlev), 1);
    EXPECT_EQ(qgdSetUnits(1, "K"), 1);
    EXPECT_EQ(qgdSetUnits(2, "percent"), 1);
    EXPECT_EQ(qgdSetUnits(2, "%"), 1);  // a shorter text replaces it wholly
    for (int t = 1; t <= a.numtimes; ++t) {
        for (int var = 1; var <= a.numvars; ++var) {
            // The variable number counts from 1, while nl is indexed from 0.
            const auto g = grid_values(t, var, a.nr * a.nc * a.nl[var - 1]);
            EXPECT_EQ(captured([&] { result = qgdWrite(t, var, g.data()); }), "");
            EXPECT_EQ(result, 1) << t << "," << var;
        }
    }
    EXPECT_EQ(captured([&] { result = qgdClose(); }), "");
    EXPECT_EQ(result, 1);

    // Opened only after the close, so the values below come from the finished file.
    Opened f(a.filename);
    ASSERT_NE(f.rec, nullptr);
    const qgdstruct &r = *f.rec;
    EXPECT_EQ(r.NumTimes, 2);
    EXPECT_EQ(r.NumVars, 2);
    EXPECT_EQ(r.Nr, 3);
    EXPECT_EQ(r.Nc, 4);
    EXPECT_EQ(r.Nl[0], 2);
    EXPECT_EQ(r.Nl[1], 3);
    EXPECT_EQ(r.LowLev[0], 1);
    EXPECT_EQ(r.LowLev[1], 4);
    EXPECT_STREQ(r.VarName[0], "TEMP");
    EXPECT_STREQ(r.VarName[1], "RELHUM");
    // Compares all 20 bytes, since a string comparison would stop at the first zero and miss
    // leftovers of "percent" behind the "%".
    EXPECT_EQ(std::string(r.Units[0], 20),
              std::string("K\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20));
    EXPECT_EQ(std::string(r.Units[1], 20),
              std::string("%\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20));
    EXPECT_EQ(r.TimeStamp[0], 0);
    EXPECT_EQ(r.TimeStamp[1], 120000);
    EXPECT_EQ(r.DateStamp[0], 24001);
    EXPECT_EQ(r.DateStamp[1], 24001);
    EXPECT_EQ(r.CompressMode, 4);
    EXPECT_EQ(r.Projection, 1);
    for (int i = 0; i < MAXPROJARGS; ++i) EXPECT_EQ(r.ProjArgs[i], a.proj_args[i]) << i;
    EXPECT_EQ(r.VerticalSystem, 1);
    for (int i = 0; i < MAXVERTARGS; ++i) EXPECT_EQ(r.VertArgs[i], a.vert_args[i]) << i;

    // Step 1 and variable 1 are indices 0 and 0; 4-byte codes keep values exactly.
    for (int t = 1; t <= 2; ++t) {
        for (int var = 1; var <= 2; ++var) {
            const int points = r.Nr * r.Nc * r.Nl[var - 1];
            EXPECT_EQ(f.grid(t - 1, var - 1), grid_values(t, var, points)) << t << "," << var;
        }
    }
    // Value ranges reached the rewritten header: var 2 spans steps 1 and 2.
    EXPECT_EQ(r.MinVal[1], point_value(1, 2, 0));
    EXPECT_EQ(r.MaxVal[1], point_value(2, 2, 3 * 4 * 3 - 1));
}

// Lossy codes still land in the right place: values within one code step.
TEST_F(SimpleWriterTest, TwoByteCodesReadBackWithinOneStep) {
    CreateArgs a = args();
    a.compressmode = 2;
    ASSERT_EQ(a.create(), 1);
    const auto g = grid_values(2, 1, a.nr * a.nc * a.nl[0]);
    // Writes only step 2 of variable 1, which is read back below as time index 1 and variable
    // index 0.
    ASSERT_EQ(qgdWrite(2, 1, g.data()), 1);
    ASSERT_EQ(qgdClose(), 1);

    Opened f(a.filename);
    ASSERT_NE(f.rec, nullptr);
    const auto back = f.grid(1, 0);
    // The 24 points run from 2100 to 2105.75, so one step is 5.75 / 65534, about 0.00009. The
    // extra 0.001 in the tolerance leaves room for float rounding near 2100.
    const float step = (g.back() - g.front()) / 65534.0f;
    // Must hold before the loop, which indexes both vectors by the size of g.
    ASSERT_EQ(back.size(), g.size());
    for (std::size_t p = 0; p < g.size(); ++p) EXPECT_NEAR(back[p], g[p], 2 * step + 1e-3) << p;
}

// The file has two steps and two variables, so 1 and 2 are the only valid numbers. The cases probe
// both sides of that range.
TEST_F(SimpleWriterTest, NumbersOutsideTheFileAreRefused) {
    CreateArgs a = args();
    ASSERT_EQ(a.create(), 1);
    const std::vector<float> g(100, 1.0f);
    const struct {
        int time, var;
        const char *message;
    } cases[] = {
        {0, 1, "Error in qgdWrite: bad timestep number: 0\n"},
        {3, 1, "Error in qgdWrite: bad timestep number: 3\n"},
        {-1, 0, "Error in qgdWrite: bad timestep number: -1\n"},  // time is checked first
        {1, 0, "Error in qgdWrite: bad variable number: 0\n"},
        {1, 3, "Error in qgdWrite: bad variable number: 3\n"},
    };
    for (const auto &c : cases) {
        int result = -1;
        EXPECT_EQ(captured([&] { result = qgdWrite(c.time, c.var, g.data()); }), c.message);
        EXPECT_EQ(result, 0);
    }
    for (int var : {0, 3, -5}) {
        int result = -1;
        EXPECT_EQ(captured([&] { result = qgdSetUnits(var, "K"); }),
                  "Error: bad variable number in qgdSetUnits\n")
            << var;
        EXPECT_EQ(result, 0);
    }
}

TEST_F(SimpleWriterTest, AfterCloseNothingIsCurrent) {
    CreateArgs a = args();
    ASSERT_EQ(a.create(), 1);
    ASSERT_EQ(qgdClose(), 1);
    const std::vector<float> g(100, 1.0f);
    int result = -1;
    EXPECT_EQ(captured([&] { result = qgdClose(); }), "Error: qgdClose: no file to close\n");
    EXPECT_EQ(result, 0);
    // A finished file leaves nothing current, so the message is the one given before a first
    // create, not the one for a failed create.
    EXPECT_EQ(captured([&] { result = qgdWrite(1, 1, g.data()); }), kNoFile);
    EXPECT_EQ(result, 0);
}

// Names keep at most 9 characters; units at most 19.
TEST_F(SimpleWriterTest, NamesAndUnitsAreCut) {
    CreateArgs a = args();
    // The first name fills its cell with no terminator. The second has letters after its zero
    // byte, which must not reach the file.
    a.varname = cells({"ABCDEFGHIJ", std::string("Q\0XYZWVUT\0", 10)});
    ASSERT_EQ(a.create(), 1);
    // The units field has 20 bytes. Of the 25 characters, 19 are kept, up to "s", which leaves one
    // byte for the terminator.
    ASSERT_EQ(qgdSetUnits(1, "abcdefghijklmnopqrstuvwxy"), 1);  // 25 characters
    ASSERT_EQ(qgdClose(), 1);

    Opened f(a.filename);
    ASSERT_NE(f.rec, nullptr);
    EXPECT_STREQ(f.rec->VarName[0], "ABCDEFGHI");
    // Compares the whole cell, as the letters after the zero would be invisible to a string
    // comparison.
    EXPECT_EQ(std::string(f.rec->VarName[1], 10), std::string("Q\0\0\0\0\0\0\0\0\0", 10));
    EXPECT_STREQ(f.rec->Units[0], "abcdefghijklmnopqrs");
}

// Vertical system 3 takes pressures in mb and keeps heights in km.
TEST_F(SimpleWriterTest, PressureLevelsBecomeHeights) {
    CreateArgs a = args();
    a.vertical = 3;
    // Each value has its purpose: 1012.5 is the reference pressure with height 0, the next two are
    // ordinary levels, and the last lies below the limit for conversion.
    a.vert_args = CreateArgs::with_front<MAXVERTARGS>({1012.5f, 500.0f, 100.0f, 1.0e-7f});
    a.vert_args[100] = 50.0f;  // the last slot is converted too
    ASSERT_EQ(a.create(), 1);
    ASSERT_EQ(qgdClose(), 1);

    Opened f(a.filename);
    ASSERT_NE(f.rec, nullptr);
    const float *h = f.rec->VertArgs;
    EXPECT_EQ(f.rec->VerticalSystem, 3);
    EXPECT_EQ(h[0], 0.0f);
    // 0.0 and -0.0 compare equal, so only the sign bit tells a converted reference pressure from a
    // slot set to plain zero, such as h[3].
    EXPECT_TRUE(std::signbit(h[0])) << "ln(1) times a negative constant is -0.0";
    EXPECT_FLOAT_EQ(h[1], 5.0801015f);
    EXPECT_FLOAT_EQ(h[2], 16.668055f);
    EXPECT_EQ(h[1], pressure_to_height(500.0f));
    EXPECT_EQ(h[2], pressure_to_height(100.0f));
    EXPECT_EQ(h[3], 0.0f) << "pressures of 1e-6 mb or less are not converted";
    EXPECT_FALSE(std::signbit(h[3]));
    // Slots given as 0 mb fall under the same limit and stay 0, where a logarithm of zero would
    // give an infinity.
    for (int i = 4; i < 100; ++i) EXPECT_EQ(h[i], 0.0f) << i;
    EXPECT_EQ(h[100], pressure_to_height(50.0f));
}

// Other systems keep every slot as given.
TEST_F(SimpleWriterTest, HeightLevelsAreCopied) {
    CreateArgs a = args();
    a.vertical = 2;
    // 1012.5 would become zero if system 2 were converted by mistake, so an unchanged value proves
    // the copy.
    a.vert_args = CreateArgs::with_front<MAXVERTARGS>({1012.5f, 1013.0f, 1014.0f});
    a.vert_args[100] = -7.0f;
    ASSERT_EQ(a.create(), 1);
    ASSERT_EQ(qgdClose(), 1);
    Opened f(a.filename);
    ASSERT_NE(f.rec, nullptr);
    for (int i = 0; i < MAXVERTARGS; ++i) EXPECT_EQ(f.rec->VertArgs[i], a.vert_args[i]) << i;
}

// The short form: latinc arrives second and is stored third.
TEST_F(SimpleWriterTest, CreateSimpleSwapsLatincAndWestlon) {
    const std::string path = dir.path("simple.qgd");
    const std::string names = cells({"U         ", "V         ", "W         "});
    const int times[1] = {60000};
    const int dates[1] = {99365};
    int result = 0;
    EXPECT_EQ(captured([&] {
                  // Here 1.0 is latinc and 120.0 westlon, so the arguments 50, 1, 120, 2 are
                  // stored as 50, 120, 1, 2. The single level count 4 applies to all three
                  // variables.
                  result = qgdCreateSimple(path.c_str(), 1, 3, 5, 6, 4, names.data(), times, dates,
                                           50.0f, 1.0f, 120.0f, 2.0f, 0.25f, 0.5f);
              }),
              "");
    ASSERT_EQ(result, 1);
    ASSERT_EQ(qgdClose(), 1);

    Opened f(path);
    ASSERT_NE(f.rec, nullptr);
    const qgdstruct &r = *f.rec;
    EXPECT_EQ(r.Projection, 1);
    EXPECT_EQ(r.CompressMode, 1);
    EXPECT_EQ(r.VerticalSystem, 1);
    const float proj[4] = {50.0f, 120.0f, 1.0f, 2.0f};
    // Slots that the short form has no argument for must be zero.
    for (int i = 0; i < MAXPROJARGS; ++i) EXPECT_EQ(r.ProjArgs[i], i < 4 ? proj[i] : 0.0f) << i;
    EXPECT_EQ(r.VertArgs[0], 0.25f);
    EXPECT_EQ(r.VertArgs[1], 0.5f);
    for (int i = 2; i < MAXVERTARGS; ++i) EXPECT_EQ(r.VertArgs[i], 0.0f) << i;
    for (int var = 0; var < 3; ++var) EXPECT_EQ(r.Nl[var], 4) << var;
    EXPECT_EQ(r.Nr, 5);
    EXPECT_EQ(r.Nc, 6);
    EXPECT_STREQ(r.VarName[2], "W        ") << "the C form keeps blanks, up to 9 characters";
}

// A record that fails validation: its messages, then the create message.
// The record stays current so qgdClose can release it, but takes no grids;
// it holds no file, so the close has none to finish, as after a failed open.
TEST_F(SimpleWriterTest, InvalidRecordIsReportedAndKeptCurrent) {
    CreateArgs a = args();
    // One row is below the minimum of 2, so the record is refused before a file is opened.
    a.nr = 1;
    expect_failed_create([&] { return a.create(); }, a.filename.c_str(),
                         "Too few rows: 1 (2 is minimum)\n");
    EXPECT_EQ(qgdSetUnits(1, "K"), 1) << "details may still be set";
    struct stat st;
    EXPECT_NE(stat(a.filename.c_str(), &st), 0) << "no file was made for the refused record";

    int result = -1;
    // The close returns 0 because no file is open, yet it still gives up the record: the second
    // close finds nothing current.
    EXPECT_EQ(captured([&] { result = qgdClose(); }),
              "Error in qgdCloseFile: bad qgdstruct argument\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(captured([&] { result = qgdClose(); }), "Error: qgdClose: no file to close\n");
}

// A create that fails over the file the simple writer has just finished
// (its implicit close) leaves that file whole.
TEST_F(SimpleWriterTest, AFailedCreateKeepsTheFileItsImplicitCloseFinished) {
    CreateArgs a = args();
    ASSERT_EQ(a.create(), 1);
    const std::vector<float> g(3 * 4 * 2, 2.5f);
    ASSERT_EQ(qgdWrite(1, 1, g.data()), 1);
    // args() gives the same path again, so the refused create aims at the file just written.
    CreateArgs refused = args();
    // The mode is refused before the path is opened for writing. Opening it first would destroy
    // the finished file.
    refused.compressmode = 3;
    expect_failed_create([&] { return refused.create(); }, a.filename.c_str(),
                         "Bad CompressMode: 3 (must be 1, 2 or 4)\n");
    Opened f(a.filename);
    ASSERT_NE(f.rec, nullptr);
    // Reading the grid shows that the implicit close completed the file and that the failed create
    // did not touch it.
    EXPECT_EQ(f.grid(0, 0), g);
}

TEST_F(SimpleWriterTest, UncreatableFileIsReported) {
    CreateArgs a = args();
    // The directory "missing" does not exist, so the record is valid and only the opening fails.
    a.filename = dir.path("missing/out.qgd");
    expect_failed_create([&] { return a.create(); }, a.filename.c_str(),
                         "Error in qgdCreateFile: open failed\n");
    int result = -1;
    EXPECT_EQ(captured([&] { result = qgdClose(); }),
              "Error in qgdCloseFile: bad qgdstruct argument\n");
    EXPECT_EQ(result, 0);

    // No name at all is reported like a name that cannot be opened.
    expect_failed_create([&] { return a.create_as(nullptr); }, "(null)",
                         "Error in qgdCreateFile: open failed\n");
}

// A create after a failed one prints nothing for the earlier record: a file
// that never opened is simply released, one whose header was refused is
// closed without a second round of messages.
TEST_F(SimpleWriterTest, CreateAfterAFailedCreateIsSilent) {
    // One way to make a create fail. spoil is a plain function pointer, so its lambdas cannot
    // capture and receive the directory as an argument.
    struct Case {
        const char *what;
        void (*spoil)(CreateArgs *, const atmora_test::TempDir &);
    };
    const Case cases[] = {
        {"file never opened",
         [](CreateArgs *a, const atmora_test::TempDir &d) {
             a->filename = d.path("missing/out.qgd");
         }},
        {"record refused", [](CreateArgs *a, const atmora_test::TempDir &) { a->nr = 1; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CreateArgs failed = args();
        // Set before spoil runs, because the first case replaces the name with one that cannot be
        // opened.
        failed.filename = dir.path("failed.qgd");
        c.spoil(&failed, dir);
        int result = -1;
        // The messages of the failed create are dropped here; only what the following create
        // prints matters.
        captured([&] { result = failed.create(); });
        ASSERT_EQ(result, 0);

        CreateArgs next = args();
        next.filename = dir.path("next.qgd");
        // This create first disposes of the failed record. An explicit qgdClose would complain
        // about that record, but the implicit one must print nothing.
        EXPECT_EQ(captured([&] { result = next.create(); }), "");
        EXPECT_EQ(result, 1);
        EXPECT_EQ(captured([&] { result = qgdClose(); }), "");
        EXPECT_EQ(result, 1);
        Opened f(next.filename);
        EXPECT_NE(f.rec, nullptr);
    }
}

// Counts beyond the record's arrays are refused before anything changes:
// no file, and an earlier file stays current.
TEST_F(SimpleWriterTest, CountsAboveTheLimitsAreRefused) {
    // In the last case both counts are too large and only the time steps are reported, so they are
    // checked first.
    const struct {
        int numtimes, numvars;
        const char *message;
    } cases[] = {
        {MAXTIMES + 1, 2, "Error: too many time steps: 401 (400 is maximum)\n"},
        {2, MAXVARS + 1, "Error: too many variables: 31 (30 is maximum)\n"},
        {1000000, 1000000, "Error: too many time steps: 1000000 (400 is maximum)\n"},
    };
    // A file is made current before the refusals, so that the write after the loop can show it
    // survived them.
    CreateArgs current = args();
    current.filename = dir.path("current.qgd");
    ASSERT_EQ(current.create(), 1);
    for (const auto &c : cases) {
        CreateArgs a = args();
        a.numtimes = c.numtimes;
        a.numvars = c.numvars;  // the arrays stay short: nothing may read them
        int result = -1;
        // The refusal precedes the implicit close; otherwise the earlier file would be finished
        // here and the later write would fail.
        EXPECT_EQ(captured([&] { result = a.create(); }), c.message);
        EXPECT_EQ(result, 0);
        EXPECT_FALSE(exists(a.filename));
    }
    const auto g = grid_values(1, 1, current.nr * current.nc * current.nl[0]);
    EXPECT_EQ(qgdWrite(1, 1, g.data()), 1) << "the earlier file is still current";
    EXPECT_EQ(qgdClose(), 1);
}

// A second create finishes the first file as qgdClose would.
TEST_F(SimpleWriterTest, CreateWhileCurrentFinishesTheEarlierFile) {
    CreateArgs first = args();
    first.filename = dir.path("first.qgd");
    ASSERT_EQ(first.create(), 1);
    ASSERT_EQ(qgdSetUnits(2, "m/s"), 1);
    const auto g = grid_values(1, 2, first.nr * first.nc * first.nl[1]);
    ASSERT_EQ(qgdWrite(1, 2, g.data()), 1);

    CreateArgs second = args();
    second.filename = dir.path("second.qgd");
    // One variable instead of two lets the test tell the files apart: number 2 is valid in the
    // first file and refused in the second.
    second.numvars = 1;
    int result = 0;
    EXPECT_EQ(captured([&] { result = second.create(); }), "");
    ASSERT_EQ(result, 1);
    {
        // The first file is read while the second is still current, so the second create must
        // already have finished it.
        Opened f(first.filename);
        ASSERT_NE(f.rec, nullptr);
        EXPECT_STREQ(f.rec->Units[1], "m/s");
        // The range of variable 2 at step 1, from 1200 to 1208.75, is known only after the write,
        // so finding it here shows that the header was rewritten.
        EXPECT_EQ(f.rec->MinVal[1], g.front());
        EXPECT_EQ(f.rec->MaxVal[1], g.back());
        EXPECT_EQ(f.grid(0, 1), g);
    }
    // The new file is the current one now.
    EXPECT_EQ(captured([&] { result = qgdSetUnits(2, "K"); }),
              "Error: bad variable number in qgdSetUnits\n");
    EXPECT_EQ(qgdClose(), 1);
    Opened f(second.filename);
    ASSERT_NE(f.rec, nullptr);
    EXPECT_EQ(f.rec->NumVars, 1);
}

// ---- Fortran entry points ---------------------------------------------------

// The arguments of qgdcreate as a Fortran program passes them.
struct FortranArgs {
    std::string filename;  // CHARACTER*100
    int numtimes = 2, numvars = 2, nr = 3, nc = 4;
    // The largest level count is 5, which decides how many pressure levels are checked.
    std::vector<int> nl{3, 5};
    std::string varname = cells({"TEMP      ", "U WIND    "});
    std::vector<int> times{0, 60000};
    std::vector<int> dates{24100, 24100};
    int compressmode = 4, projection = 1, vertical = 3;
    std::vector<float> proj_args = CreateArgs::with_front<MAXPROJARGS>({50, 120, 1, 2, 0, 0, 0});
    // Five levels are set. The sixth holds the value that counts as unset, so the default
    // arguments already fail if the check goes past the largest level count.
    std::vector<float> vert_args =
        CreateArgs::with_front<MAXVERTARGS>({1000, 850, 700, 500, 300, 1.0e30f});

    int create() const {
        // Every argument goes by address, and the texts carry no length: the callee relies on
        // their fixed widths.
        return qgdcreate(filename.data(), &numtimes, &numvars, &nr, &nc, nl.data(), varname.data(),
                         times.data(), dates.data(), &compressmode, &projection, proj_args.data(),
                         &vertical, vert_args.data());
    }
};

// Inherits the directory and the closing of the current file, which both fronts share.
class FortranWriterTest : public SimpleWriterTest {
protected:
    FortranArgs fargs() const {
        FortranArgs a;
        // padded() also cuts, so the temporary path must fit in 100 characters or the file would
        // be made under another name.
        a.filename = padded(dir.path("fortran.qgd"), 100);
        return a;
    }
};

// Each fault alone in otherwise valid arguments draws its own message; where
// two faults meet, only the first in checking order is reported.
TEST_F(FortranWriterTest, CreateReportsTheFirstFault) {
    // The limit itself already counts as unset, and so does anything above it: the cases also use
    // 2.0e30, 1.0e35 and infinity.
    const float kUnset = 1.0e30f;
    const struct {
        const char *what;
        // Changes a fresh set of valid arguments in place, so a case's message can be traced to
        // its own change.
        std::function<void(FortranArgs &)> fault;
        const char *message;
    } cases[] = {
        {"numtimes 0", [](FortranArgs &a) { a.numtimes = 0; }, "Error: numtimes invalid\n"},
        {"numtimes first",
         [](FortranArgs &a) {
             a.numtimes = -1;
             a.numvars = 0;
         },
         "Error: numtimes invalid\n"},
        {"numvars 0", [](FortranArgs &a) { a.numvars = 0; }, "Error: numvars invalid\n"},
        {"numtimes 401", [](FortranArgs &a) { a.numtimes = MAXTIMES + 1; },
         "Error: too many time steps: 401 (400 is maximum)\n"},
        {"numvars 31", [](FortranArgs &a) { a.numvars = MAXVARS + 1; },
         "Error: too many variables: 31 (30 is maximum)\n"},
        {"nr 1, nothing later runs",
         [](FortranArgs &a) {
             // Three faults at once; only the row count is reported.
             a.nr = 1;
             a.nc = 0;
             a.compressmode = 3;
         },
         "Error: nr invalid\n"},
        {"nc 1", [](FortranArgs &a) { a.nc = 1; }, "Error: nc invalid\n"},
        {"nl(2) 0", [](FortranArgs &a) { a.nl[1] = 0; }, "Error: nl(2) invalid\n"},
        {"blank name 2", [](FortranArgs &a) { a.varname.replace(10, 10, 10, ' '); },
         "Error: unitialized varname(2)\n"},
        {"name of one blank and nine more",
         [](FortranArgs &a) { a.varname.replace(0, 10, "         X"); },
         "Error: unitialized varname(1)\n"},
        {"times(2) -1", [](FortranArgs &a) { a.times[1] = -1; }, "Error: times(2) invalid\n"},
        {"dates(1) before times(2)",
         [](FortranArgs &a) {
             // The checks go step by step, so the date of step 1 is reported before the time of
             // step 2.
             a.dates[0] = -1;
             a.times[1] = -1;
         },
         "Error: dates(1) invalid\n"},
        {"compressmode 3", [](FortranArgs &a) { a.compressmode = 3; },
         "Error: compressmode invalid\n"},
        {"northlat", [=](FortranArgs &a) { a.proj_args[0] = kUnset; },
         "Error: northlat (proj_args(1)) invalid\n"},
        {"westlon", [=](FortranArgs &a) { a.proj_args[1] = 2.0e30f; },
         "Error: westlon (proj_args(2)) invalid\n"},
        {"latinc", [=](FortranArgs &a) { a.proj_args[2] = kUnset; },
         "Error: latinc (proj_args(3)) invalid\n"},
        {"loninc", [=](FortranArgs &a) { a.proj_args[3] = INFINITY; },
         "Error: loninc (proj_args(4)) invalid\n"},
        {"generic linear",
         [=](FortranArgs &a) {
             // For this projection the message gives only the slot number, where projection 1
             // names the argument as well.
             a.projection = 0;
             a.proj_args[3] = kUnset;
         },
         "Error: proj_args(4) invalid\n"},
        {"lambert",
         [](FortranArgs &a) {
             a.projection = 2;
             a.proj_args[5] = 1.0e35f;
         },
         "Error: proj_args(6) invalid\n"},
        {"stereographic",
         [=](FortranArgs &a) {
             a.projection = 3;
             // Two slots are unset and only the lower one is reported.
             a.proj_args[4] = kUnset;
             a.proj_args[6] = kUnset;
         },
         "Error: proj_args(5) invalid\n"},
        {"rotated",
         [=](FortranArgs &a) {
             a.projection = 4;
             a.proj_args[6] = kUnset;
         },
         "Error: proj_args(7) invalid\n"},
        {"projection -1", [](FortranArgs &a) { a.projection = -1; }, "Error: projection invalid\n"},
        {"projection 5", [](FortranArgs &a) { a.projection = 5; }, "Error: projection invalid\n"},
        {"pressure level 5 of maxnl 5", [=](FortranArgs &a) { a.vert_args[4] = kUnset; },
         "Error: vert_args(5) invalid\n"},
        {"height level 3",
         [=](FortranArgs &a) {
             a.vertical = 2;
             a.vert_args[2] = kUnset;
         },
         "Error: vert_args(3) invalid\n"},
        {"bottomhgt",
         [=](FortranArgs &a) {
             // Both height arguments are unset; the bottom height is reported first.
             a.vertical = 1;
             a.vert_args[0] = kUnset;
             a.vert_args[1] = kUnset;
         },
         "Error: bottomhgt (vert_args(1)) invalid\n"},
        {"hgtinc",
         [=](FortranArgs &a) {
             a.vertical = 0;
             a.vert_args[1] = kUnset;
         },
         "Error: hgtinc (vert_args(2)) invalid\n"},
        {"vertical 4", [](FortranArgs &a) { a.vertical = 4; }, "Error: vertical invalid\n"},
        {"vertical -1", [](FortranArgs &a) { a.vertical = -1; }, "Error: vertical invalid\n"},
    };
    for (const auto &c : cases) {
        // Built anew for each case, so a fault does not carry over to the next.
        FortranArgs a = fargs();
        c.fault(a);
        // Counts beyond the limits must not walk these short arrays.
        int result = -1;
        EXPECT_EQ(captured([&] { result = a.create(); }), c.message) << c.what;
        EXPECT_EQ(result, 0) << c.what;
        EXPECT_FALSE(exists(dir.path("fortran.qgd"))) << c.what;
        const std::vector<float> g(100, 1.0f);
        // Unlike the C form's failed create, a refusal by these checks leaves no record at all, so
        // the write reports that no create was made.
        EXPECT_EQ(captured([&] { qgdWrite(1, 1, g.data()); }), kNoFile)
            << c.what << ": no record was made";
    }
}

// Only the arguments that the projection and vertical system use are checked,
// and pressure levels only up to the largest level count.
TEST_F(FortranWriterTest, UnusedArgumentsAreNotChecked) {
    FortranArgs a = fargs();
    a.proj_args[4] = 1.0e30f;  // projection 1 uses four
    // The level counts are 3 and 5, so slot 5, the sixth, is beyond the largest.
    a.vert_args[5] = 1.0e30f;  // five levels at most
    a.vert_args[100] = 1.0e30f;
    a.proj_args[99] = 1.0e30f;
    int result = 0;
    EXPECT_EQ(captured([&] { result = a.create(); }), "");
    EXPECT_EQ(result, 1);
    // Just below the threshold counts as set.
    FortranArgs b = fargs();
    b.filename = padded(dir.path("b.qgd"), 100);
    // The largest float below 1.0e30, so the test meets the limit from its other side.
    b.proj_args[0] = std::nextafter(1.0e30f, 0.0f);
    b.projection = 0;
    // The file of a is still current, so this create also finishes it, and must do so without a
    // message.
    EXPECT_EQ(captured([&] { result = b.create(); }), "");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(qgdclose(), 1);
}

// Blank-padded texts become C texts: the file name up to its first blank,
// names without trailing blanks (inner blanks kept), at most 9 characters.
TEST_F(FortranWriterTest, BlankPaddedTextsAreConverted) {
    FortranArgs a = fargs();
    a.filename = padded(dir.path("x y.qgd"), 100);
    a.numvars = 3;
    // A third variable needs a third level count. The largest stays 5, so the pressure levels
    // remain valid.
    a.nl = {3, 5, 1};
    // The names cover a trailing blank to remove, ten full characters to cut to nine, and a
    // leading blank to keep.
    a.varname = cells({"ABCDEFGHI ", "ABCDEFGHIJ", " LEAD     "});
    int result = 0;
    EXPECT_EQ(captured([&] { result = a.create(); }), "");
    ASSERT_EQ(result, 1);
    // Unlike names, units are not trimmed: of the 20 characters the first 19 are kept, so "m/s" is
    // followed by 16 blanks.
    const std::string units = padded("m/s", 20);
    const int var = 1;
    EXPECT_EQ(qgdsetunits(&var, units.data()), 1);
    EXPECT_EQ(qgdclose(), 1);

    // "x y.qgd" ends at its first blank, so the file is named "x" and has no extension.
    const std::string path = dir.path("x");
    EXPECT_FALSE(exists(dir.path("x y.qgd")));
    Opened f(path);
    ASSERT_NE(f.rec, nullptr) << "the name is cut at its inner blank";
    EXPECT_STREQ(f.rec->VarName[0], "ABCDEFGHI");
    EXPECT_STREQ(f.rec->VarName[1], "ABCDEFGHI");
    EXPECT_STREQ(f.rec->VarName[2], " LEAD");
    EXPECT_STREQ(f.rec->Units[0], "m/s                ") << "19 characters, blanks kept";
}

// The full Fortran road: create, low levels, units, Quarvo numbers, grids, close.
TEST_F(FortranWriterTest, WritesFileThatReadsBack) {
    FortranArgs a = fargs();
    ASSERT_EQ(a.create(), 1);
    // One entry for each of the two variables, so the call may read no more than that.
    const int lowlev[2] = {0, 0};
    EXPECT_EQ(qgdsetlowlev(lowlev), 1);

    const int one = 1, two = 2, three = 3, zero = 0, big = 70000;
    // Numbers 1 and 2 are valid for both arguments, and a refusal shows the caller's own number,
    // not the index from 0. The file number 70000 is too large for 16 bits but is accepted without
    // a message.
    const struct {
        const int *time, *var;
        const char *message;
        int result;
    } quarvo[] = {
        {&zero, &one, "Bad time argument to qgdSetQuarvogrid: 0\n", 0},
        {&three, &one, "Bad time argument to qgdSetQuarvogrid: 3\n", 0},
        {&one, &three, "Bad var argument to qgdSetQuarvogrid: 3\n", 0},
        {&one, &zero, "Bad var argument to qgdSetQuarvogrid: 0\n", 0},
        {&two, &two, "", 1},
    };
    for (const auto &q : quarvo) {
        int result = -1;
        EXPECT_EQ(captured([&] { result = qgdquarvofile(q.time, q.var, &big, &three); }),
                  q.message);
        EXPECT_EQ(result, q.result);
    }

    for (int t = 1; t <= 2; ++t) {
        for (int var = 1; var <= 2; ++var) {
            const auto g =
                grid_values(t, var, a.nr * a.nc * a.nl[static_cast<std::size_t>(var - 1)]);
            EXPECT_EQ(qgdwrite(&t, &var, g.data()), 1);
        }
    }
    int result = -1;
    // The step number is refused before the grid is touched, so a null grid pointer does no harm
    // here.
    EXPECT_EQ(captured([&] { result = qgdwrite(&zero, &one, nullptr); }),
              "Error in qgdWrite: bad timestep number: 0\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(qgdclose(), 1);

    Opened f(dir.path("fortran.qgd"));
    ASSERT_NE(f.rec, nullptr);
    EXPECT_STREQ(f.rec->VarName[0], "TEMP");
    EXPECT_STREQ(f.rec->VarName[1], "U WIND");
    EXPECT_EQ(f.rec->VerticalSystem, 3);
    // Covers only the five levels in use and compares with the conversion function itself, so
    // equality can be exact.
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(f.rec->VertArgs[k], pressure_to_height(a.vert_args[static_cast<std::size_t>(k)]));
    EXPECT_EQ(f.rec->DateStamp[1], 24100);
    EXPECT_EQ(f.rec->TimeStamp[1], 60000);
    // Reads step 2 of variable 2 by its indices: 60 points, from 2200 to 2214.75.
    EXPECT_EQ(f.grid(1, 1), grid_values(2, 2, 3 * 4 * 5));
}

// The short form swaps latinc and westlon, and its fixed settings are checked
// like any other qgdcreate arguments.
TEST_F(FortranWriterTest, CreateSimple) {
    const std::string path = padded(dir.path("simple.qgd"), 100);
    const std::string names = cells({"P         "});
    const int numtimes = 1, numvars = 1, nr = 2, nc = 2, nl = 1;
    const int times[1] = {0}, dates[1] = {50001};
    const float unset = 1.0e30f, northlat = 50, latinc = 1, westlon = 120, loninc = 2;
    const float bottom = 0, inc = 1;
    // The arguments above, with the given northlat and increment between levels.
    const auto create = [&](const float *north, const float *increment) {
        return qgdcreatesimple(path.data(), &numtimes, &numvars, &nr, &nc, &nl, names.data(), times,
                               dates, north, &latinc, &westlon, &loninc, &bottom, increment);
    };
    int result = -1;
    // The caller gives no projection or slot number, yet the message names the slot, as the short
    // form goes through the full set of checks.
    EXPECT_EQ(captured([&] { result = create(&unset, &inc); }),
              "Error: northlat (proj_args(1)) invalid\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(captured([&] { result = create(&northlat, &unset); }),
              "Error: hgtinc (vert_args(2)) invalid\n");
    EXPECT_EQ(result, 0);

    // Succeeds after two refusals on the same path, so they left nothing behind that blocks a
    // create.
    ASSERT_EQ(create(&northlat, &inc), 1);
    ASSERT_EQ(qgdclose(), 1);
    Opened f(dir.path("simple.qgd"));
    ASSERT_NE(f.rec, nullptr);
    EXPECT_EQ(f.rec->ProjArgs[0], 50.0f);
    // westlon was passed after latinc and is stored before it.
    EXPECT_EQ(f.rec->ProjArgs[1], 120.0f);
    EXPECT_EQ(f.rec->ProjArgs[2], 1.0f);
    EXPECT_EQ(f.rec->ProjArgs[3], 2.0f);
    EXPECT_EQ(f.rec->CompressMode, 1);
    EXPECT_EQ(f.rec->Projection, 1);
    EXPECT_EQ(f.rec->VerticalSystem, 1);
    // The Fortran form removes the trailing blanks that the C form would keep.
    EXPECT_STREQ(f.rec->VarName[0], "P");
}

}  // namespace
