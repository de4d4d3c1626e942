#pragma once
// The benchmarks compare each subject with a reference run in the same process (the machines are
// shared and noisy, so absolute times mean little). This reporter keeps every benchmark's time
// per iteration, in nanoseconds whatever unit it prints in, under its plain name (the function
// and its arguments, as "BM_Gain/64") so the ratios can be printed at the end; with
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
            if (run.run_type != Run::RT_Iteration && !median) continue;
            const double inUnit =
                clock_ == Clock::kCpu ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
            const std::string& args = run.run_name.args;
            const std::string name = run.run_name.function_name + (args.empty() ? "" : "/" + args);
            times[name] = inUnit * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            for (const auto& [counter, value] : run.counters) counters[name][counter] = value.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The time of a benchmark by its plain name, or -1 when it did not run (filtered out).
    double Nanos(const std::string& name) const {
        const auto it = times.find(name);
        return it == times.end() ? -1.0 : it->second;
    }

    // A user counter of a benchmark by its plain name, or -1 when it has none.
    double Counter(const std::string& name, const std::string& counter) const {
        const auto it = counters.find(name);
        if (it == counters.end()) return -1.0;
        const auto found = it->second.find(counter);
        return found == it->second.end() ? -1.0 : found->second;
    }

    std::map<std::string, double> times;
    std::map<std::string, std::map<std::string, double>> counters;

private:
    Clock clock_;
};

}  // namespace lm_bench
