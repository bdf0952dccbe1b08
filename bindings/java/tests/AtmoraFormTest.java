package orvex.data.atmora;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.time.LocalDate;
import java.time.LocalDateTime;
import java.time.LocalTime;
import java.time.temporal.ChronoUnit;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * Drives the two native methods from a real JVM on files that write_bridge_fixtures wrote
 * through the C interface.
 *
 * <p>Usage: AtmoraFormTest FIXTURE_DIR EXPECTED_STDOUT. Progress and failures go to standard
 * error; standard output belongs to the library, and the lines it must print are written to
 * EXPECTED_STDOUT for the runner to compare. Exits nonzero when a check fails.
 */
public final class AtmoraFormTest {
    // Marks of array elements that a call must leave alone.
    private static final int SIZE_MARK = 0x5A5A5A5A;
    private static final byte NAME_MARK = 0x7F;
    private static final float TIME_MARK = -7.5f;
    private static final float DATA_MARK = 9.25f;

    private static String dir;
    private static int failures;
    private static final List<String> expectedStdout = new ArrayList<>();

    private AtmoraFormTest() {}

    // ---- checks ---------------------------------------------------------

    private static void check(boolean ok, String what) {
        if (!ok) {
            failures++;
            System.err.println("FAIL: " + what);
        }
    }

    private static void checkEquals(long expected, long actual, String what) {
        check(expected == actual, what + ": expected " + expected + ", got " + actual);
    }

    private static void checkFloat(float expected, float actual, String what) {
        check(Float.compare(expected, actual) == 0,
            what + ": expected " + expected + ", got " + actual);
    }

    private static void checkSizes(int[] expected, int[] actual, String what) {
        check(Arrays.equals(expected, actual),
            what + ": sizes expected " + Arrays.toString(expected) + ", got "
                + Arrays.toString(actual));
    }

    private static void expectStdout(String line) { expectedStdout.add(line); }

    private interface Body {
        void run() throws Exception;
    }

    private static void section(String name, Body body) {
        System.err.println("-- " + name);
        try {
            body.run();
        } catch (Exception | AssertionError e) {
            failures++;
            System.err.println("FAIL: " + name + " threw " + e);
            e.printStackTrace();
        }
    }

    // ---- the files and their contents ---------------------------------------

    private static String path(String file) { return dir + "/" + file; }

    /** The value write_bridge_fixtures stores at every point. */
    private static float gridValue(int time, int var, int point) {
        return (float) (10000 * time + 1000 * var + point - 50);
    }

    /** Extremes of a variable over all steps of a file written from gridValue. */
    private static float[] expectedRange(int numTimes, int var, int points) {
        float min = Float.POSITIVE_INFINITY;
        float max = Float.NEGATIVE_INFINITY;
        for (int t = 0; t < numTimes; t++) {
            for (int p = 0; p < points; p++) {
                min = Math.min(min, gridValue(t, var, p));
                max = Math.max(max, gridValue(t, var, p));
            }
        }
        return new float[] {min, max};
    }

    /** Seconds between two steps given by calendar date and time of day, as a float. */
    private static float secondsBetween(LocalDateTime from, LocalDateTime to) {
        return (float) ChronoUnit.SECONDS.between(from, to);
    }

    // ---- raw calls with marked arrays --------------------------------------

    private static final class Opened {
        final int[] sizes;
        final byte[] varnames;
        final float[] times;

        Opened(int sizesLength, int varnamesLength, int timesLength) {
            sizes = new int[sizesLength];
            varnames = new byte[varnamesLength];
            times = new float[timesLength];
            Arrays.fill(sizes, SIZE_MARK);
            Arrays.fill(varnames, NAME_MARK);
            Arrays.fill(times, TIME_MARK);
        }

        Opened() { this(5, AtmoraForm.MAXVARS * AtmoraForm.NAME_SLOT, AtmoraForm.MAXTIMES); }

