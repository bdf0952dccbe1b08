package orvex.data.atmora;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/**
 * Grid files of libatmora, seen from Java.
 *
 * <p>The library keeps one open file for the whole process, so everything here is static: the
 * two native methods act on that single file, and an instance would only suggest a second one.
 *
 * <p>Two levels of access:
 *
 * <ul>
 *   <li>The native methods {@link #qgd_open} and {@link #qgd_read}: the caller allocates every
 *       array and the library fills them in place. Failures show only in the arrays.
 *   <li>{@link #open(String)} and {@link #read(int, int)}: immutable results and exceptions.
 * </ul>
 *
 * <p>Threads: the natives must never run concurrently. {@code open} and {@code read} serialise
 * themselves on {@code AtmoraForm.class}; callers of the natives hold that lock as well.
 */
public final class AtmoraForm {
    static { System.loadLibrary("atmora"); }

    /** Limits of a grid file; arrays of these sizes cover every file. */
    public static final int MAXVARS = 30;

    public static final int MAXTIMES = 400;
    public static final int MAXROWS = 200;
    public static final int MAXCOLUMNS = 200;
    public static final int MAXLEVELS = 100;

    /** Longest path that {@code qgd_open} accepts, in bytes. */
    public static final int MAX_PATH_BYTES = 199;

    /** Bytes of {@code varnames} per variable. */
    public static final int NAME_SLOT = 10;

    private AtmoraForm() {}

    /**
     * Opens a file into the library's one record, closing the file opened before once the new
     * one has opened.
     *
     * <p>{@code sizes} (at least 5 elements) receives rows, columns, levels, step count and
     * variable count. {@code sizes[0]} is -1 when the file could not be opened (then nothing
     * else is written, and the file opened before stays readable) or when its variables differ
     * in level count (then {@code sizes[2]} holds the levels of variable 0). A
     * {@code name_length} outside 0..199 or beyond {@code name.length} is refused the same way
     * as an unopenable path. {@code varnames} receives each name, cut to 9 bytes and
     * zero-terminated, in slots of 10 bytes; {@code times} the seconds from step 0 to each step.
     * Copies stop at the end of the arrays; a null array is taken as an empty one.
     */
    public static native void qgd_open(
        byte[] name, int name_length, int[] sizes, byte[] varnames, float[] times);

    /**
     * Reads grid ({@code time}, {@code var}) of the open file into {@code data}, level planes of
     * rows x columns values, level 0 first. {@code ranges} receives the variable's minimum and
     * maximum, or 1.0 and -1.0 when the grid could not be read; {@code data} is then left alone.
     * A {@code data} array too short for the grid is refused.
     */
    public static native void qgd_read(int time, int var, float[] ranges, float[] data);

    /** The description of a file opened by {@link #open(String)}. */
    public static final class Header {
        private final String path;
        private final int rows;
        private final int columns;
        private final int levels;
        private final boolean uniformLevels;
        private final String[] names;
        private final float[] times;

        Header(String path, int[] sizes, byte[] varnames, float[] times) {
            this.path = path;
            this.rows = sizes[0];
            this.columns = sizes[1];
            this.levels = sizes[2];
            this.uniformLevels = sizes[0] != -1;
            int numVars = Math.max(0, Math.min(sizes[4], MAXVARS));
            this.names = new String[numVars];
            for (int j = 0; j < numVars; j++) {
                int start = j * NAME_SLOT;
                int end = start;
                while (end < start + NAME_SLOT && varnames[end] != 0) end++;
                names[j] = new String(varnames, start, end - start, StandardCharsets.ISO_8859_1);
            }
            int numTimes = Math.max(0, Math.min(sizes[3], MAXTIMES));
            this.times = Arrays.copyOf(times, numTimes);
        }

        public String path() { return path; }

        /** Rows of every grid, or -1 when the variables differ in level count. */
        public int rows() { return rows; }

        public int columns() { return columns; }

