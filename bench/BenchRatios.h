#pragma once
// The benchmarks compare each subject with a reference run in the same process (the machines are
// shared and noisy, so absolute times mean little). This reporter keeps every benchmark's time
// per iteration under its plain name so the ratios can be printed at the end; with
// --benchmark_repetitions the median stands for the benchmark.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace lm_bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    enum class Clock { kReal, kCpu };
    explicit RatioReporter(Clock clock = Clock::kReal) : clock_(clock) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration || median)
                times[run.run_name.str()] =
                    clock_ == Clock::kCpu ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> times;

private:
    Clock clock_;
};

}  // namespace lm_bench