        String name(int slot) {
            int start = slot * AtmoraForm.NAME_SLOT;
            int end = start;
            while (end < start + AtmoraForm.NAME_SLOT && varnames[end] != 0) end++;
            return new String(varnames, start, end - start, StandardCharsets.ISO_8859_1);
        }

        /** Nothing but sizes[0] was written. */
        void checkRefused(String what) {
            checkSizes(new int[] {-1, SIZE_MARK, SIZE_MARK, SIZE_MARK, SIZE_MARK}, sizes, what);
            checkUntouchedFrom(0, what);
        }

        void checkUntouchedFrom(int nameByte, String what) {
            for (int i = nameByte; i < varnames.length; i++) {
                check(varnames[i] == NAME_MARK, what + ": varnames[" + i + "] was written");
            }
        }

        void checkTimesUntouchedFrom(int step, String what) {
            for (int i = step; i < times.length; i++) {
                checkFloat(TIME_MARK, times[i], what + ": times[" + i + "]");
            }
        }
    }

    private static byte[] bytes(String s) { return s.getBytes(StandardCharsets.UTF_8); }

    private static Opened rawOpen(String file) {
        Opened o = new Opened();
        byte[] name = bytes(file);
        AtmoraForm.qgd_open(name, name.length, o.sizes, o.varnames, o.times);
        return o;
    }

    private static Opened rawOpenWithLength(byte[] name, int nameLength) {
        Opened o = new Opened();
        AtmoraForm.qgd_open(name, nameLength, o.sizes, o.varnames, o.times);
        return o;
    }

    private static float[] markedData(int length) {
        float[] data = new float[length];
        Arrays.fill(data, DATA_MARK);
        return data;
    }

    /** Reads one grid of a file written from gridValue and checks values and range. */
    private static void checkGrid(int time, int var, int points, int numTimes, String what) {
        float[] ranges = {DATA_MARK, DATA_MARK};
        float[] data = markedData(points + 3);
        AtmoraForm.qgd_read(time, var, ranges, data);
        float[] range = expectedRange(numTimes, var, points);
        checkFloat(range[0], ranges[0], what + ": minimum");
        checkFloat(range[1], ranges[1], what + ": maximum");
        for (int p = 0; p < points; p++) {
            if (Float.compare(gridValue(time, var, p), data[p]) != 0) {
                check(false,
                    what + ": data[" + p + "] = " + data[p] + ", expected "
                        + gridValue(time, var, p));
                return;
            }
        }
        for (int p = points; p < data.length; p++) {
            checkFloat(DATA_MARK, data[p], what + ": past the grid, data[" + p + "]");
        }
    }

    /** A read that must fail: range 1, -1 and the data array untouched. */
    private static void checkReadFails(int time, int var, int dataLength, String what) {
        float[] ranges = {DATA_MARK, DATA_MARK};
        float[] data = markedData(dataLength);
        AtmoraForm.qgd_read(time, var, ranges, data);
        checkFloat(1.0f, ranges[0], what + ": ranges[0]");
        checkFloat(-1.0f, ranges[1], what + ": ranges[1]");
        for (int p = 0; p < data.length; p++) {
            if (Float.compare(DATA_MARK, data[p]) != 0) {
                check(false, what + ": data[" + p + "] was written");
                return;
            }
        }
    }

    // The uniform file: 2 steps, 2 variables of 3 x 4 x 12.
    private static final int UNIFORM_POINTS = 3 * 4 * 12;

    private static void checkUniformStillOpen(String what) {
        checkGrid(1, 1, UNIFORM_POINTS, 2, what + ", grid (1, 1) of the earlier file");
    }

    private static int openDescriptors() {
        String[] entries = new File("/proc/self/fd").list();
        return entries == null ? -1 : entries.length;
    }

    // ---- sections -------------------------------------------------------------

