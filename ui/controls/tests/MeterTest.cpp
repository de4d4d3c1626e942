// Meters: rise and fall per view-timer tick, decibel marks, redraws only when the frame changes;
// the sweep meter's bar; and the hit mask every control shares.

#include <chrono>
#include <cmath>

#include "ui/controls/DMeter.h"
#include "ui/controls/tests/ControlsTestSupport.h"
#include "ui/framework/DGraphicsContext.h"

using namespace quillfen;
using namespace quillfen::testing;

namespace {

const std::vector<float> kSongMarks = {-48, -24, -12, -6, -3, 0};

struct MeterDesk : Desk {
    FloatSpy level{"meterLeft", 0.0f, 4.0f, 0.0f, "level"};
    DPanelView* panel;
    // The window's clock: steady microseconds, from its opening on.
    int64_t clock = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    MeterDesk() {
        lb.AddChild(&level);
        panel = new DPanelView("rifflayerpanel", LoadPanelZip(SkinFolder(1024) + "riff_layer.zip"));
        panel->AddMeter("LeftMeter", ".app.lb.meterLeft");
        panel->AddScaledMeter("RightMeter", ".app.lb.meterLeft", kSongMarks, 0.3f, 0.05f);
        window.AddView(panel);
        panel->BindControls();
    }
    DMeter& Linear() { return static_cast<DMeter&>(*panel->Control("LeftMeter")); }
    DMeter& Marked() { return static_cast<DMeter&>(*panel->Control("RightMeter")); }
    void Tick() {
        clock += DWindow::kTimerMicroseconds;
        window.RunTimers(clock);
    }
};

}  // namespace

TEST(Meters, RiseAndFallSequences) {
    MeterDesk d;
    d.level.SetValue(0.9f);
    std::vector<float> linear, marked;
    for (int i = 0; i < 7; ++i) {
        d.Tick();
        linear.push_back(d.Linear().DisplayedLevel());
        marked.push_back(d.Marked().DisplayedLevel());
    }
    const float wantLinear[] = {0.9f, 0.7f, 0.5f, 0.3f, 0.1f, 0.0f, 0.0f};
    const float wantMarked[] = {0.3f, 0.55f, 0.8f, 0.9f, 0.85f, 0.8f, 0.75f};
    for (int i = 0; i < 7; ++i) {
        EXPECT_NEAR(linear[size_t(i)], wantLinear[i], 1e-5) << i;
        EXPECT_NEAR(marked[size_t(i)], wantMarked[i], 1e-5) << i;
    }
    // Two levels between ticks: the higher counts.
    d.level.SetValue(0.5f);
    d.level.SetValue(0.8f);
    d.level.SetValue(0.6f);
    d.Tick();
    EXPECT_NEAR(d.Linear().DisplayedLevel(), 0.8f, 1e-5);
}

TEST(Meters, FramesFollowTheLevelAndAnUnchangedTickDamagesNothing) {
    MeterDesk d;
    DMeter& meter = d.Linear();
    d.level.SetValue(3.0f);  // above 1: the last frame
    d.Tick();
    EXPECT_EQ(meter.Frame(), 23);
    d.window.Paint();
    const DPoint at = meter.ToWindow(DPoint{0, 0});
    EXPECT_EQ(PixelOf(d.window.BackBuffer(), int(at.x * 10 + 0.5f), int(at.y * 10 + 0.5f)).red, 23);
    for (int i = 0; i < 30; ++i) d.Tick();  // both meters fall back to 0
    EXPECT_EQ(meter.Frame(), 0);
    EXPECT_EQ(d.Marked().Frame(), 0);
    d.window.Paint();
    d.Tick();  // nothing moves: no damage, no redraw
    EXPECT_EQ(d.window.Damage().width, 0);
}

TEST(Meters, DecibelMarksInterpolateInAmplitude) {
    MeterDesk d;
    DMeter& meter = d.Marked();
    EXPECT_FLOAT_EQ(meter.MarkPosition(1.0f), 1.0f);
    EXPECT_FLOAT_EQ(meter.MarkPosition(2.0f), 1.0f);
    EXPECT_FLOAT_EQ(meter.MarkPosition(std::pow(10.0f, -2.5f)), 0.0f);
    EXPECT_NEAR(meter.MarkPosition(std::pow(10.0f, -0.9f)), 0.2668f, 1e-3);
    EXPECT_NEAR(meter.MarkPosition(std::pow(10.0f, -0.6f)), 0.4f, 1e-4);  // on the -12 dB mark
}

