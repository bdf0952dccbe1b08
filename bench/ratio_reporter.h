// Console reporter that remembers each benchmark's real time, so a bench can
// print its result as a ratio to a baseline measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace atmora_bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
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
    std::map<std::string, double> ns;
};

}  // namespace atmora_bench