    private static void readBeforeAnyOpen() {
        checkReadFails(0, 0, 10, "read before any open");
        expectStdout("Error in qgdReadGrid: bad timestep argument (0)");
    }

    private static void uniformFile() {
        Opened o = rawOpen(path("uniform.qgd"));
        checkSizes(new int[] {3, 4, 12, 2, 2}, o.sizes, "uniform");
        check(o.name(0).equals("temp"), "uniform: name 0 is '" + o.name(0) + "'");
        checkEquals(0, o.varnames[4], "uniform: zero after a 4-character name");
        for (int i = 5; i < 10; i++) {
            checkEquals(NAME_MARK, o.varnames[i], "uniform: slot 0 after its zero, byte " + i);
        }
        check(o.name(1).equals("NINECHARS"), "uniform: name 1 is '" + o.name(1) + "'");
        checkEquals(0, o.varnames[19], "uniform: zero in the last byte of a 9-character slot");
        o.checkUntouchedFrom(20, "uniform: slots past NumVars");

        // 97001 12:00:00 to 97002 06:00:00.
        checkFloat(0.0f, o.times[0], "uniform: times[0]");
        checkFloat(64800.0f, o.times[1], "uniform: times[1]");
        o.checkTimesUntouchedFrom(2, "uniform: steps past NumTimes");

        for (int t = 0; t < 2; t++) {
            for (int var = 0; var < 2; var++) {
                checkGrid(t, var, UNIFORM_POINTS, 2, "uniform grid (" + t + ", " + var + ")");
            }
        }

        checkReadFails(0, 2, UNIFORM_POINTS, "var equal to NumVars");
        expectStdout("Error in qgdReadGrid: bad variable argument (2)");
        checkReadFails(2, 0, UNIFORM_POINTS, "time equal to NumTimes");
        expectStdout("Error in qgdReadGrid: bad timestep argument (2)");
        checkReadFails(0, -1, UNIFORM_POINTS, "var -1");
        expectStdout("Error in qgdReadGrid: bad variable argument (-1)");
        checkReadFails(0, 0, UNIFORM_POINTS - 1, "data one element short");
    }

    private static void unequalLevels() {
        Opened o = rawOpen(path("unequal.qgd"));
        checkSizes(new int[] {-1, 3, 10, 1, 3}, o.sizes, "levels 10, 10, 12");
        check(o.name(0).equals("u") && o.name(1).equals("v") && o.name(2).equals("w"),
            "levels 10, 10, 12: names");
        checkFloat(0.0f, o.times[0], "levels 10, 10, 12: times[0]");
        o.checkTimesUntouchedFrom(1, "levels 10, 10, 12");
        checkGrid(0, 0, 2 * 3 * 10, 1, "unequal grid of variable 0");
        checkGrid(0, 2, 2 * 3 * 12, 1, "unequal grid of variable 2");
        checkReadFails(0, 2, 2 * 3 * 10, "variable 2 into an array sized for 10 levels");
    }

    private static void tenCharacterName() {
        Opened o = rawOpen(path("tenchars.qgd"));
        checkSizes(new int[] {2, 2, 2, 1, 1}, o.sizes, "ten-character name");
        check(o.name(0).equals("ABCDEFGHI"), "ten-character name arrives as '" + o.name(0) + "'");
        checkEquals(0, o.varnames[9], "ten-character name: zero in the slot's last byte");
        o.checkUntouchedFrom(10, "ten-character name: later slots");

        // 1-byte codes: every value within one step of what was written.
        float[] ranges = new float[2];
        float[] data = markedData(8);
        AtmoraForm.qgd_read(0, 0, ranges, data);
        float[] range = expectedRange(1, 0, 8);
        checkFloat(range[0], ranges[0], "1-byte codes: minimum");
        checkFloat(range[1], ranges[1], "1-byte codes: maximum");
        float step = (range[1] - range[0]) / 254.0f;
        for (int p = 0; p < 8; p++) {
            check(Math.abs(data[p] - gridValue(0, 0, p)) <= step,
                "1-byte codes: data[" + p + "] = " + data[p]);
        }
    }

