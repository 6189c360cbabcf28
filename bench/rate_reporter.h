// Console output as usual, keeping each benchmark's items per second (a single run, or the
// median of repeated ones) and the best of its runs, so that a program can print ratios from
// the same run. On a shared machine the best of interleaved repetitions
// (--benchmark_repetitions=15 --benchmark_enable_random_interleaving=true) is the steadier
// figure: interference only ever slows a run down.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace zor_bench {

class RateReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> rate, best;
    std::map<std::string, int> runs;
    void ReportRuns(const std::vector<Run>& list) override {
        ConsoleReporter::ReportRuns(list);
        for (const Run& run : list) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            auto it = run.counters.find("items_per_second");
            if (it == run.counters.end()) continue;
            const std::string& name = run.run_name.function_name;
            rate[name] = it->second.value;
            if (run.run_type == Run::RT_Iteration) {
                best[name] = std::max(best[name], it->second.value);
                ++runs[name];
            }
        }
    }
};

// One line: both rates (divided by `scale`, followed by `unit`) and ours / theirs.
inline void PrintRatio(const RateReporter& r, const char* ours, const char* theirs,
                       double scale = 1, const char* unit = "/s") {
    auto a = r.rate.find(ours), b = r.rate.find(theirs);
    if (a == r.rate.end() || b == r.rate.end() || b->second <= 0) return;
    std::printf("  %-16s %10.1f %s  vs  %-18s %10.1f %s  ratio %.2f", ours, a->second / scale, unit,
                theirs, b->second / scale, unit, a->second / b->second);
    auto n = r.runs.find(ours);
    if (n != r.runs.end() && n->second > 1 && r.best.at(theirs) > 0)
        std::printf("  (best of %d runs: %.2f)", n->second, r.best.at(ours) / r.best.at(theirs));
    std::printf("\n");
}

} // namespace zor_bench
