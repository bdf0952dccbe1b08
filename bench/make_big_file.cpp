// Writes a large 1-byte grid file for the tool's benchmark:
// make_big_file PATH STEPS (each step 4 MB: one variable of 200 x 200 points
// on 100 levels), codes stored directly so that writing it takes little time.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qgd.h"

// Fills the header record first, since qgdCreateFile takes it before any grid is written. Each
// step then refills one code buffer and writes it as variable 0 with the same per-level scales and
// offsets, and qgdCloseFile comes last. Bad arguments exit with 2, a failed library call with 1.
int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_big_file PATH STEPS\n");
        return 2;
    }
    const int steps = std::atoi(argv[2]);
    if (steps < 1 || steps > MAXTIMES) {
        std::fprintf(stderr, "make_big_file: STEPS from 1 to %d\n", MAXTIMES);
        return 2;
    }
    qgdstruct r;
    qgdInitStruct(&r);
    r.NumTimes = steps;
    r.NumVars = 1;
    r.Nr = MAXROWS;
    r.Nc = MAXCOLUMNS;
    r.Nl[0] = MAXLEVELS;
    r.LowLev[0] = 0;
    std::strcpy(r.VarName[0], "T");
    std::strcpy(r.Units[0], "K");
    // Four steps a day, six hours apart: step 5 gets day 24002 and time 60000.
    for (int t = 0; t < steps; ++t) {
        r.DateStamp[t] = 24001 + t / 4;
        r.TimeStamp[t] = (t % 4) * 60000;
    }
    r.CompressMode = 1;
    r.Projection = QGD_PROJ_LATLON;
    r.ProjArgs[0] = 80.0f;
    r.ProjArgs[1] = -50.0f;
    r.ProjArgs[2] = 0.5f;
    r.ProjArgs[3] = 0.5f;
    r.VerticalSystem = QGD_VERT_KM;
    r.VertArgs[0] = 0.0f;
    r.VertArgs[1] = 0.2f;
    if (!qgdCreateFile(argv[1], &r)) return 1;
    const std::size_t points = static_cast<std::size_t>(r.Nr) * r.Nc * r.Nl[0];
    std::vector<unsigned char> codes(points);
    std::vector<float> ga(MAXLEVELS, 0.5f), gb(MAXLEVELS);
    for (int l = 0; l < MAXLEVELS; ++l) gb[static_cast<std::size_t>(l)] = 180.0f + l;
    for (int t = 0; t < steps; ++t) {
        // The remainder by 251 keeps ordinary codes within 0 to 250, so 255 appears only where p
        // is a multiple of 97.
        for (std::size_t p = 0; p < points; ++p)
            codes[p] = static_cast<unsigned char>(p % 97 == 0 ? 255 : (p * 7 + t * 13) % 251);
        if (!qgdWriteCompressedGrid(&r, t, 0, ga.data(), gb.data(), codes.data())) return 1;
    }
    // 125 is the largest ordinary code, 250, times the step of 0.5.
    r.MinVal[0] = 180.0f;
    r.MaxVal[0] = 180.0f + MAXLEVELS + 125.0f;
    return qgdCloseFile(&r) ? 0 : 1;
}
