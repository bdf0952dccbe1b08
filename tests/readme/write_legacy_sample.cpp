// Writes the legacy file the tool page's examples convert: write_legacy_sample PATH.
// Per-level scaling (0x80808082), variables T, P and U, four steps, built
// byte by byte as the unit tests build legacy files.
#include <cstdio>

#include "file_io.h"
#include "fixtures.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_legacy_sample PATH\n");
        return 2;
    }
    atmora_test::write_file(argv[1], atmora_test::legacy_bytes(
        atmora_test::legacy_sample(0x80808082u, 4, 3, 6, 8, 2)));
    return 0;
}
