// atmora: look into, check, print, compare, convert and make gridded data files.
#include <cstdio>
#include <new>

#include "cli.h"

int main(int argc, char **argv) {
    using namespace atmora_cli;
    // Memory can run out before a command runs too (its options, the parser):
    // said as such, never an abort.
    try {
        return run_command_line(argc, argv,
                                {info_command(), verify_command(), dump_command(), stats_command(),
                                 diff_command(), convert_command(), cat_command(),
                                 merge_command(), split_command(), edit_command(),
                                 series_command(), repair_command(),
                                 demo_command()});
    } catch (const std::bad_alloc &) {
        std::fputs("atmora: out of memory\n", stderr);
        return kFailed;
    }
}
