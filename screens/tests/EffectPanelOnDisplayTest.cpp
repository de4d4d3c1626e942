// An effect panel of the factory on a real display, driven as a user drives it: the equaliser's
// page watches the input monitor layer of the running application while a sine plays through
// it, and an xdotool drag on its "MidGain" knob raises the peak band's gain node along the
// knob's travel and, by as many decibels, the level at the program's output. Fails, never skips, in CI without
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
// The peak band's centre, one of its choices: there the band's gain is the node's exactly.
constexpr float kEffectSinePitch = 1600.0f;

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
            ProbeApp& a = *app;
            EXPECT_TRUE(apptest::AppThreadCall([&] {
                            a.Root()->Stop();
                            a.InputBay()->SetSourceBay(nullptr);
                            a.Root()->RemoveBay(source.get());
                        }).RunOn(a));
        }
        if (app) app->TearDown(false);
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

TEST_F(EffectPanelOnDisplay, DraggingTheEqGainKnobRaisesTheOutputByTheBandsGain) {
    LM_REQUIRE_SERVICE(std::getenv("DISPLAY"), "an X display (DISPLAY is unset)");
    LM_REQUIRE_SERVICE(HaveTool("xdotool"), "xdotool");
    ASSERT_TRUE(messageThread = DWindowSystem::StartMessageThread())
        << "the display cannot be opened";

    // The program runs on its own thread and monitors a guitar through its input layer; there
    // the user switches the equaliser on and puts its peak band on the guitar's pitch, at 0 dB.
    ASSERT_NE(RunToStartUp(), nullptr);
    ProbeApp& a = *app;
    ASSERT_NE(a.silent, nullptr);
    source = std::make_unique<apptest::MonoSineSource>(kEffectSineLevel, kEffectSinePitch);
    DRiffLayerBay* layer = a.LiveLayer();
    DNode *bypass = nullptr, *frequency = nullptr, *gainNode = nullptr;
    ASSERT_TRUE(layer->FindNode("Eq.bypass", bypass));
    ASSERT_TRUE(layer->FindNode("Eq.PeakFreq", frequency));
    ASSERT_TRUE(layer->FindNode("Eq.PeakGain", gainNode));
    auto* gain = dynamic_cast<DControlFloatNode*>(gainNode);
    ASSERT_NE(gain, nullptr);
    ASSERT_FLOAT_EQ(gain->Value(), 0.0f);
    const float startNormal = gain->NormalValue();
    user.QueueAnswer(kAnswerOk);
    ASSERT_TRUE(apptest::AppThreadCall([&] {
                    a.Root()->Stop();
                    a.Root()->AddBay(source.get());
                    a.InputBay()->SetSourceBay(source.get());
                    a.InputMonitorNode()->SetValue("on");
                    a.RunAudio();
                }).RunOn(a));
    ASSERT_TRUE(apptest::AppThreadCall([&] {
                    static_cast<DControlStringNode*>(bypass)->SetValue("on");
                    static_cast<DControlStringNode*>(frequency)->SetValue("1600");
                }).RunOn(a));
    const double before = OutputLevel(a);
    EXPECT_NEAR(before, kEffectSineLevel / std::sqrt(2.0), 0.05 * kEffectSineLevel)
        << "at 0 dB the band leaves the guitar as it is";

    // The equaliser's page in a window of its own, watching the input layer.
    DWindow window("effectpage", {60, 60, 600, 300});
    window.SetScale({10, 10});
    DPanelView* panel = ThePanelFactory()->BuildEqPanel().release();
    window.AddView(panel);
    window.Start();
    uint64_t id = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((id = window.NativeHandle()) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(id, 0u) << "the window did not open";
    ASSERT_TRUE(EffectOnWindow(window, [&] { panel->Watch(layer); }));
    DView* knob = panel->Control("MidGain");
    ASSERT_NE(knob, nullptr);
    ASSERT_EQ(knob->Target(), gain);

    // A drag of 50 pixels upwards from the knob's centre: a quarter of the knob's travel, from
    // the middle of -18 ... +18 dB to +9 dB.
    const DPoint centre{knob->Bounds().width / 2, knob->Bounds().height / 2};
    EffectPointerAt(id, *knob, centre, "mousedown 1");
    for (int step = 1; step <= 5; ++step)
        EffectPointerAt(id, *knob, {centre.x, centre.y - float(step)});
    Shell("xdotool mouseup 1");
    EXPECT_TRUE(apptest::WaitUntil([&] { return gain->NormalValue() > startNormal + 0.24f; }))
        << gain->NormalValue();
    EXPECT_NEAR(gain->Value(), 9.0f, 0.4f);

    // At its centre the peak band raises the guitar by exactly its gain.
    const double after = OutputLevel(a);
    EXPECT_NEAR(20.0 * std::log10(after / before), gain->Value(), 0.25);

    // The window's own thread lets its peer go when the window goes.
    ASSERT_TRUE(EffectOnWindow(window, [&] { panel->Watch(nullptr); }));
}

}  // namespace
