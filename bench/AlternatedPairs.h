#pragma once
// Two cases that should cost the same, timed in alternation so that the machine's drift (another
// job starting, the clock stepping down) falls on both alike: pair k runs the reference first
// when k is even and second when k is odd. Each case times its own part in thread CPU time (the
// machines are shared) and leaves its preparation out. The figure is the median of the pairs'
// ratios; its noise is read from the spread of those ratios.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace lm_bench {

// CPU time of the calling thread, in nanoseconds.
inline double ThreadCpuNanos() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

struct AlternatedResult {
    std::vector<double> reference;  // ns of each run of the reference case
    std::vector<double> subject;    // ns of each run of the case held against it
    double ratio = 0.0;             // median of subject / reference over the pairs
    // The uncertainty of that median: the ratios' robust standard deviation (1.4826 times their
    // median absolute deviation) times 1.2533 / sqrt(pairs), the spread of a median of that many.
    double noise = 0.0;

    bool Valid() const { return !reference.empty(); }
    // The subject is no slower than the reference when its ratio exceeds 1 by no more than twice
    // the noise.
    bool NoSlower() const { return ratio <= 1.0 + 2.0 * noise; }
};

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// `reference` and `subject` each run their case once and return the nanoseconds of its timed
// part.
template <class Reference, class Subject>
AlternatedResult TimeAlternated(int pairs, Reference reference, Subject subject) {
    AlternatedResult result;
    std::vector<double> ratios;
    for (int k = 0; k < pairs; ++k) {
        double r = 0.0, s = 0.0;
        if (k % 2 == 0) {
            r = reference();
            s = subject();
        } else {
            s = subject();
            r = reference();
        }
        result.reference.push_back(r);
        result.subject.push_back(s);
        ratios.push_back(s / r);
    }
    result.ratio = Median(ratios);
    std::vector<double> deviations;
    for (double r : ratios) deviations.push_back(std::fabs(r - result.ratio));
    result.noise = 1.4826 * Median(deviations) * 1.2533 / std::sqrt(static_cast<double>(pairs));
    return result;
}

// "label  1.01x +- 0.01 (target: ...): met", then the medians per frame.
// Silence after a lead-in, as one side of a pair: the lead-in (loud, or as much silence) untimed,
// then `blocks` slices of silence timed on this thread's CPU clock. `slice` runs one slice.
template <class Slice>
double TimeSilenceAfter(const std::vector<float>& lead, const std::vector<float>& silence,
                        std::size_t frames, int blocks, Slice slice) {
    for (std::size_t at = 0; at < lead.size(); at += frames) slice(lead.data() + at);
    const double start = ThreadCpuNanos();
    for (int b = 0; b < blocks; ++b) slice(silence.data());
    return ThreadCpuNanos() - start;
}

// The pairs a benchmark state asks for (its first argument), kept in `result` and shown as the
// state's counters.
template <class Reference, class Subject>
void RunAlternated(benchmark::State& state, AlternatedResult& result, Reference reference,
                   Subject subject) {
    for (auto _ : state)
        result = TimeAlternated(static_cast<int>(state.range(0)), reference, subject);
    state.counters["ratio"] = result.ratio;
    state.counters["noise"] = result.noise;
}

inline void PrintAlternated(const char* label, const AlternatedResult& result, double frames) {
    std::printf(
        "%s  %5.3fx +- %5.3f over %zu alternated pairs (target: no slower than silence alone "
        "within the noise, at most %5.3fx): %s\n",
        label, result.ratio, result.noise, result.reference.size(), 1.0 + 2.0 * result.noise,
        result.NoSlower() ? "met" : "NOT met");
    std::printf("    medians: silence alone %.2f ns/sample, after a burst %.2f ns/sample\n",
                Median(result.reference) / frames, Median(result.subject) / frames);
}

}  // namespace lm_bench
