// The recording surface on the program's headless main window while the whole graph runs, counted
// on the audio thread period by period: the riff recorder panel bound to a riff, its Record and
// Stop buttons pressed with the mouse, the layer stack taking up the new layer, and the window
// repainting all along, and the audio thread makes no allocation, lock wait or file call.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "app/tests/AppTestSupport.h"
#include "app/tests/realtime/CountedPeriods.h"
#include "app/tests/LiveInputRiff.h"
#include "audio/riffs/DRiffBay.h"
#include "audio/riffs/DRiffRecorderBay.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "core/tests/realtime/AudioThreadProbe.h"
#include "ui/framework/DLarkspurWindow.h"
#include "ui/framework/DWindowMessages.h"
#include "ui/framework/tests/FrameworkTestSupport.h"
#include "screens/DRiffLayerPanelView.h"
#include "screens/DRiffScreen.h"
#include "screens/DRiffView.h"
#include "screens/DSurfacePanels.h"
#include "screens/tests/ShippedSurface.h"

namespace quillfen {
namespace {

using namespace std::chrono_literals;
using test::AudioThreadCounts;
using test::AudioThreadProbe;

// Repaints the window on its own thread each time it is posted to. The test waits for each
// paint before the next period, as a window that keeps up with the device would: a window
// thread many periods behind holds every transport notice the audio thread sent it.
class SurfacePainter : public DNode {
public:
    explicit SurfacePainter(DWindow& window) : DNode("surfacepainter"), mWindow(window) {}
    void Handle(DMessagePtr) override {
        mWindow.Paint();
        std::lock_guard<std::mutex> guard(mLock);
        ++mPaints;
        mPainted.notify_all();
    }
    void Request() {
        {
            std::lock_guard<std::mutex> guard(mLock);
            ++mRequested;
        }
        mWindow.Post(this, DMessage::Make(1));
    }
    bool WaitForPaints() {
        std::unique_lock<std::mutex> guard(mLock);
        return mPainted.wait_for(guard, std::chrono::seconds(5),
                                 [&] { return mPaints >= mRequested; });
    }
    int Paints() {
        std::lock_guard<std::mutex> guard(mLock);
        return mPaints;
    }

private:
    DWindow& mWindow;
    std::mutex mLock;
    std::condition_variable mPainted;
    int mPaints = 0;
    int mRequested = 0;
};

class SurfaceAudioThread : public apptest::AppTest {
protected:
    void TearDown() override {
        if (stepped) {
            if (DLarkspurWindow* window = stepped->LarkspurWindow()) {
                OnWindow([&] {
                    if (panel) {
                        window->RootView()->RemoveView(panel);
                        delete panel;
                        panel = nullptr;
                    }
                });
            }
            apptest::AppThreadCall([&] {
                stepped->Root()->Stop();
                stepped->InputBay()->SetSourceBay(nullptr);
                stepped->Root()->RemoveBay(guitar.get());
                stepped->SongPlayer()->ClearSong();
                delete riff;
                riff = nullptr;
                stepped->TearDown(false);
            }).RunOn(*stepped);
            stepped->WaitForThread(5000000);
            stepped.reset();
        }
        SetSurfacePanels(nullptr);
        surface.reset();
        guitar.reset();
        AppTest::TearDown();
    }
    void OnApp(std::function<void()> f) {
        ASSERT_TRUE(apptest::AppThreadCall(std::move(f)).RunOn(*stepped));
    }
    void OnWindow(std::function<void()> f) {
        ASSERT_TRUE(apptest::AppThreadCall(std::move(f)).RunOn(*stepped->LarkspurWindow()));
    }
    void Settle() {
        OnApp([] {});
        apptest::AppThreadCall marker([] {});
        ASSERT_TRUE(marker.RunOn(*stepped->FileLooper()));
        OnWindow([] {});
        DLooper::BuryDeadMessages();
    }
    // One counted period; the window is asked to repaint meanwhile, on its own thread.
    void Periods(const std::string& what, int periods) {
        for (int i = 0; i < periods; ++i) {
            {
                AudioThreadProbe::BetweenPeriods wait;
                ASSERT_TRUE(painter->WaitForPaints()) << what << ": the window fell behind";
            }
            painter->Request();
            if (!apptest::CountedPeriod(what, i,
                                        [&] { ASSERT_TRUE(stepped->driver->ProcessBuffer()); }))
                return;
        }
    }
    void PeriodsUntil(const std::string& what, const std::function<bool()>& done,
                      int minPeriods = 0) {
        apptest::CountedPeriodsUntil(
            what, done,
            [&] {
                Periods(what, 1);
                return !HasFailure();
            },
            minPeriods);
    }
    // A click of the left button in the middle of a recorder control, on the window's thread.
    void Click(const char* control) {
        OnWindow([&] {
            DWindow& window = *stepped->LarkspurWindow();
            DView* button = panel->Control(control);
            ASSERT_NE(button, nullptr) << control;
            const DPoint scale = window.ScaleFactors();
            const DPoint at = button->ToWindow(
                DPoint{button->Frame().width * 0.5f, button->Frame().height * 0.5f});
            window.Handle(testing::Mouse(kMouseDownMessage, at.x * scale.x, at.y * scale.y));
            window.Handle(testing::Mouse(kMouseUpMessage, at.x * scale.x, at.y * scale.y));
        });
    }

