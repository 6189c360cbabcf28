// Console output as usual, keeping each benchmark's items per second (a single run, or the
// median of repeated ones) so that a program can print ratios from the same run.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace zor_bench {

class RateReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> rate;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end()) rate[run.run_name.function_name] = it->second.value;
        }
    }
};

// One line: both rates (divided by `scale`, followed by `unit`) and ours / theirs.
inline void PrintRatio(const RateReporter& r, const char* ours, const char* theirs,
                       double scale = 1, const char* unit = "/s") {
    auto a = r.rate.find(ours), b = r.rate.find(theirs);
    if (a == r.rate.end() || b == r.rate.end() || b->second <= 0) return;
    std::printf("  %-16s %10.1f %s  vs  %-18s %10.1f %s  ratio %.2f\n", ours, a->second / scale,
                unit, theirs, b->second / scale, unit, a->second / b->second);
}

} // namespace zor_bench