    private static void centuryOfSteps() {
        Opened o = rawOpen(path("century.qgd"));
        checkSizes(new int[] {2, 2, 1, 3, 1}, o.sizes, "century");
        LocalDateTime first = LocalDateTime.of(1950, 1, 1, 0, 0, 0);
        LocalDateTime middle = LocalDate.ofYearDay(1975, 182).atTime(12, 34, 56);
        LocalDateTime last = LocalDate.of(2049, 12, 31).atTime(LocalTime.of(23, 59, 59));
        checkFloat(0.0f, o.times[0], "century: times[0]");
        checkFloat(secondsBetween(first, middle), o.times[1], "century: times[1]");
        // Beyond the range of an int: a 32-bit sum would turn negative.
        checkFloat(secondsBetween(first, last), o.times[2], "century: times[2]");
    }

    private static void missingPath() {
        rawOpen(path("uniform.qgd"));
        Opened o = rawOpen(path("no-such-file.qgd"));
        o.checkRefused("missing path");
        o.checkTimesUntouchedFrom(0, "missing path");
        checkUniformStillOpen("after a missing path");

        Opened dirAsFile = rawOpen(path("no-such-dir/uniform.qgd"));
        dirAsFile.checkRefused("path through a missing directory");
        checkUniformStillOpen("after a missing directory");
    }

    /** A path to unequal.qgd of exactly {@code length} bytes, padded with "./". */
    private static String paddedPath(int length) {
        String tail = "unequal.qgd";
        StringBuilder b = new StringBuilder(dir).append('/');
        if ((length - b.length() - tail.length()) % 2 != 0)
            b.append('/');
        while (b.length() + tail.length() < length) b.append("./");
        b.append(tail);
        return b.toString();
    }

    private static void nameLengths() {
        rawOpen(path("uniform.qgd"));
        byte[] exact = bytes(path("unequal.qgd"));
        byte[] roomy = Arrays.copyOf(exact, 300);

        Object[][] refused = {
            {exact, -1, "name_length -1"},
            {exact, Integer.MIN_VALUE, "name_length MIN_VALUE"},
            {roomy, 200, "name_length 200"},
            {roomy, Integer.MAX_VALUE, "name_length MAX_VALUE"},
            {exact, exact.length + 1, "name_length one past the array"},
            {new byte[0], 1, "name_length 1 with an empty array"},
        };
        for (Object[] c : refused) {
            Opened o = rawOpenWithLength((byte[]) c[0], (Integer) c[1]);
            o.checkRefused((String) c[2]);
            o.checkTimesUntouchedFrom(0, (String) c[2]);
            checkUniformStillOpen((String) c[2]);
        }

        // Only the first name_length bytes form the path.
        byte[] trailing = Arrays.copyOf(exact, exact.length + 4);
        System.arraycopy(bytes(".bad"), 0, trailing, exact.length, 4);
        Opened prefix = rawOpenWithLength(trailing, exact.length);
        checkEquals(3, prefix.sizes[4], "name_length shorter than the array");

        String longest = paddedPath(199);
        checkEquals(199, bytes(longest).length, "length of the padded path");
        rawOpen(path("uniform.qgd"));
        Opened at199 = rawOpen(longest);
        checkEquals(3, at199.sizes[4], "path of 199 bytes");

        rawOpen(path("uniform.qgd"));
        Opened at200 = rawOpen(paddedPath(200));
        at200.checkRefused("path of 200 bytes");
        checkUniformStillOpen("path of 200 bytes");
    }

