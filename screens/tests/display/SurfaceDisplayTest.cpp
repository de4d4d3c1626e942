// The recording surface in the real program, as the user meets it: the main window on the
// display with the riff recorder panel bound to a riff, the program's audio on a JACK server of
// the test's own that feeds its input a generated sine. Clicking Record and then Stop with
// xdotool records a take whose file holds that sine; dragging the new layer's panel to the top
// of the stack reorders the riff's layers; dragging a riff brick onto an empty cell of the riff
// list moves the riff there. Each step is checked in the node tree and kept as a screenshot
// beside the build.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/AppTestSupport.h"
#include "audio/riffs/DRiffBay.h"
#include "audio/riffs/DRiffLayerBay.h"
#include "audio/riffs/DRiffRecorderBay.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "platform/asio/AsioHost.h"
#include "platform/asio/JackProbe.h"
#include "platform/tests/support/RequireService.h"
#include "ui/framework/DLarkspurWindow.h"
#include "ui/framework/tests/DisplayTools.h"
#include "screens/DRiffBrickView.h"
#include "screens/DRiffLayerPanelView.h"
#include "screens/DRiffListView.h"
#include "screens/DRiffScreen.h"
#include "screens/DRiffView.h"
#include "screens/DSurfacePanels.h"
#include "screens/tests/ShippedSurface.h"
#include "screens/tests/display/RiffDisplayTest.h"

namespace quillfen {
namespace {

using namespace std::chrono_literals;
using apptest::AppThreadCall;
using apptest::WaitUntil;
using testing::Shell;

std::string SurfaceShot(const std::string& name) {
    const std::string folder = std::string(LM_BINARY_DIR) + "/screens/screenshots/";
    std::filesystem::create_directories(folder);
    return folder + name + ".xwd";
}

// The program on the display, its audio on the silent driver.
class SurfaceDisplay : public RiffDisplayTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        RequireDisplay({"xdotool", "xwininfo", "xwd"});
    }
    void TearDown() override {
        QuitProgram([&] {
            for (DPanelView* shown : {panel, list}) {
                if (!shown) continue;
                app->LarkspurWindow()->RootView()->RemoveView(shown);
                delete shown;
            }
            panel = list = nullptr;
        });
        SetSurfacePanels(nullptr);
        surface.reset();
        AppTest::TearDown();
    }
    // The program's main window on the display, with the surface's builders: null on failure.
    DLarkspurWindow* OpenProgramWindow() {
        DLarkspurWindow* window = RunToStartUp();
        if (!window || !WaitUntil([&] { return (id = window->NativeHandle()) != 0; }, 20))
            return nullptr;
        DString error;
        surface = testing::UseShippedSurfacePanels(error);
        EXPECT_TRUE(surface) << error;
        return surface ? window : nullptr;
    }
    // The pixel of the program window (client area) that a view point falls on.
    std::pair<int, int> PixelOf(const DView& view, const DPoint& local) {
        std::pair<int, int> out;
        OnWindow([&] {
            const DPoint scale = app->LarkspurWindow()->ScaleFactors();
            const DPoint at = view.ToWindow(local);
            out = {int(at.x * scale.x), int(at.y * scale.y)};
        });
        return out;
    }
    void MoveTo(const std::pair<int, int>& p) {
        Xdo("mousemove --window " + std::to_string(id) + " " + std::to_string(p.first) + " " +
            std::to_string(p.second));
    }
    void ClickAt(const DView& view, const DPoint& local) {
        MoveTo(PixelOf(view, local));
        Xdo("click 1");
    }
    // Kept once the screen shows what the window drew (the display catches up in its own time).
    void Shot(const std::string& name) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        bool same = false;
        std::string dump;
        while (!same && std::chrono::steady_clock::now() < deadline) {
            dump = Shell("xwd -silent -id " + std::to_string(id));
            testing::XwdCapture capture;
            DBitmap drawn = app->LarkspurWindow()->ScreenCopy();
            if (drawn.IsLoaded() && capture.Read(dump) && capture.width == drawn.Width() &&
                capture.height == drawn.Height()) {
                drawn.LockPixels();
                size_t differ = 0;
                for (int y = 0; y < capture.height; ++y)
                    for (int x = 0; x < capture.width; ++x) {
                        const DColor d = drawn.PixelAt(x, y);
                        const DColor c = capture.pixels[size_t(y * capture.width + x)];
                        differ += d.red != c.red || d.green != c.green || d.blue != c.blue;
                    }
                drawn.UnlockPixels();
                same = differ * 200 < capture.pixels.size();
            }
            if (!same) std::this_thread::sleep_for(50ms);
        }
        EXPECT_TRUE(same) << name << ": the screen never showed the window's drawing";
        apptest::WriteAppFile(SurfaceShot(name), dump);
    }

    std::unique_ptr<DSurfacePanels> surface;
    DPanelView* panel = nullptr;
    DPanelView* list = nullptr;
};

// The same, its audio on a JACK server of the suite's own.
using SurfaceOnJack = apptest::OnJackServer<SurfaceDisplay>;

