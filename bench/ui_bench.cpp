// Drawing a window through the view tree, measured in the same run as its reference:
//   a full redraw of an 1100 x 700 pixel window of 200 knob views (target: <= 8 ms), and the
//   damage-only redraw of one knob (target: <= 0.5 ms); the reference is the same shapes drawn
//   straight onto a JUCE image, without views, states or damage. Times and ratios are printed at
//   the end.
#include <benchmark/benchmark.h>

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "ui/framework/DGraphicsContext.h"
#include "ui/framework/DView.h"
#include "ui/framework/DWindow.h"

using namespace quillfen;

namespace {

// Compares redraws through the view tree with the same picture drawn directly. Panel builds the
// window and paints it once; FullRedraw and OneKnob then differ only in what they invalidate
// before Paint, while DirectJuce repeats the knob's geometry in pixels. RatioReporter stores each
// run's seconds per iteration here under the benchmark's name, and main reads them after the run.
// Geometry changed in Knob or Panel has to be changed in DirectJuce as well, or the ratio no
// longer compares like with like.
std::map<std::string, double> gTimes;
constexpr int kColumns = 20;
constexpr int kRows = 10;
// Pixels per view unit: a knob frame of 5.0 x 6.5 units is the 50 x 65 pixel box of DirectJuce.
constexpr float kScale = 10.0f;

// A panel knob: rounded background with a border, an arc, a pointer and a value text.
class Knob : public DView {
public:
    Knob(const DString& name, const DRect& frame) : DView(name, frame) {
        // Draw paints neither background nor border; they are left to the base view through these
        // fields.
        paintsBackground = true;
        backgroundKind = 2;
        backgroundColor = {40, 40, 48, 255};
        borderColor = {200, 200, 200, 255};
        cornerRadius = 0.6f;
        font.Set("DejaVu Sans", 0.9f, false, false, false);
    }
    void Draw(const DRect&) override {
        DGraphicsContext& g = *Context();
        // The path and the line are given in window coordinates, hence the conversion, whereas
        // DrawText below takes a rectangle relative to the view.
        const DRect b = ToWindow(Bounds());
        const DPoint centre{b.left + b.width / 2, b.top + b.height * 0.4f};
        DClipState state = FrameState();
        state.penColor = {255, 160, 0, 255};
        state.penWidth = 0.3f;
        state.antialias = true;
        PushState(state);
        g.ResetPath();
        // The arc starts at 135 degrees and sweeps up to 270: a value of 0.5 gives 135 degrees.
        g.AddPathArc(centre, 1.6f, 135, 270 * value);
        g.DrawPath();
        // The same angle in radians, 2.35 being about 135 degrees and 4.7 about 270, so the
        // pointer ends where the arc does.
        g.DrawLine(centre, {centre.x + 1.4f * std::cos(value * 4.7f + 2.35f),
                            centre.y + 1.4f * std::sin(value * 4.7f + 2.35f)});
        g.ResetPath();
        state.fillColor = {230, 230, 230, 255};
        // The pen state is popped before the text state is pushed, so every push is matched by the
        // time Draw returns.
        PopState();
        PushState(state);
        DrawText("Gain", {0, Bounds().height - 1.6f, Bounds().width, 1.2f}, false, 0);
        PopState();
    }
    float value = 0.5f;
};

struct Panel {
    DWindow window{"bench", {0, 0, 1100, 700}};
    Knob* knobs[kColumns * kRows];
    Panel() {
        window.SetScale({kScale, kScale});
        int i = 0;
        for (int r = 0; r < kRows; ++r) {
            for (int c = 0; c < kColumns; ++c, ++i) {
                knobs[i] = new Knob(DString("knob") + DString(std::to_string(i).c_str()),
                                    {0.5f + c * 5.45f, 0.5f + r * 6.9f, 5.0f, 6.5f});
                // Spreads the values over 0 to 16/17 so that arcs differ in length: knob 20 gets
                // 3/17, about 0.18.
                knobs[i]->value = float(i % 17) / 17.0f;
                window.AddView(knobs[i]);
            }
        }
        window.Open();
        // The first paint happens here, outside the timed loops.
        window.Paint();
    }
};

void FullRedraw(benchmark::State& state) {
    Panel panel;
    for (auto _ : state) {
        // Marks the whole tree as damaged, so that Paint has every knob to redraw.
        panel.window.RootView()->Invalidate();
        panel.window.Paint();
    }
}

void OneKnob(benchmark::State& state) {
    Panel panel;
    int n = 0;
    for (auto _ : state) {
        // 37 and 200 share no factor, so the walk 0, 37, 74, 111, 148, 185, 22 and so on reaches
        // all 200 knobs before it repeats, and the result does not hang on one position.
        Knob* knob = panel.knobs[(n++ * 37) % (kColumns * kRows)];
        knob->value = float(n % 100) / 100.0f;
        knob->Invalidate();
        panel.window.Paint();
    }
}

// The same shapes and texts straight onto an image: the floor that drawing costs.
void DirectJuce(benchmark::State& state) {
    juce::Image image(juce::Image::ARGB, 1100, 700, true, juce::SoftwareImageType());
    // Made once outside the loop, so creating the font is not part of the reference time.
    juce::Font font(juce::Font("DejaVu Sans", 10.0f, juce::Font::plain).withPointHeight(9.0f));
    for (auto _ : state) {
        juce::Graphics g(image);
        for (int r = 0; r < kRows; ++r) {
            for (int c = 0; c < kColumns; ++c) {
                const juce::Rectangle<float> box(5.0f + c * 54.5f, 5.0f + r * 69.0f, 50.0f, 65.0f);
                g.setColour(juce::Colour(40, 40, 48));
                g.fillRoundedRectangle(box, 6.0f);
                g.setColour(juce::Colour(200, 200, 200));
                g.drawRoundedRectangle(box, 6.0f, 2.0f);
                juce::Path arc;
                // JUCE measures arc angles clockwise from twelve o'clock, so 3.9 radians starts at
                // the lower left. The fixed sweep of 2.4, about 137 degrees, is close to a Knob at
                // value 0.5.
                arc.addCentredArc(box.getCentreX(), box.getY() + 26.0f, 16.0f, 16.0f, 0.0f, 3.9f,
                                  3.9f + 2.4f, true);
                g.setColour(juce::Colour(255, 160, 0));
                g.strokePath(arc, juce::PathStrokeType(3.0f));
                g.drawLine(box.getCentreX(), box.getY() + 26.0f, box.getCentreX() + 10.0f,
                           box.getY() + 36.0f, 3.0f);
                g.setColour(juce::Colour(230, 230, 230));
                g.setFont(font);
                // Trimming 49 of 65 pixels leaves the bottom 16, matching the 1.6 units in
                // Knob::Draw.
                g.drawText("Gain", box.withTrimmedTop(49.0f).withHeight(12.0f),
                           juce::Justification::centred, true);
            }
        }
    }
}

BENCHMARK(FullRedraw)->Unit(benchmark::kMillisecond);
BENCHMARK(OneKnob)->Unit(benchmark::kMicrosecond);
BENCHMARK(DirectJuce)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // The accumulated time covers all iterations in seconds, so it is divided by their number; the
    // display units set above do not affect it. The base call is still needed to print the usual
    // table.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            gTimes[run.benchmark_name()] = run.real_accumulated_time / double(run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // All three must have run, for instance not left out by a filter: indexing the map with a
    // missing name would insert zero and spoil the division. A stored 0.004 s prints as 4.00 ms.
    if (gTimes.count("FullRedraw") && gTimes.count("OneKnob") && gTimes.count("DirectJuce")) {
        std::printf(
            "\nfull redraw of 200 views, 1100 x 700: %.2f ms (target <= 8 ms), %.2f x drawing "
            "straight onto an image\n",
            gTimes["FullRedraw"] * 1e3, gTimes["FullRedraw"] / gTimes["DirectJuce"]);
        std::printf("damage-only redraw of one knob: %.3f ms (target <= 0.5 ms)\n",
                    gTimes["OneKnob"] * 1e3);
    }
    return 0;
}
