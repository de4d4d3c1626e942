// Skin panels against the window layer's 8 ms redraw budget, on the largest panel the program
// ships (the filter effect's, at the 1280 width: 26 controls, 32-frame knobs):
//   BuildPanel: reading its zip, making every control its descriptions name, attaching the
//     panel to a window (backdrop, places, each control's first frames) and the first paint;
//   FullRedraw: one redraw of the whole built panel.
// The budget counter is the 8 ms a redraw may take; the build is done once per panel shown.
#include <benchmark/benchmark.h>

#include <memory>

#include "ui/controls/DPanelView.h"
#include "ui/framework/DWindow.h"

using namespace quillfen;

namespace {

const char* kLargest = LM_BINARY_DIR "/app/resources/1280/ploxen.zip";

// Every control of the resource, made by the creator its description's type names.
DPanelView* BuildAll(const DPanelResourcePtr& resource) {
    auto* panel = new DPanelView("wah", resource);
    for (int32_t i = 0; i < resource->ControlCount(); ++i) {
        DString name, type;
        resource->ControlDescription(i)->FindString("Name", name);
        resource->ControlDescription(i)->FindString("Type", type);
        if (type == "Knob") panel->AddKnob(name, "NULL");
        if (type == "SwitchKnob") panel->AddSwitchKnob(name, "NULL");
        if (type == "Button") panel->AddButton(name, "NULL", "on", "off", true);
        if (type == "CommandButton") panel->AddCommandButton(name, "NULL", "none", false);
        if (type == "Indicator") panel->AddIndicator(name, "NULL", "On", "Off");
        if (type == "Meter") panel->AddMeter(name, "NULL");
        if (type == "Label") panel->AddLabel(name, "NULL", false, 255);
        if (type == "Spinner") panel->AddSpinner(name, "NULL", 1, 1);
    }
    return panel;
}

void BuildPanel(benchmark::State& state) {
    for (auto _ : state) {
        DWindow window("bench", {0, 0, 1100, 300});
        window.SetScale({10, 10});
        window.Open();
        window.AddView(BuildAll(LoadPanelZip(kLargest)));
        window.Paint();
        benchmark::DoNotOptimize(window.BackBuffer());
    }
    state.counters["budget_ms"] = 8;
}

void FullRedraw(benchmark::State& state) {
    DWindow window("bench", {0, 0, 1100, 300});
    window.SetScale({10, 10});
    window.Open();
    window.AddView(BuildAll(LoadPanelZip(kLargest)));
    window.Paint();
    for (auto _ : state) {
        window.RootView()->InvalidateUpward();
        window.Paint();
    }
    state.counters["budget_ms"] = 8;
}

}  // namespace

BENCHMARK(BuildPanel)->Unit(benchmark::kMillisecond);
BENCHMARK(FullRedraw)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
