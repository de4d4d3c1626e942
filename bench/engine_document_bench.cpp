// The amp engine document:
//   whole preset save and load : printed as presets and host states are (no reference; the time
//                                per preset is printed, with load against save as a ratio)
//   status refresh per block   : the audio thread's read-back of meters and tuner values with the
//                                editor's adapters listening, against the same refresh with no
//                                listener (the cost the editor binding adds per block)
// The ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/document/Document.h"
#include "engine/document/UnitView.h"

#include "bench/BenchRatios.h"

namespace {

using namespace Vosk::Application::DocView;
using namespace Vosk::VL2SPM::Document;

Preferences& BenchPreferences() {
    static Preferences preferences("DocumentBench");
    return preferences;
}

// A preset with both stomp sections holding slot documents and every section off its defaults.
std::unique_ptr<Main> BusyDocument() {
    auto document = std::make_unique<Main>(BenchPreferences());
    for (int slot = 0; slot < kStompSlots; ++slot) {
        document->stompA.Stomp[slot].SetValue(slot % 2 ? kStompWah : kStompOverdrive, true);
        document->stompB.Stomp[slot].SetValue(static_cast<float>(slot + 3), true);
    }
    document->ampA.PreAmpModel.SetValue(8.0f, true);
    document->ampB.PreAmpModel.SetValue(12.0f, true);
    document->cabB.OutputPan.SetValue(0.3f, true);
    document->input.GateThreshold.SetValue(0.01f, true);
    return document;
}

void BM_SaveWholePreset(benchmark::State& state) {
    auto document = BusyDocument();
    for (auto _ : state) {
        std::ostringstream out;
        document->Save(out);
        benchmark::DoNotOptimize(out.str().size());
    }
}
BENCHMARK(BM_SaveWholePreset);

void BM_LoadWholePreset(benchmark::State& state) {
    auto source = BusyDocument();
    std::ostringstream out;
    source->Save(out);
    const std::string text = out.str();
    auto document = std::make_unique<Main>(BenchPreferences());
    for (auto _ : state) {
        std::istringstream in(text);
        document->Load(in);
    }
}
BENCHMARK(BM_LoadWholePreset);

class Facade : public MAFInterface {
public:
    void SetParameter(const std::string&, const std::string&) override {}
    void SetParameterRaw(const std::string&, float) override {}
    float GetParameter(const std::string& name) override {
        auto it = values.find(name);
        return it == values.end() ? 0.0f : it->second + level;
    }
    float FindParameterValue(const std::string&, const std::string&) override { return 0.0f; }
    std::map<std::string, float, std::less<>> values;
    float level = 0.0f;
};

// The editor's widget adapters keep the value for the editor's timer.
class EditorPickUp : public Adapter {
public:
    explicit EditorPickUp(Parameter& parameter) : Adapter(parameter) {
        Track(parameter.Changed(), [this](Parameter* p) { shown = p->GetValue(); });
    }
    float shown = 0.0f;
};

void StatusRefresh(benchmark::State& state, bool withEditor) {
    Main document(BenchPreferences());
    Facade facade;
    UnitMAF unit(&facade, "Engine");
    UnitView editor;
    Parameter* statuses[] = {&document.ampA.Meter,
                             &document.ampB.Meter,
                             &document.input.GateStatus,
                             &document.input.InputLevelMeter,
                             &document.output.OutputLevelMeterL,
                             &document.output.OutputLevelMeterR,
                             &document.tuner.Note,
                             &document.tuner.Cents,
                             &document.tuner.Deviation,
                             &document.rackA.RackMeter[0],
                             &document.rackB.RackMeter[0]};
    int index = 0;
    for (Parameter* parameter : statuses) {
        const std::string name = "Status" + std::to_string(index++) + "_Engine";
        facade.values[name] = 0.1f * static_cast<float>(index);
        unit.AddParamStatus(name, *parameter);
        if (withEditor) {
            editor.AddAdapter(new EditorPickUp(*parameter));
            editor.AddAdapter(new EditorPickUp(*parameter));
        }
    }
    for (auto _ : state) {
        facade.level = facade.level > 100.0f ? 0.0f : facade.level + 0.125f;  // meters move
        if (document.GetMutex()->TryLock()) {
            unit.Update();
            document.GetMutex()->Unlock();
        }
    }
}

void BM_StatusRefreshWithEditor(benchmark::State& state) { StatusRefresh(state, true); }
BENCHMARK(BM_StatusRefreshWithEditor);
void BM_StatusRefreshWithoutEditor(benchmark::State& state) { StatusRefresh(state, false); }
BENCHMARK(BM_StatusRefreshWithoutEditor);

}  // namespace

int main(int argc, char** argv) {
    // The preferences live in a registry of the run's own, never the user's.
    const auto config = std::filesystem::temp_directory_path() / "engine-document-bench";
    std::filesystem::create_directories(config);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    benchmark::Initialize(&argc, argv);
    lm_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* name, const char* subject, const char* reference) {
        const auto s = reporter.times.find(subject);
        const auto r = reporter.times.find(reference);
        if (s == reporter.times.end() || r == reporter.times.end() || r->second <= 0) return;
        std::printf("%-52s %6.2fx its reference\n", name, s->second / r->second);
    };
    std::printf("\nRatios against the references run in the same process:\n");
    ratio("status refresh, editor adapters against none", "BM_StatusRefreshWithEditor",
          "BM_StatusRefreshWithoutEditor");
    ratio("whole preset load against save", "BM_LoadWholePreset", "BM_SaveWholePreset");
    benchmark::Shutdown();
    return 0;
}
