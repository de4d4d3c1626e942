// The amp engine's editor panels, each printed as a share of the editor's 40 ms tick:
//   amp rebuild : a preamp model change rebuilds the amp panel from the resource archive, with
//                 the images and fonts already in their caches (another view holds them), the
//                 old panel deleted at the end of the event and the new one painted
//   meter tick  : one tick of the window timer with every meter on show moving (the lower
//                 panel's input and output meters, and the amp's output meter or the rack's four
//                 slot meters), painted
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>

#include <tinyxml.h>

#include "engine/document/Document.h"
#include "engine/document/Preferences.h"
#include "engine/editor/panels/Main.h"

namespace {

using namespace Vosk;
namespace GUI = VL2SPM::GUI;

struct Editor {
    Editor() {
        resources.AddArchive(std::string(LM_SOURCE_DIR) +
                             "/engine/editor/panels/resources/Editor.pak");
        main = std::make_unique<GUI::Main>(&resources, &document);
        main->OpenHeadless();
        input = std::make_unique<Application::Graphics::HeadlessWindow>(*main->GetWindow());
        input->Paint();
    }
    ~Editor() {
        input.reset();
        main->Shutdown();
    }
    void Event() {
        main->GetManager()->BeginUpdate();
        main->GetManager()->EndUpdate();
    }
    VL2SPM::Document::Preferences preferences{"EditorPanelsBench"};
    VL2SPM::Document::Main document{preferences};
    Application::Res::CachedProvider resources;
    std::unique_ptr<GUI::Main> main;
    std::unique_ptr<Application::Graphics::HeadlessWindow> input;
};

double Share(double seconds, benchmark::IterationCount n) {
    return seconds / double(n) / 0.040 * 100.0;
}

void BM_AmpRebuild(benchmark::State& state) {
    Editor e;
    auto& model = e.document.GetAmpModule(1).PreAmpModel;
    model.SetValue(8.0f, true);
    e.Event();
    // A second view of the same layout keeps its images and fonts in the caches.
    TiXmlDocument* layout = e.resources.Documents().Acquire("AmpStandard.xml");
    Application::Widgets::Root shadow({851, 510});
    Application::Widgets::LayoutManager warm(layout, &shadow, &e.resources.Images(),
                                             &e.resources.Fonts());
    double seconds = 0;
    float next = 9.0f;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        e.main->GetManager()->BeginUpdate();
        model.SetValue(next, true);
        e.main->GetManager()->EndUpdate();
        e.Event();
        e.input->Paint();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        next = next == 9.0f ? 8.0f : 9.0f;
    }
    e.resources.Documents().Release(layout);
    state.counters["share_of_tick_%"] = Share(seconds, state.iterations());
}
BENCHMARK(BM_AmpRebuild)->Unit(benchmark::kMicrosecond);

void BM_MeterTick(benchmark::State& state) {
    Editor e;
    const bool rack = state.range(0) != 0;
    e.main->SelectModule(1, rack ? 5 : 3);
    auto& rackDoc = e.document.GetRackModule(1);
    if (rack)
        for (int slot = 0; slot < 4; ++slot)
            rackDoc.Rack[std::size_t(slot)].SetValue(float(slot + 1), true);
    e.Event();
    e.input->Paint();
    double seconds = 0;
    int n = 0;
    for (auto _ : state) {
        // Levels that move every tick, over the meters' whole range.
        const float level = std::pow(10.0f, -2.5f + 2.5f * float(n++ % 16) / 15.0f);
        e.document.GetAmpModule(1).Meter.SetValue(level, false);
        for (auto& meter : rackDoc.RackMeter) meter.SetValue(level * 2.0f, false);
        e.document.GetInput().InputLevelMeter.SetValue(level, false);
        e.document.GetOutput().OutputLevelMeterL.SetValue(level, false);
        e.document.GetOutput().OutputLevelMeterR.SetValue(level * 0.5f, false);
        const auto start = std::chrono::steady_clock::now();
        e.input->Tick();
        e.input->Paint();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.SetLabel(rack ? "rack, four meters and in/out" : "amp, one meter and in/out");
    state.counters["share_of_tick_%"] = Share(seconds, state.iterations());
}
BENCHMARK(BM_MeterTick)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
