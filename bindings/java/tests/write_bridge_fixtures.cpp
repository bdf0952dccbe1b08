// Writes the grid files that the Java test opens: write_bridge_fixtures DIR.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "bridge_fixtures.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    if (mkdir(argv[1], 0777) != 0 && errno != EEXIST) {
        std::perror(argv[1]);
        return 1;
    }
    if (!bridge_fixtures::write_all(argv[1])) {
        std::fprintf(stderr, "could not write the fixtures into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
