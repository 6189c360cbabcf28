// The benchmarks' shared reporter and ratio lines. The reporter keeps each benchmark's items
// per second (a single run, or the median of repeated ones) and the best of its runs, so that
// a program can print ratios from the same run; with repetitions the console shows only the
// aggregates. On a shared machine the best of interleaved repetitions
// (--benchmark_repetitions=15 --benchmark_enable_random_interleaving=true) is the steadier
// figure: interference only ever slows a run down.
//
// Each ratio line is also appended, tab-separated (program, work, peer, median ratio, best
// ratio, goal), to the file named by ZOR_BENCH_SUMMARY when it is set: scripts/bench.sh
// prints those rows as one table at the end.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace zor_bench {

class RateReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> rate, best;
    std::map<std::string, int> runs;
    void ReportRuns(const std::vector<Run>& list) override {
        std::vector<Run> shown;
        const bool aggregated = std::any_of(
            list.begin(), list.end(), [](const Run& r) { return r.run_type == Run::RT_Aggregate; });
        for (const Run& run : list) {
            if (!aggregated || run.run_type == Run::RT_Aggregate) shown.push_back(run);
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            auto it = run.counters.find("items_per_second");
            if (it == run.counters.end()) continue;
            const std::string& name = NameOf(run);
            rate[name] = it->second.value;
            if (run.run_type == Run::RT_Iteration) {
                best[name] = std::max(best[name], it->second.value);
                ++runs[name];
            }
        }
        ConsoleReporter::ReportRuns(shown);
    }
    // The function name, with the arguments when the benchmark has any ("Name/3").
    static std::string NameOf(const Run& run) {
        return run.run_name.function_name +
               (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
    }
};

// One line: both rates (divided by `scale`, followed by `unit`) and ours / theirs, with the
// goal ("3 (2)": the goal and, in brackets, the floor) and a note when the two sides do not
// do quite the same work. Returns the median ratio (0 when a side is missing).
inline double PrintRatio(const RateReporter& r, const std::string& ours, const std::string& theirs,
                         double scale = 1, const char* unit = "/s", const char* goal = "",
                         const char* note = "") {
    auto a = r.rate.find(ours), b = r.rate.find(theirs);
    if (a == r.rate.end() || b == r.rate.end() || b->second <= 0) return 0;
    const double median = a->second / b->second;
    std::printf("  %-16s %10.1f %s  vs  %-18s %10.1f %s  ratio %.2f", ours.c_str(),
                a->second / scale, unit, theirs.c_str(), b->second / scale, unit, median);
    double bestRatio = 0;
    auto n = r.runs.find(ours);
    if (n != r.runs.end() && n->second > 1 && r.best.at(theirs) > 0) {
        bestRatio = r.best.at(ours) / r.best.at(theirs);
        std::printf("  (best of %d runs: %.2f)", n->second, bestRatio);
    }
    if (*goal && std::strcmp(goal, "-") != 0) std::printf("  goal %s", goal);
    if (*note) std::printf("  [%s]", note);
    std::printf("\n");
    if (const char* summary = std::getenv("ZOR_BENCH_SUMMARY")) {
        if (FILE* f = std::fopen(summary, "a")) {
            char bestText[32] = "-";
            if (bestRatio > 0) std::snprintf(bestText, sizeof bestText, "%.2f", bestRatio);
            std::fprintf(f, "%s\t%s\t%s\t%.2f\t%s\t%s%s%s\n", program_invocation_short_name,
                         ours.c_str(), theirs.c_str(), median, bestText, *goal ? goal : "-",
                         *note ? "  " : "", note);
            std::fclose(f);
        }
    }
    return median;
}

} // namespace zor_bench