    private static void nullAndShortArrays() {
        byte[] unequal = bytes(path("unequal.qgd"));
        rawOpen(path("uniform.qgd"));

        Opened noName = new Opened();
        AtmoraForm.qgd_open(null, 0, noName.sizes, noName.varnames, noName.times);
        noName.checkRefused("null name");

        Opened noSizes = new Opened();
        AtmoraForm.qgd_open(unequal, unequal.length, null, noSizes.varnames, noSizes.times);
        noSizes.checkUntouchedFrom(0, "null sizes");
        noSizes.checkTimesUntouchedFrom(0, "null sizes");
        checkUniformStillOpen("null sizes");

        Opened shortSizes = new Opened(4, 300, 400);
        AtmoraForm.qgd_open(
            unequal, unequal.length, shortSizes.sizes, shortSizes.varnames, shortSizes.times);
        checkSizes(new int[] {-1, SIZE_MARK, SIZE_MARK, SIZE_MARK}, shortSizes.sizes,
            "sizes of 4 elements");
        checkUniformStillOpen("sizes of 4 elements");

        int[] sizes = new int[5];
        AtmoraForm.qgd_open(unequal, unequal.length, sizes, null, null);
        checkSizes(new int[] {-1, 3, 10, 1, 3}, sizes, "null varnames and times");

        Opened small = new Opened(5, 15, 1);
        byte[] uniform = bytes(path("uniform.qgd"));
        AtmoraForm.qgd_open(uniform, uniform.length, small.sizes, small.varnames, small.times);
        checkSizes(new int[] {3, 4, 12, 2, 2}, small.sizes, "short varnames and times");
        check(small.name(0).equals("temp"), "short varnames: slot 0");
        check(new String(small.varnames, 10, 5, StandardCharsets.ISO_8859_1).equals("NINEC"),
            "short varnames: slot 1 cut at the array's end");
        checkFloat(0.0f, small.times[0], "short times");

        AtmoraForm.qgd_read(0, 0, null, null);
        checkReadFails(0, 0, 0, "empty data array");
        float[] oneRange = {DATA_MARK};
        AtmoraForm.qgd_read(0, 0, oneRange, null);
        checkFloat(1.0f, oneRange[0], "null data: ranges[0]");
        float[] data = markedData(UNIFORM_POINTS);
        AtmoraForm.qgd_read(1, 0, null, data);
        checkFloat(gridValue(1, 0, 7), data[7], "null ranges: the grid is still read");
        AtmoraForm.qgd_read(0, 5, null, null);
        expectStdout("Error in qgdReadGrid: bad variable argument (5)");
    }

    private static void manyOpens() throws IOException {
        String notGrid = path("not-a-grid.txt");
        Files.write(Paths.get(notGrid), bytes("plain text, no grid in here\n"));
        String[] files = {
            path("uniform.qgd"), path("unequal.qgd"), notGrid, path("no-such-file.qgd")};
        int[] numVars = {2, 3, SIZE_MARK, SIZE_MARK};

        // Warm up so that the JVM's own descriptors are in place before counting.
        for (String f : files) rawOpen(f);
        int before = openDescriptors();
        check(before > 0, "/proc/self/fd can be listed");
        final int opens = 5000;
        int wrong = 0;
        for (int i = 0; i < opens; i++) {
            Opened o = rawOpen(files[i % files.length]);
            if (o.sizes[4] != numVars[i % files.length])
                wrong++;
        }
        int after = openDescriptors();
        checkEquals(0, wrong, "many opens: opens that reported the wrong file");
        check(after - before <= 8,
            "many opens: " + opens + " opens left " + (after - before) + " more descriptors open ("
                + before + " before, " + after + " after)");

        // A file that opened but is no grid file replaces the record all the same.
        rawOpen(path("uniform.qgd"));
        rawOpen(notGrid).checkRefused("not a grid file");
        checkReadFails(0, 0, UNIFORM_POINTS, "read after opening a file that is no grid file");
        expectStdout("Error in qgdReadGrid: bad timestep argument (0)");
    }

