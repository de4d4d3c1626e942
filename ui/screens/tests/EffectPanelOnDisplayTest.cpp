// An effect panel of the factory on a real display, driven as a user drives it: the shaper's
// page watches the input monitor layer of the running application while a sine plays through
// it, and an xdotool drag on its mid band's "Level2" knob raises the band's level node along the
// knob's gain law and, by the same number of decibels, the level at the program's output. Fails, never skips, in CI without
// a display or xdotool.

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <thread>

#include "app/tests/AppTestSupport.h"
#include "audio/graph/DControlFloatNode.h"
#include "audio/riffs/DRiffLayerBay.h"
#include "core/DMessageFunctor.h"
#include "platform/tests/support/RequireService.h"
#include "ui/controls/DLarkspurPanelFactory.h"
#include "ui/controls/DPanelView.h"
#include "ui/framework/DWindow.h"
#include "ui/framework/DWindowSystem.h"
#include "ui/framework/tests/DisplayTools.h"

using namespace quillfen;
using namespace quillfen::testing;
using apptest::AppTest;
using apptest::ProbeApp;

namespace {

constexpr float kEffectSineLevel = 0.1f;
// Between the shaper's crossovers (400 and 4000 Hz), in its mid band.
constexpr float kEffectSinePitch = 1265.0f;

// Runs a function on the window's thread and waits (to a bound) for it to finish.
bool EffectOnWindow(DWindow& window, std::function<void()> function) {
    struct Job : DMessageFunctor {
        std::function<void()> run;
        std::promise<void> done;
        void Invoke() override {
            run();
            done.set_value();
        }
    };
    auto job = std::make_shared<Job>();
    job->run = std::move(function);
    auto finished = job->done.get_future();
    auto message = DMessage::Make(kRunFunctionMessage);
    message->AddFunctor("runfunction", job);
    window.PostMessage(&window, message);
    return finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

// Moves the pointer to a point of a view (its bounds coordinates) in a window at scale 10, with
// the rest of an xdotool command after it.
void EffectPointerAt(uint64_t id, const DView& view, const DPoint& local,
                     const std::string& then = "") {
    const DPoint p = view.ToWindow(local);
    Shell("xdotool mousemove --window " + std::to_string(id) + " " +
          std::to_string(std::lround(p.x * 10)) + " " + std::to_string(std::lround(p.y * 10)) +
          (then.empty() ? "" : " " + then));
}

class EffectPanelOnDisplay : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        DeletePanelFactory();
        CreatePanelFactory(std::string(LM_BINARY_DIR) + "/app/resources/1024/");
    }
    void TearDown() override {
        if (app && app->Root() && source) {
            app->Root()->Stop();
            app->InputBay()->SetSourceBay(nullptr);
            app->Root()->RemoveBay(source.get());
        }
        app.reset();
        source.reset();
        // With the display up, the application's windows have peers too: they go first.
        if (messageThread) DWindowSystem::StopMessageThread();
        DeletePanelFactory();
        AppTest::TearDown();
    }
    // The output's level over the later half of a stretch of periods.
    double OutputLevel(ProbeApp& a) {
        a.silent->Clear();
        EXPECT_TRUE(a.silent->WaitForPeriods(40));
        const std::vector<float> left = a.silent->LeftSamples();
        return apptest::Rms(left, left.size() / 2);
    }
    std::unique_ptr<apptest::MonoSineSource> source;
    bool messageThread = false;
};