// The take's samples, 16-bit stereo, as floats of its left channel.
std::vector<float> SurfaceTakeLeft(const std::string& path) {
    const std::string bytes = apptest::ReadAppFile(path);
    std::vector<float> left;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        int16_t sample;
        std::memcpy(&sample, bytes.data() + i, 2);
        left.push_back(float(sample) / 32768.0f);
    }
    return left;
}

TEST_F(SurfaceOnJack, RecordClickedOnTheRecorderRecordsTheInputAndADragReordersTheLayers) {
    DLarkspurWindow* window = OpenProgramWindow();
    ASSERT_NE(window, nullptr);
    OnWindow([&] {
        window->SetClientSize(1000, 760);
        panel = surface->BuildRiffRecorderPanel().release();
        window->AddView(panel);
        panel->SetPosition(0, 0);
    });

    // A two-bar riff at 120 BPM holding one layer of a constant level in slot 0.
    const std::string layers = mRoot + "/home/Layers/";
    ::mkdir(layers.c_str(), 0700);
    OnApp([&] {
        app->StartLoopers();
        riff = new DRiffBay("riff1", app->FileLooper(), mRoot + "/home/", layers, app->LiveLayer(),
                            4, false, false);
        riff->Transport().SetTempo(120000);
        riff->Transport().SetLengthInBars(2);
        const int64_t frames = riff->Transport().LengthInSamples();
        std::string bytes(size_t(frames) * 4, '\0');
        const auto level = int16_t(0.05f * 32768.0f);
        for (int64_t i = 0; i < frames * 2; ++i) std::memcpy(&bytes[size_t(2 * i)], &level, 2);
        apptest::WriteAppFile(layers + "preloaded.psi", bytes);
        ASSERT_TRUE(riff->RecorderBay()->OpenLayer(0, layers + "preloaded.psi"));
        app->SongPlayer()->AddRiff(riff, nullptr);
        app->SongPlayer()->PostRiffMessage(riff);
        app->RunAudio();
    });
    auto* screen = dynamic_cast<DRiffScreen*>(panel->Control("LayerView"));
    ASSERT_NE(screen, nullptr);
    OnWindow([&] { panel->Watch(riff); });
    // The screen makes the riff's stack when the song player's notice reaches the window; the
    // layer is announced once the stack listens.
    DRiffView* stack = WaitForShownStack(screen);
    ASSERT_NE(stack, nullptr) << "the riff current and its stack shown";
    OnApp([&] { riff->LayerLoaded(0, -1); });
    ASSERT_TRUE(WaitUntil([&] {
        size_t n = 0;
        OnWindow([&] { n = stack->DisplayOrder().size(); });
        return n == 1;
    })) << "the preloaded layer's panel";

    asio::JackProbe probe;
    std::string why;
    ASSERT_TRUE(probe.Open(server->Name(), why)) << why;
    const float amplitude = 0.25f, pitch = 480.0f;
    // It plays the sine until stopped; what it records of the outputs is not needed here, so it
    // records a short while only and is done with it long before it is stopped.
    ASSERT_TRUE(
        probe.Start("lutemill:in_1", "lutemill:out_1", "lutemill:out_2", amplitude, pitch, 0.25));
    Xdo("windowactivate --sync " + std::to_string(id));
    Shot("surface-before-record");

    // Record for about three quarters of the loop, then Stop.
    ClickAt(*panel->Control("Record"), {2, 1});
    DTransportNode& loop = app->SongPlayer()->LoopTransport();
    ASSERT_TRUE(WaitUntil([&] { return riff->RecorderBay()->IsRecording(); }))
        << "Record clicked: the loop transport records";
    const int64_t started = loop.SamplePosition();
    const int64_t wanted = riff->Transport().LengthInSamples() * 3 / 4;
    ASSERT_TRUE(WaitUntil([&] {
        const int64_t now = loop.SamplePosition();
        return (now - started + riff->Transport().LengthInSamples()) %
                   riff->Transport().LengthInSamples() >=
               wanted;
    }));
    ClickAt(*panel->Control("Stop"), {2, 1});
    ASSERT_TRUE(WaitUntil([&] { return !riff->RecorderBay()->IsRecording() && loop.IsStopped(); }));
    ASSERT_TRUE(WaitUntil([&] { return probe.Recorded() >= size_t(probe.SampleRate() / 4); }));
    probe.Stop();

    // The stack shows both layers, the take last, once the take is ready.
    ASSERT_TRUE(WaitUntil([&] {
        size_t n = 0;
        bool ready = false;
        OnWindow([&] {
            n = stack->DisplayOrder().size();
            if (n == 2)
                ready =
                    !stack->PanelForLayer(riff->Layer(stack->DisplayOrder()[1]))->IsStateShown();
        });
        return n == 2 && ready;
    })) << "the take's panel, ready";
    Shot("surface-after-record");
    std::vector<int32_t> order;
    OnWindow([&] { order = stack->DisplayOrder(); });
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0], 0);
    const int32_t take = order[1];

    // The take's file holds the sine that was played into the input. The recorder keeps empty
    // files ready for the next takes: the take is the one with data, once it is flushed.
    std::string takeFile;
    const auto largest = [&] {
        takeFile.clear();
        uintmax_t size = 0;
        for (const auto& entry : std::filesystem::directory_iterator(layers)) {
            if (entry.path().filename() == "preloaded.psi") continue;
            if (entry.is_regular_file() && entry.file_size() > size) {
                size = entry.file_size();
                takeFile = entry.path().string();
            }
        }
        return size > uintmax_t(44100) * 4;
    };
    ASSERT_TRUE(WaitUntil(largest)) << "a take file in " << layers;
    const std::vector<float> left = SurfaceTakeLeft(takeFile);
    ASSERT_GT(left.size(), size_t(44100));
    const size_t from = left.size() / 4;
    EXPECT_NEAR(apptest::Rms(left, from), amplitude / std::sqrt(2.0), 0.2 * amplitude);
    EXPECT_NEAR(apptest::Pitch(left, from, 44100.0), pitch, 0.02 * pitch);

    // Drag the take's panel by its title strip to the top of the stack.
    DRiffLayerPanelView* takePanel = nullptr;
    DRiffLayerPanelView* firstPanel = nullptr;
    OnWindow([&] {
        takePanel = stack->PanelForLayer(riff->Layer(take));
        firstPanel = stack->PanelForLayer(riff->Layer(0));
    });
    const DPoint grip{takePanel->Frame().width - 2, 1.5f};
    MoveTo(PixelOf(*takePanel, grip));
    Xdo("mousedown 1");
    const auto from_ = PixelOf(*takePanel, grip);
    const auto to = PixelOf(*firstPanel, {firstPanel->Frame().width - 2, 2.5f});
    for (int step = 1; step <= 8; ++step)
        MoveTo({from_.first + (to.first - from_.first) * step / 8,
                from_.second + (to.second - from_.second) * step / 8});
    Xdo("mouseup 1");
    ASSERT_TRUE(WaitUntil([&] {
        OnWindow([&] { order = stack->DisplayOrder(); });
        return order.size() == 2 && order[0] == take;
    })) << "the take dragged to the top";
    std::vector<int32_t> stored;
    OnWindow([&] { riff->LayerOrder(stored); });
    ASSERT_EQ(stored.size(), size_t(DRiffView::kSlots));
    EXPECT_EQ(stored[size_t(take)], 0);
    EXPECT_EQ(stored[0], 1);
    Shot("surface-after-drag");
}

