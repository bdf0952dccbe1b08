// Console reporter that remembers each benchmark's real time (in the unit the
// benchmark reports, milliseconds for the file and codec benches), so a bench can
// print its result as a ratio to a baseline measured in the same run, and the
// table of those ratios against their targets.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace atmora_bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // A reporter handed to the library keeps the options it was made with,
    // so colour is asked for here only when the lines go to a terminal.
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) ns[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // The median of repeated runs where there is one, else the single run.
    double time_of(const std::string &name) const {
        auto it = ns.find(name + "_median");
        if (it == ns.end()) it = ns.find(name);
        return it == ns.end() ? 0.0 : it->second;
    }
    // How many times faster `ours` ran than `baseline` (0 when either is missing).
    double speed_ratio(const std::string &baseline, const std::string &ours) const {
        const double b = time_of(baseline), o = time_of(ours);
        return b > 0 && o > 0 ? b / o : 0.0;
    }
    std::map<std::string, double> ns;
};

// One row of the closing table: a measured ratio and the bound it should reach.
struct Goal {
    std::string operation;
    double ratio;  // 0 when the benchmarks behind it did not run
    double target;
    bool at_least;  // true: ratio >= target is met; false: ratio <= target is
};

inline void print_goals(const char *ratio_meaning, const std::vector<Goal> &goals) {
    std::printf("\n%s\n", ratio_meaning);
    std::printf("%-44s %9s %9s  %s\n", "operation", "measured", "target", "verdict");
    for (const Goal &g : goals) {
        if (g.ratio <= 0) continue;
        const bool met = g.at_least ? g.ratio >= g.target : g.ratio <= g.target;
        char target[32];
        std::snprintf(target, sizeof target, "%s %.1fx", g.at_least ? ">=" : "<=", g.target);
        std::printf("%-44s %8.2fx %9s  %s\n", g.operation.c_str(), g.ratio, target,
                    met ? "met" : "not met");
    }
    std::fflush(stdout);
}

}  // namespace atmora_bench