TEST(Meters, SweepMeterBarGrowsFromTheCentre) {
    Desk d;
    auto resource = LoadPanelZip(SkinFolder(1024) + "galevane.zip");
    auto* panel = new DPanelView("mod", resource);
    DPanelControlCreator<DSweepMeter> creator;
    panel->AddCustom("sweep_o_meter", "", creator);
    DNode modulator{"Modulator"};
    d.lb.AddChild(&modulator);
    FloatSpy sweep{"sweepmeter", 0.0f, 1.0f, 0.0f, ""};
    modulator.AddChild(&sweep);
    d.window.AddView(panel);
    auto& meter = static_cast<DSweepMeter&>(*panel->Control("sweep_o_meter"));
    meter.Watch(&sweep);
    auto values = DMessage::Make(kValueMessage);
    const DString path = sweep.Path();
    values->AddFloat(path + ".range", 1.0f);
    values->AddFloat(path + ".leftValue", 1.0f);
    values->AddFloat(path + ".rightValue", 0.0f);
    meter.Notify(values);
    const DRect b = meter.Bounds();
    const float m = b.height * 0.2f;
    const DRect bar = meter.Bar();
    EXPECT_NEAR(bar.left, m, 1e-5);
    EXPECT_NEAR(bar.width, (b.width - 2 * m) / 2, 1e-5);  // the left half of the inset area
    EXPECT_NEAR(bar.top, m, 1e-5);
}

TEST(Meters, MaskHitTestingAndLitBounds) {
    Desk d;
    // A 30 x 20 pixel mask: columns 10..19 and rows 5..14 lit (blue 255), one pixel with blue 1,
    // one red pixel without blue, and the corner pixel (0, 0) lit.
    std::vector<DColor> pixels(30 * 20, DColor{0, 0, 0, 255});
    for (int y = 5; y < 15; ++y)
        for (int x = 10; x < 20; ++x) pixels[size_t(y * 30 + x)] = {255, 255, 255, 255};
    pixels[size_t(2 * 30 + 25)] = {0, 0, 1, 255};
    pixels[size_t(3 * 30 + 25)] = {255, 255, 0, 255};
    pixels[0] = {255, 255, 255, 255};
    const auto bytes = MakeBmp(30, 20, pixels);
    DBitmap mask;
    ASSERT_TRUE(mask.LoadFromMemory(bytes.data(), bytes.size()));
    auto* control = new DPanelControl("probe", nullptr, 0);
    d.window.AddView(control);
    control->Resize(3, 2);  // 30 x 20 pixels at the window's scale
    control->BuildOffscreen(mask);
    struct Case {
        float x, y;  // view units
        bool hits;
    } cases[] = {
        {1.5f, 1.0f, true},     // inside the lit square
        {0.5f, 0.25f, false},   // black
        {2.55f, 0.25f, true},   // blue 1
        {2.55f, 0.35f, false},  // red and green, no blue
        {0.0f, 1.0f, false},    // on the bounds' edge
        {3.0f, 1.0f, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(control->HitTest({c.x, c.y}), c.hits) << c.x << "," << c.y;
    const DRect lit = control->OpaqueBounds();
    EXPECT_NEAR(lit.left, 0.0f, 1e-5);  // the corner pixel is lit too
    DBitmap square;
    std::vector<DColor> only(30 * 20, DColor{0, 0, 0, 255});
    for (int y = 5; y < 15; ++y)
        for (int x = 10; x < 20; ++x) only[size_t(y * 30 + x)] = {255, 255, 255, 255};
    const auto squareBytes = MakeBmp(30, 20, only);
    ASSERT_TRUE(square.LoadFromMemory(squareBytes.data(), squareBytes.size()));
    control->BuildOffscreen(square);
    EXPECT_EQ(control->OpaqueBounds(), (DRect{1.0f, 0.5f, 1.0f, 1.0f}));  // 10, 5, 10, 10 pixels
}

// A meter keeps its window's timer only while it has a level to show or to let fall: at rest the
// window has no view to tick, and a new level starts the ticks again.
TEST(Meters, TickOnlyWhileTheLevelMoves) {
    MeterDesk d;
    EXPECT_EQ(d.window.TimerViewCount(), 0u) << "silence shown as silence ticks nothing";
    EXPECT_FALSE(d.window.Ticking());
    d.level.SetValue(0.9f);
    EXPECT_EQ(d.window.TimerViewCount(), 2u);
    EXPECT_TRUE(d.window.Ticking());
    for (int i = 0; i < 40 && d.window.TimerViewCount() > 0; ++i) d.Tick();
    EXPECT_EQ(d.window.TimerViewCount(), 0u) << "both meters have fallen to rest";
    EXPECT_EQ(d.Linear().DisplayedLevel(), 0.0f);
    EXPECT_EQ(d.Marked().DisplayedLevel(), 0.0f);
    d.level.SetValue(0.0f);
    d.level.SetValue(0.4f);
    EXPECT_EQ(d.window.TimerViewCount(), 2u);
    d.Tick();
    EXPECT_NEAR(d.Linear().DisplayedLevel(), 0.4f, 1e-5);
    // Seen by no one: a hidden or minimised window's thread does not tick its views.
    d.window.SetMinimised(true);
    EXPECT_FALSE(d.window.Ticking());
    d.window.SetMinimised(false);
    EXPECT_TRUE(d.window.Ticking());
    d.window.Hide();
    EXPECT_FALSE(d.window.Ticking());
}