        /** Levels of variable 0; those of every variable when {@link #uniformLevels()}. */
        public int levels() { return levels; }

        /** Whether every variable has {@link #levels()} levels; grids can be read only then. */
        public boolean uniformLevels() { return uniformLevels; }

        public int numTimes() { return times.length; }

        public int numVars() { return names.length; }

        /** Name of variable {@code var}, at most 9 characters. */
        public String name(int var) { return names[var]; }

        /** Seconds from step 0 to each step. */
        public float[] times() { return times.clone(); }

        /** Values in one grid. */
        public int gridPoints() { return rows * columns * levels; }
    }

    /** One grid and its variable's value range. */
    public static final class Grid {
        private final int time;
        private final int var;
        private final float min;
        private final float max;
        private final float[] data;

        Grid(int time, int var, float min, float max, float[] data) {
            this.time = time;
            this.var = var;
            this.min = min;
            this.max = max;
            this.data = data;
        }

        public int time() { return time; }

        public int var() { return var; }

        /** Smallest value of the variable over the whole file; above {@link #max()} if none. */
        public float min() { return min; }

        public float max() { return max; }

        /** The values: level planes of rows x columns, level 0 first. */
        public float[] data() { return data.clone(); }

        public float value(int index) { return data[index]; }

        public int size() { return data.length; }
    }

    // What open() last opened; null before, and after a failed open, because a path that
    // opened but held no readable header has replaced the library's record all the same.
    private static Header current;

    /**
     * Opens {@code path} (encoded as UTF-8) as the process's one open file.
     *
     * @throws IllegalArgumentException if the path is longer than 199 bytes or holds a zero
     * @throws IOException if the file cannot be opened or its header not read; grids of the
     *     previous file can then no longer be read through {@link #read(int, int)}
     */
    public static synchronized Header open(String path) throws IOException {
        byte[] name = path.getBytes(StandardCharsets.UTF_8);
        if (name.length > MAX_PATH_BYTES) {
            throw new IllegalArgumentException(
                "path longer than " + MAX_PATH_BYTES + " bytes: " + path);
        }
        for (byte b : name) {
            if (b == 0)
                throw new IllegalArgumentException("path holds a zero byte: " + path);
        }
        // The counts keep this mark when the open fails; sizes[0] alone cannot tell a
        // failure from a file whose level counts differ.
        int[] sizes = {
            -1, Integer.MIN_VALUE, Integer.MIN_VALUE, Integer.MIN_VALUE, Integer.MIN_VALUE};
        byte[] varnames = new byte[MAXVARS * NAME_SLOT];
        float[] times = new float[MAXTIMES];
        current = null;
        qgd_open(name, name.length, sizes, varnames, times);
        if (sizes[4] == Integer.MIN_VALUE)
            throw new IOException("cannot open " + path);
        current = new Header(path, sizes, varnames, times);
        return current;
    }

    /**
     * Reads grid ({@code time}, {@code var}) of the file last opened by {@link #open(String)}.
     *
     * @throws IllegalStateException if no file is open or its grids differ in size
     * @throws IOException if the library cannot read the grid (its message is on standard
     *     output)
     */
    public static synchronized Grid read(int time, int var) throws IOException {
        if (current == null)
            throw new IllegalStateException("no file is open");
        if (!current.uniformLevels()) {
            throw new IllegalStateException(
                "the variables of " + current.path() + " differ in level count");
        }
        float[] ranges = new float[2];
        float[] data = new float[current.gridPoints()];
        qgd_read(time, var, ranges, data);
        // The library writes no file with this range: a variable without values keeps a
        // minimum of 1.0e30 or more above its maximum.
        if (ranges[0] == 1.0f && ranges[1] == -1.0f) {
            throw new IOException(
                "cannot read grid (time " + time + ", variable " + var + ") of " + current.path());
        }
        return new Grid(time, var, ranges[0], ranges[1], data);
    }
}