TEST_F(SurfaceDisplay, ARiffBrickDraggedOntoAnEmptyCellMovesTheRiff) {
    DLarkspurWindow* window = OpenProgramWindow();
    ASSERT_NE(window, nullptr);
    OnWindow([&] {
        window->SetClientSize(1000, 400);
        list = surface->BuildRiffListPanel().release();
        window->AddView(list);
        list->SetPosition(0, 0);
        // Its controls' paths are absolute: attached to the application, they bind.
        list->Watch(app.get());
    });
    auto* riffs = dynamic_cast<DRiffListView*>(list->Control("RiffList"));
    ASSERT_NE(riffs, nullptr);
    const std::string layers = mRoot + "/home/Layers/";
    ::mkdir(layers.c_str(), 0700);
    OnApp([&] {
        app->StartLoopers();
        for (const char* name : {"verse", "chorus"}) {
            auto* made = new DRiffBay(name, app->FileLooper(), mRoot + "/home/", layers,
                                      app->LiveLayer(), 4, false, false);
            made->SetTitle(name);
            made->ApplyListPosition(others.size(), 0);
            app->SongPlayer()->AddRiff(made, nullptr);
            others.push_back(made);
        }
    });
    DRiffBrickView* from = nullptr;
    DRiffBrickView* to = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        OnWindow([&] {
            from = riffs->BrickAt(0, 0);
            to = riffs->BrickAt(3, 1);
        });
        return from && to && from->Riff() == others[0];
    })) << "the riffs in their cells";
    Xdo("windowactivate --sync " + std::to_string(id));
    Shot("surface-bricks-before-drag");
    const DPoint middle{from->Frame().width * 0.5f, from->Frame().height * 0.5f};
    const auto start = PixelOf(*from, middle), end = PixelOf(*to, middle);
    MoveTo(start);
    Xdo("mousedown 1");
    for (int step = 1; step <= 8; ++step)
        MoveTo({start.first + (end.first - start.first) * step / 8,
                start.second + (end.second - start.second) * step / 8});
    Xdo("mouseup 1");
    EXPECT_TRUE(WaitUntil([&] {
        return others[0]->ListColumn() == 3 && others[0]->ListRow() == 1;
    })) << "the riff's cell in the node tree";
    DRiffBay* shown = nullptr;
    OnWindow([&] { shown = riffs->BrickAt(3, 1)->Riff(); });
    EXPECT_EQ(shown, others[0]);
    EXPECT_EQ(others[1]->ListColumn(), 1);
    Shot("surface-bricks-after-drag");
}

}  // namespace
}  // namespace quillfen