    private static void javaLayer() throws IOException {
        AtmoraForm.Header h = AtmoraForm.open(path("uniform.qgd"));
        checkEquals(3, h.rows(), "open: rows");
        checkEquals(4, h.columns(), "open: columns");
        checkEquals(12, h.levels(), "open: levels");
        check(h.uniformLevels(), "open: uniform levels");
        checkEquals(2, h.numVars(), "open: variables");
        check(h.name(0).equals("temp") && h.name(1).equals("NINECHARS"), "open: names");
        check(Arrays.equals(new float[] {0.0f, 64800.0f}, h.times()), "open: times");

        AtmoraForm.Grid g = AtmoraForm.read(1, 0);
        float[] range = expectedRange(2, 0, UNIFORM_POINTS);
        checkFloat(range[0], g.min(), "read: min");
        checkFloat(range[1], g.max(), "read: max");
        checkEquals(UNIFORM_POINTS, g.size(), "read: size");
        checkFloat(
            gridValue(1, 0, UNIFORM_POINTS - 1), g.value(UNIFORM_POINTS - 1), "read: last value");
        g.data()[0] = 12345.0f;
        checkFloat(gridValue(1, 0, 0), g.value(0), "read: the grid cannot be changed");

        boolean threw = false;
        try {
            AtmoraForm.read(0, 2);
        } catch (IOException e) {
            threw = true;
        }
        check(threw, "read of a missing variable throws IOException");
        expectStdout("Error in qgdReadGrid: bad variable argument (2)");

        threw = false;
        try {
            AtmoraForm.open(path("no-such-file.qgd"));
        } catch (IOException e) {
            threw = true;
        }
        check(threw, "open of a missing file throws IOException");

        threw = false;
        try {
            AtmoraForm.read(0, 0);
        } catch (IllegalStateException e) {
            threw = true;
        }
        check(threw, "read after a failed open throws IllegalStateException");

        AtmoraForm.Header u = AtmoraForm.open(path("unequal.qgd"));
        check(!u.uniformLevels() && u.rows() == -1 && u.levels() == 10 && u.columns() == 3,
            "open of a file with unequal levels");
        threw = false;
        try {
            AtmoraForm.read(0, 0);
        } catch (IllegalStateException e) {
            threw = true;
        }
        check(threw, "read from a file with unequal levels throws IllegalStateException");

        threw = false;
        try {
            AtmoraForm.open(paddedPath(200));
        } catch (IllegalArgumentException e) {
            threw = true;
        }
        check(threw, "open of a 200-byte path throws IllegalArgumentException");
    }

    public static void main(String[] args) throws IOException {
        if (args.length != 2) {
            System.err.println("usage: AtmoraFormTest FIXTURE_DIR EXPECTED_STDOUT");
            System.exit(2);
        }
        dir = new File(args[0]).getAbsolutePath();

        // Must come first: the record has never been opened.
        section("read before any open", AtmoraFormTest::readBeforeAnyOpen);
        section("equal levels, 9-character name, 97001/97002 steps", AtmoraFormTest::uniformFile);
        section("unequal levels", AtmoraFormTest::unequalLevels);
        section("10-character name", AtmoraFormTest::tenCharacterName);
        section("steps a century apart", AtmoraFormTest::centuryOfSteps);
        section("missing path", AtmoraFormTest::missingPath);
        section("name_length", AtmoraFormTest::nameLengths);
        section("null and short arrays", AtmoraFormTest::nullAndShortArrays);
        section("many opens", AtmoraFormTest::manyOpens);
        section("Java layer", AtmoraFormTest::javaLayer);

        StringBuilder out = new StringBuilder();
        for (String line : expectedStdout) out.append(line).append('\n');
        Files.write(Paths.get(args[1]), out.toString().getBytes(StandardCharsets.UTF_8));

        if (failures > 0) {
            System.err.println(failures + " check(s) failed");
            System.exit(1);
        }
        System.err.println("all checks passed");
    }
}