    std::unique_ptr<apptest::SteppedApp> stepped;
    std::unique_ptr<apptest::MonoSineSource> guitar;
    std::unique_ptr<DSurfacePanels> surface;
    std::unique_ptr<SurfacePainter> painter;
    DPanelView* panel = nullptr;
    DRiffBay* riff = nullptr;
};

TEST_F(SurfaceAudioThread, RecordingALayerFromTheRecorderPanelStaysQuietOnTheAudioThread) {
    stepped = std::make_unique<apptest::SteppedApp>(DString(), options);
    stepped->Run();
    ASSERT_TRUE(WaitForStartUp());
    DLarkspurWindow* window = stepped->LarkspurWindow();
    ASSERT_NE(window, nullptr);
    painter = std::make_unique<SurfacePainter>(*window);
    DString error;
    surface = testing::UseShippedSurfacePanels(error);
    ASSERT_TRUE(surface) << error;
    OnWindow([&] {
        panel = surface->BuildRiffRecorderPanel().release();
        window->AddView(panel);
    });
    const std::string layers = mRoot + "/home/Layers/";
    ::mkdir(layers.c_str(), 0700);
    OnApp([&] {
        apptest::SteppedApp& a = *stepped;
        riff = apptest::StartLiveInputRiff(a, user, guitar, mRoot + "/home/", layers);
        a.SongPlayer()->AddRiff(riff, nullptr);
        a.SongPlayer()->SelectRiff(riff);
        a.RunAudio();
    });
    ASSERT_NE(stepped->driver, nullptr);
    auto* screen = dynamic_cast<DRiffScreen*>(panel->Control("LayerView"));
    ASSERT_NE(screen, nullptr);
    OnWindow([&] { panel->Watch(riff); });
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(stepped->driver->ProcessBuffer());
    Settle();
    Periods("stopped", 20);
    ASSERT_NE(screen->StackFor(riff), nullptr) << "the screen heard of the riff";

    // The recorder's buttons write the loop transport's mode node: a message the audio thread
    // drains with the graph's queue and hands to the application's looper, which makes the write.
    // The take's layer is taken up once a whole pass of the loop has gone by.
    const int64_t frames = std::max(1, stepped->driver->FrameCount(nullptr, nullptr));
    const int loopPeriods = int(riff->Transport().LengthInSamples() / frames);
    Click("Record");
    PeriodsUntil(
        "record", [&] { return riff->RecorderBay()->UsedLayerCount() > 0; }, 2 * loopPeriods);
    // Three quarters of the two-bar loop: more than the bar a take needs to be kept, less than
    // the loop, after which the next pass would start a second take.
    Periods("recording", int(riff->Transport().LengthInSamples() * 3 / 4 / frames));
    Settle();
    Click("Stop");
    PeriodsUntil("stop", [&] { return stepped->SongPlayer()->PlayState() == 0; });
    Settle();
    Periods("stopped again", 20);
    Settle();
    DRiffView* stack = screen->StackFor(riff);
    size_t shown = 0;
    OnWindow([&] { shown = stack->DisplayOrder().size(); });
    // One panel per take the recorder kept.
    EXPECT_GE(shown, 1u);
    EXPECT_EQ(shown, size_t(riff->RecorderBay()->UsedLayerCount()));
    EXPECT_GT(painter->Paints(), 0);
}

}  // namespace
}  // namespace quillfen