TEST_F(EffectPanelOnDisplay, DraggingTheShapersBandLevelRaisesTheOutputByItsGain) {
    LM_REQUIRE_SERVICE(std::getenv("DISPLAY"), "an X display (DISPLAY is unset)");
    LM_REQUIRE_SERVICE(HaveTool("xdotool"), "xdotool");
    ASSERT_TRUE(messageThread = DWindowSystem::StartMessageThread())
        << "the display cannot be opened";

    // The program monitors a guitar through its input layer, the shaper on with its three bands
    // clean, so that each band only scales its share. The test's thread is the application's.
    ProbeApp& a = Start();
    ASSERT_NE(a.silent, nullptr);
    source = std::make_unique<apptest::MonoSineSource>(kEffectSineLevel, kEffectSinePitch);
    DRiffLayerBay* layer = a.LiveLayer();
    const auto stringNode = [layer](const char* path) {
        DNode* node = nullptr;
        EXPECT_TRUE(layer->FindNode(path, node)) << path;
        return dynamic_cast<DControlStringNode*>(node);
    };
    const auto floatNode = [layer](const char* path) {
        DNode* node = nullptr;
        EXPECT_TRUE(layer->FindNode(path, node)) << path;
        return dynamic_cast<DControlFloatNode*>(node);
    };
    DControlFloatNode* level = floatNode("Overdrive.MidLevel.MidLevel");
    DControlFloatNode* others[] = {floatNode("Overdrive.LowLevel.LowLevel"),
                                   floatNode("Overdrive.HighLevel.HighLevel")};
    ASSERT_TRUE(level && others[0] && others[1]);
    ASSERT_FLOAT_EQ(level->Value(), 1.0f);
    const float startNormal = level->NormalValue();
    DControlStringNode* switches[] = {
        stringNode("Overdrive.bypass"), stringNode("Overdrive.LowDistortionOn"),
        stringNode("Overdrive.MidDistortionOn"), stringNode("Overdrive.HighDistortionOn")};
    for (DControlStringNode* node : switches) ASSERT_NE(node, nullptr);
    user.QueueAnswer(kAnswerOk);
    a.Root()->Stop();
    a.Root()->AddBay(source.get());
    a.InputBay()->SetSourceBay(source.get());
    a.InputMonitorNode()->SetValue("on");
    switches[0]->SetValue("on");
    for (int band = 1; band < 4; ++band) switches[band]->SetValue("off");
    // Only the mid band is heard, so the output follows its level alone.
    for (DControlFloatNode* other : others) other->SetValue(0.0f);
    a.RunAudio();
    const double before = OutputLevel(a);
    EXPECT_GT(before, 0.5 * kEffectSineLevel / std::sqrt(2.0)) << "the mid band carries the pitch";

    // The shaper's page in a window of its own, watching the input layer.
    DWindow window("effectpage", {60, 60, 600, 300});
    window.SetScale({10, 10});
    DPanelView* panel = ThePanelFactory()->BuildOverdrivePanel().release();
    window.AddView(panel);
    window.Start();
    uint64_t id = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((id = window.NativeHandle()) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(id, 0u) << "the window did not open";
    ASSERT_TRUE(EffectOnWindow(window, [&] { panel->Watch(layer); }));
    DView* knob = panel->Control("Level2");
    ASSERT_NE(knob, nullptr);
    ASSERT_EQ(knob->Target(), level);

    // A drag of 50 pixels upwards from the knob's centre: a quarter of the knob's travel.
    const DPoint centre{knob->Bounds().width / 2, knob->Bounds().height / 2};
    EffectPointerAt(id, *knob, centre, "mousedown 1");
    for (int step = 1; step <= 5; ++step)
        EffectPointerAt(id, *knob, {centre.x, centre.y - float(step)});
    Shell("xdotool mouseup 1");
    EXPECT_TRUE(apptest::WaitUntil([&] { return level->NormalValue() > startNormal + 0.24f; }))
        << level->NormalValue();
    EXPECT_NEAR(level->NormalValue(), startNormal + 0.25f, 0.01f);
    const double gainDb = 20.0 * std::log10(double(level->Value()));
    EXPECT_GT(gainDb, 3.0);

    const double after = OutputLevel(a);
    EXPECT_NEAR(20.0 * std::log10(after / before), gainDb, 0.3) << "the band's gain, heard";
    EXPECT_NEAR(gainDb, 9.0, 0.5) << "a quarter of the travel up from unity on the gain law";

    // The window's own thread lets its peer go when the window goes.
    ASSERT_TRUE(EffectOnWindow(window, [&] { panel->Watch(nullptr); }));
}

}  // namespace

// The X library keeps per-process caches that it never frees.
extern "C" const char* __lsan_default_suppressions() { return "leak:libX11.so\n"; }
