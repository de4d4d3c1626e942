#pragma once
// The engine's non-finite state check alone, for the benches that hold the cost of that check
// against the slice it ends: every composite that runs reads the first frame of each of its
// children's outputs (ModuleStructured::CheckChildOutputs), every selector that runs every frame
// of its own outputs (OutputsFinite). Found by walking a
// tree that has already run: a composite ran when it has published a slice length; a selector
// runs with its current model (a leaf model with the composite around it).
//
// Not counted: the check some models fold into their own loop (the fused tube screamer notes
// whether each stage's first frame was finite, a flag per stage), and the host's one flag.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchRatios.h"
#include "engine/framework/Module.h"
#include "engine/framework/ModuleSelector.h"

namespace lm_bench {

class StateChecks {
public:
    explicit StateChecks(AudioEngine::Module& root) { Gather(root, true); }

    // One slice's checks, as the slice runs them; true when everything read was finite.
    bool Run() const {
        for (AudioEngine::ModuleStructured* composite : composites_) composite->CheckChildOutputs();
        bool finite = true;
        for (AudioEngine::ModuleSelectorBase* selector : selectors_)
            finite &= AudioEngine::OutputsFinite(*selector, selector->CurrentFrames());
        return finite;
    }

    std::size_t Composites() const { return composites_.size(); }
    std::size_t Selectors() const { return selectors_.size(); }
    // Outputs read per slice (a child's first frame, a selector's every frame).
    std::size_t Outputs() const { return outputs_; }

private:
    // Whether `module` runs, given whether the composite or selector holding it does.
    bool Gather(AudioEngine::Module& module, bool holderRuns) {
        if (auto* composite = dynamic_cast<AudioEngine::ModuleStructured*>(&module)) {
            const bool runs = composite->PublishedFrames() != 0;
            if (runs) {
                composites_.push_back(composite);
                for (const auto& entry : composite->GetChildren())
                    outputs_ += entry.object->GetOutputs().Count();
            }
            // A composite of its own making (that never publishes) may still run its children.
            for (const auto& entry : composite->GetChildren()) Gather(*entry.object, runs);
            return runs;
        }
        if (auto* selector = dynamic_cast<AudioEngine::ModuleSelectorBase*>(&module)) {
            AudioEngine::Module* model = selector->GetCurrentModel();
            const bool runs = model ? Gather(*model, holderRuns) : holderRuns;
            if (runs) {
                selectors_.push_back(selector);
                outputs_ += selector->GetOutputs().Count();
            }
            return runs;
        }
        return holderRuns;
    }

    std::vector<AudioEngine::ModuleStructured*> composites_;
    std::vector<AudioEngine::ModuleSelectorBase*> selectors_;
    std::size_t outputs_ = 0;
};

// One slice's checks per iteration, the outputs as the last slice left them (in cache, as right
// after the slice that wrote them).
inline void TimeStateChecks(benchmark::State& state, const StateChecks& checks) {
    for (auto _ : state) benchmark::DoNotOptimize(checks.Run());
    state.counters["composites"] = static_cast<double>(checks.Composites());
    state.counters["selectors"] = static_cast<double>(checks.Selectors());
    state.counters["outputs"] = static_cast<double>(checks.Outputs());
}

// The check's rows of a bench's summary: BM_StateCheck/heaviest:N against the slice bench
// `slice`/heaviest:N that it ends, and against the engine's budget per slice when one is given.
inline void PrintStateChecks(const RatioReporter& reporter, const char* title, const char* slice,
                             const char* whose, double budgetPerSlice) {
    std::printf("\n%s, per slice (composites and selectors that run, outputs read):\n", title);
    for (const auto& [arg, label] : {std::pair{0, "defaults"}, std::pair{1, "heaviest setting"}}) {
        const std::string check = "BM_StateCheck/heaviest:" + std::to_string(arg);
        const double perCheck = reporter.Nanos(check);
        const double perSlice =
            reporter.Nanos(slice + std::string("/heaviest:") + std::to_string(arg));
        if (perCheck < 0) continue;
        std::printf("%-18s %3.0f + %2.0f, %3.0f outputs  %7.1f ns/slice", label,
                    reporter.Counter(check, "composites"), reporter.Counter(check, "selectors"),
                    reporter.Counter(check, "outputs"), perCheck);
        if (perSlice > 0) std::printf("  %5.2f %% of %s slice", 100.0 * perCheck / perSlice, whose);
        if (budgetPerSlice > 0)
            std::printf("  %5.3f %% of the engine's budget", 100.0 * perCheck / budgetPerSlice);
        std::printf("\n");
    }
}

}  // namespace lm_bench
