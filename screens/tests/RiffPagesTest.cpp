// The riff screen's selector pages and the layer panel's pages over the shipped skin, with the
// panel factory's real builders: the recorder's page buttons show the backing page bound to the
// current riff (its effect selector on the chosen instrument's effect layer) and the riff
// effects page bound to the riff's effect layer; a layer panel's effects switch shows its
// effect bar on the layer, and its information switch shows the level overview of the take's
// file (by the pixels of the painted window).

#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>

#include "audio/graph/DControlStringNode.h"
#include "audio/graph/DTransportNode.h"
#include "audio/riffs/DRiffLayerBay.h"
#include "audio/riffs/DRiffRecorderBay.h"
#include "core/DAliasNode.h"
#include "ui/controls/DLarkspurPanelFactory.h"
#include "screens/DBarGraphAutomationView.h"
#include "screens/DRiffLayerPanelView.h"
#include "screens/DRiffScreen.h"
#include "screens/DRiffView.h"
#include "screens/DSelectorButton.h"
#include "screens/DSelectorPanelView.h"
#include "screens/DSelectorScreens.h"
#include "screens/DSelectorView.h"
#include "screens/DWaveformView.h"
#include "screens/tests/ScreenRig.h"
#include "screens/tests/SurfaceTestSupport.h"

using namespace quillfen;
using namespace quillfen::testing;

namespace {

constexpr int kRiffPagesScale = 10;

DMessagePtr RiffPagesNotice(int32_t code, DRiffBay* riff) {
    auto m = DMessage::Make(code);
    m->AddRiffBay("riff", riff);
    return m;
}

DNode* RiffPagesNode(DNode* from, const char* path) {
    DNode* found = nullptr;
    return from && from->FindNode(path, found) ? found : nullptr;
}

// The surface desk with the panel factory over the same skin, and the riff switcher's current
// riff alias, which the selector pages follow.
struct RiffPagesRig {
    RiffPagesRig() {
        RegisterSelectorScreens();
        factory = CreatePanelFactory(SurfaceSkinFolder());
    }
    ~RiffPagesRig() {
        for (DView* view : views) {
            desk.window.RootView()->RemoveView(view);
            delete view;
        }
        alias.SetTarget(nullptr);
        rs.RemoveChild(&alias);
        DeletePanelFactory();
    }
    void Add(DView* view) {
        views.push_back(view);
        desk.window.AddView(view);
    }
    void Click(const DView& view) {
        const DPoint at{view.Bounds().left + view.Bounds().width * 0.5f,
                        view.Bounds().top + view.Bounds().height * 0.5f};
        desk.MouseAt(view, kMouseDownMessage, at);
        desk.MouseAt(view, kMouseUpMessage, at);
    }
    void Tick() {
        clock += DWindow::kTimerMicroseconds;
        desk.window.RunTimers(clock);
    }

    DLarkspurPanelFactory* factory = nullptr;
    SurfaceDesk desk;
    DNode rs{"rs"};
    DAliasNode alias{"currentriffalias", nullptr};
    std::unique_ptr<DRiffBay> riff = desk.MakeRiff("riff1");
    std::unique_ptr<DRiffBay> second = desk.MakeRiff("riff2");
    std::vector<DView*> views;
    // Far ahead of the window's own clock, which it read when it opened.
    int64_t clock = INT64_MAX / 2;

    // Before the views: the selector pages look the alias up when they are attached.
    bool linked = [this] {
        desk.lb.AddChild(&rs);
        rs.AddChild(&alias);
        alias.SetTarget(riff.get());
        return true;
    }();
};

}  // namespace

TEST(RiffPages, TheRecordersPageButtonsShowTheBackingAndRiffEffectPagesOnTheCurrentRiff) {
    RiffPagesRig rig;
    ASSERT_NE(rig.factory, nullptr);
    DPanelView* panel = rig.desk.panels->BuildRiffRecorderPanel().release();
    rig.Add(panel);
    panel->Watch(rig.riff.get());
    auto* screen = dynamic_cast<DRiffScreen*>(panel->Control("LayerView"));
    ASSERT_NE(screen, nullptr);
    DBackupSelectorView* backups = screen->BackupsView();
    DCurrentRiffSelectorView* effects = screen->RiffEffectView();
    ASSERT_NE(backups, nullptr);
    ASSERT_NE(effects, nullptr);
    // The collaboration page comes between them when its builder is registered.
    DStringList pages;
    screen->SelectedViewNode().Choices(pages);
    ASSERT_GE(pages.size(), 4u);
    EXPECT_EQ(DStringList(pages.begin(), pages.begin() + 3),
              (DStringList{"layers", "BackupsView", "EffectView"}));
    EXPECT_EQ(pages.back(), "help");
    EXPECT_FALSE(backups->IsShown());
    EXPECT_FALSE(effects->IsShown());

    for (DRiffBay* riff : {rig.riff.get(), rig.second.get()})
        screen->Handle(RiffPagesNotice(2565, riff));
    screen->Handle(RiffPagesNotice(2566, rig.riff.get()));
    ASSERT_EQ(screen->ShownView(), screen->StackFor(rig.riff.get()));

    // The backing page: the drummer first, the preset panel and the instrument's effects below,
    // everything on the current riff.
    rig.Click(*panel->Control("BackupsSelect"));
    EXPECT_EQ(screen->SelectedViewNode().Value(), "BackupsView");
    ASSERT_EQ(screen->ShownView(), backups);
    EXPECT_TRUE(backups->IsShown());
    EXPECT_FALSE(screen->StackFor(rig.riff.get())->IsShown());
    EXPECT_EQ(backups->Target(), rig.riff.get());
    ASSERT_NE(backups->ShownView(), nullptr);
    EXPECT_EQ(backups->ShownView()->Name(), "drummerpanel");
    EXPECT_EQ(backups->ShownView()->Target(), rig.riff.get());
    ASSERT_NE(backups->ContentView(), nullptr);
    EXPECT_EQ(backups->ContentView()->Target(), rig.riff.get());
    ASSERT_NE(backups->FxSelector(), nullptr);
    DNode* drumEffects = RiffPagesNode(rig.riff.get(), "drumbayfx");
    ASSERT_NE(drumEffects, nullptr);
    EXPECT_EQ(backups->FxSelector()->Target(), drumEffects);
    EXPECT_EQ(backups->FxSelector()->ChoiceViews().size(), 7u);
    ASSERT_NE(backups->FxSelector()->ShownView(), nullptr);
    EXPECT_EQ(backups->FxSelector()->ShownView()->Target(), drumEffects);
    EXPECT_GE(backups->FxSelector()->Frame().top, backups->ShownView()->Frame().Bottom() - 0.01f)
        << "the instrument's effects sit below its panel";
    // The backing bar's metronome button picks the metronome and its effect layer.
    backups->ChoiceNode().SetValue("metronomepanel");
    EXPECT_EQ(backups->ShownView()->Name(), "metronomepanel");
    EXPECT_EQ(backups->FxSelector()->Target(), RiffPagesNode(rig.riff.get(), "metronomefx"));

    // The riff effects page: the seven effects of the riff's own effect layer, with their bar.
    rig.Click(*panel->Control("RiffEffectsSelect"));
    EXPECT_EQ(screen->SelectedViewNode().Value(), "EffectView");
    ASSERT_EQ(screen->ShownView(), effects);
    EXPECT_TRUE(effects->IsShown());
    EXPECT_FALSE(backups->IsShown());
    DNode* riffEffects = RiffPagesNode(rig.riff.get(), "rifffx");
    ASSERT_NE(riffEffects, nullptr);
    EXPECT_EQ(effects->Target(), riffEffects);
    EXPECT_EQ(effects->ChoiceViews().size(), 7u);
    ASSERT_NE(effects->ShownView(), nullptr);
    EXPECT_EQ(effects->ShownView()->Target(), riffEffects);
    EXPECT_NE(dynamic_cast<DSelectorPanelView*>(effects->HeaderView()), nullptr);

    // Both pages follow the song's current riff.
    rig.alias.SetTarget(rig.second.get());
    EXPECT_EQ(effects->Target(), RiffPagesNode(rig.second.get(), "rifffx"));
    EXPECT_EQ(effects->ShownView()->Target(), RiffPagesNode(rig.second.get(), "rifffx"));
    EXPECT_EQ(backups->Target(), rig.second.get());
    EXPECT_EQ(backups->FxSelector()->Target(), RiffPagesNode(rig.second.get(), "metronomefx"));

    // Back to the layers: the current riff's stack.
    rig.Click(*panel->Control("LayerSelect"));
    EXPECT_EQ(screen->ShownView(), screen->StackFor(rig.riff.get()));
    EXPECT_FALSE(effects->IsShown());
    for (DRiffBay* riff : {rig.riff.get(), rig.second.get()})
        screen->Handle(RiffPagesNotice(2568, riff));
}

// A riff without layers: its empty stack shows the screen's wallpaper where the skin ships one,
// else the recorder panel's own backdrop where it lies, never a flat white box.
TEST(RiffPages, AnEmptyLayerStackShowsTheWallpaperOrTheRecorderPanelsBackdrop) {
    RiffPagesRig rig;
    ASSERT_NE(rig.factory, nullptr);
    DPanelView* panel = rig.desk.panels->BuildRiffRecorderPanel().release();
    rig.Add(panel);
    panel->Watch(rig.riff.get());
    auto* screen = dynamic_cast<DRiffScreen*>(panel->Control("LayerView"));
    ASSERT_NE(screen, nullptr);
    screen->Handle(RiffPagesNotice(2565, rig.riff.get()));
    screen->Handle(RiffPagesNotice(2566, rig.riff.get()));
    ASSERT_EQ(screen->ShownView(), screen->StackFor(rig.riff.get()));
    rig.desk.window.Paint();

    const DBitmap& back = rig.desk.window.BackBuffer();
    const DBitmap& backdrop = panel->Backdrop();
    ASSERT_TRUE(backdrop.IsLoaded());
    const DRect frame = screen->Frame();
    const float sx = backdrop.Bounds().width / panel->Frame().width;
    const float sy = backdrop.Bounds().height / panel->Frame().height;
    int white = 0, matching = 0, samples = 0;
    for (int i = 1; i < 10; ++i) {
        for (int j = 1; j < 4; ++j) {
            const float x = frame.width * 0.1f * float(i), y = frame.height * 0.25f * float(j);
            const DPoint p =
                screen->ToWindow(DPoint{screen->Bounds().left + x, screen->Bounds().top + y});
            const DColor c = PixelOf(back, int(p.x * kRiffPagesScale), int(p.y * kRiffPagesScale));
            const DBitmap& wallpaper = screen->Wallpaper();
            const DColor want =
                wallpaper.IsLoaded()
                    ? PixelOf(wallpaper, int(x * wallpaper.Bounds().width / frame.width),
                              int(y * wallpaper.Bounds().height / frame.height))
                    : PixelOf(backdrop, int((frame.left + x) * sx), int((frame.top + y) * sy));
            ++samples;
            white += c.red > 240 && c.green > 240 && c.blue > 240;
            matching += std::abs(c.red - want.red) + std::abs(c.green - want.green) +
                            std::abs(c.blue - want.blue) <
                        60;
        }
    }
    EXPECT_EQ(white, 0) << "the empty stack is a white box";
    EXPECT_GE(matching, samples * 3 / 4) << "neither the wallpaper nor the backdrop shows there";
    for (DRiffBay* riff : {rig.riff.get()}) screen->Handle(RiffPagesNotice(2568, riff));
}

// Every layer stack of the screen keeps one shared editor of a layer's effects, without a bar of
// its own: each layer panel's bar drives it.
TEST(RiffPages, EachLayerStackHasTheSharedEffectEditorThatTheLayersBarsOpen) {
    RiffPagesRig rig;
    DPanelView* recorder = rig.desk.panels->BuildRiffRecorderPanel().release();
    rig.Add(recorder);
    auto* screen = dynamic_cast<DRiffScreen*>(recorder->Control("LayerView"));
    ASSERT_NE(screen, nullptr);
    screen->Handle(RiffPagesNotice(2565, rig.riff.get()));
    DRiffView* stack = screen->StackFor(rig.riff.get());
    ASSERT_NE(stack, nullptr);
    DSelectorView* editor = nullptr;
    for (DView* child : stack->Subviews())
        if (child->Name() == "EffectView") editor = dynamic_cast<DSelectorView*>(child);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->ChoiceViews().size(), 7u);
    EXPECT_EQ(editor->HeaderView(), nullptr);
    EXPECT_FALSE(editor->IsShown());

    // A ready layer's panel: its bar picks the editor's pages, and one of its effect buttons
    // opens the editor on that layer, under its panel.
    screen->Handle(RiffPagesNotice(2566, rig.riff.get()));
    ASSERT_TRUE(stack->IsShown());
    DRiffLayerBay* layer = rig.riff->Layer(0);
    auto ready = LayerNotice(DRiffBay::kLayerLoadedNotice, *rig.riff, 0);
    ready->AddInt64("loading", 1);
    stack->Handle(ready);
    DRiffLayerPanelView* panel = stack->PanelForLayer(layer);
    ASSERT_NE(panel, nullptr);
    DSelectorPanelView* bar = panel->EffectBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->TargetPath(), editor->Path() + ".SelectedView");
    EXPECT_EQ(bar->Target(), layer);
    EXPECT_FALSE(bar->IsActive());
    ASSERT_FALSE(bar->Buttons().empty());
    EXPECT_EQ(bar->Buttons().front()->TargetNode(), &editor->ChoiceNode());
    bar->SetActive(true);
    EXPECT_TRUE(panel->IsFxShown());
    EXPECT_EQ(stack->EffectLayer(), layer);
    EXPECT_TRUE(editor->IsShown());
    EXPECT_EQ(editor->Target(), layer);
    ASSERT_NE(editor->ShownView(), nullptr);
    EXPECT_EQ(editor->ShownView()->Target(), layer);
    EXPECT_NEAR(editor->Frame().top, panel->Frame().Bottom(), 0.01f);
    // Closing the bar closes the editor.
    panel->FxShowNode().SetValue("off");
    EXPECT_EQ(stack->EffectLayer(), nullptr);
    EXPECT_FALSE(editor->IsShown());
    screen->Handle(RiffPagesNotice(2568, rig.riff.get()));
}

TEST(RiffPages, TheLayerPanelsEffectBarAndItsWaveformOfTheTake) {
    RiffPagesRig rig;
    // A take of one bar (120 BPM, 4/4: 88200 frames) of a full-scale sine in slot 0.
    rig.riff->Transport().SetLengthInBars(1);
    const std::string take = (rig.desk.folder / "layers" / "take.psf").string();
    screens_test::WriteSineLayer(take, 88200, 1.0f, 1.0f);
    ASSERT_TRUE(rig.riff->RecorderBay()->OpenLayer(0, take));
    DRiffLayerBay* layer = rig.riff->Layer(0);
    ASSERT_NE(layer, nullptr);
    DString file;
    int64_t offset = -1;
    ASSERT_TRUE(DRiffLayerPanelView::LayerFile(*layer, file, offset));
    EXPECT_EQ(file, take);
    EXPECT_EQ(offset, 0);

    DRiffLayerPanelView* panel = rig.desk.panels->BuildRiffLayerPanel().release();
    rig.Add(panel);
    panel->Watch(layer);
    DSelectorPanelView* bar = panel->EffectBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->Target(), layer);
    EXPECT_FALSE(bar->IsShown());
    const float plainHeight = panel->Frame().height;

    // The effects page: the bar shows; one of its buttons switches the layer's editing on.
    panel->FxShowNode().SetValue("on");
    EXPECT_TRUE(bar->IsShown());
    EXPECT_EQ(panel->BackdropIndex(), 2);
    EXPECT_GE(panel->Frame().height, plainHeight);
    EXPECT_LE(bar->Frame().Bottom(), panel->Frame().height + 0.01f)
        << "the bar lies on the effects page";
    bar->SetActive(false);
    bar->SetActive(true);
    EXPECT_TRUE(panel->IsFxShown());
    panel->FxShowNode().SetValue("off");
    EXPECT_FALSE(bar->IsShown());
    EXPECT_FALSE(panel->IsFxShown()) << "closing the bar ends the layer's effect editing";

    // The information page: the overview of the take under its automation.
    panel->InfoShowNode().SetValue("on");
    EXPECT_EQ(panel->BackdropIndex(), 3);
    DWaveformView* waveform = panel->WaveformView();
    ASSERT_NE(waveform, nullptr);
    EXPECT_TRUE(waveform->IsShown());
    DNode* gain = RiffPagesNode(layer, "AutoGain.Automation");
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(waveform->Target(), gain);
    ASSERT_EQ(waveform->Subviews().size(), 1u);
    EXPECT_NE(dynamic_cast<DBarGraphAutomationView*>(waveform->Subviews()[0]), nullptr);
    EXPECT_EQ(waveform->Subviews()[0]->Target(), gain);
    const DRect b = panel->Bounds();
    EXPECT_NEAR(waveform->Frame().top, b.height * 0.37f + 0.6f, 0.01f);
    EXPECT_NEAR(waveform->Frame().width, b.width - 1.2f, 0.01f);

    // A full-scale stereo sine is over 0 dB: its columns fill the overview from the top down,
    // across the whole loop (the automation's bars tint it a little). None before the analysis.
    const DBitmap& back = rig.desk.window.BackBuffer();
    auto overviewColumns = [&] {
        rig.desk.window.Paint();
        const DRect frame = waveform->Frame();
        const DColor want = DWaveformView::kOverviewColor;
        int coloured = 0;
        for (int i = 0; i < 10; ++i) {
            const float x = frame.width * (0.05f + 0.1f * float(i));
            const DPoint p = waveform->ToWindow(DPoint{x, frame.height * 0.5f});
            const DColor c = PixelOf(back, int(p.x * kRiffPagesScale), int(p.y * kRiffPagesScale));
            coloured += std::abs(c.red - want.red) < 20 && std::abs(c.green - want.green) < 20 &&
                        std::abs(c.blue - want.blue) < 20;
        }
        return coloured;
    };
    EXPECT_EQ(overviewColumns(), 0);
    rig.Tick();
    ASSERT_TRUE(waveform->HasAnalysis());
    ASSERT_TRUE(screens_test::WaitUntil([&] { return !waveform->IsAnalysing(); }));
    rig.Tick();
    EXPECT_EQ(waveform->Entries().size(), 346u);  // 345 blocks of 256 frames and the end
    EXPECT_EQ(waveform->WindowEnd(), 88200);
    EXPECT_EQ(overviewColumns(), 10);

    // Back to the plain page; the waveform is kept, hidden, until the panel lets the layer go.
    panel->InfoShowNode().SetValue("off");
    EXPECT_EQ(panel->BackdropIndex(), 1);
    EXPECT_FALSE(waveform->IsShown());
    panel->Watch(nullptr);
    EXPECT_EQ(panel->WaveformView(), nullptr);
    EXPECT_EQ(bar->Target(), nullptr);
}

// The panel asks for the layer's file on the window's thread while the recorder swaps the slot's
// file on another (a collaborator's layer arriving): each answer is one of the files, whole, and
// the read takes the slot lock (the thread sanitizer's build sees any read that does not).
TEST(RiffPages, TheLayersFileIsReadWhileTheRecorderSwapsIt) {
    RiffPagesRig rig;
    const std::string first = (rig.desk.folder / "layers" / "first.psf").string();
    const std::string second = (rig.desk.folder / "layers" / "second.psf").string();
    screens_test::WriteSineLayer(first, 4096, 0.5f, 0.5f);
    screens_test::WriteSineLayer(second, 4096, 0.25f, 0.25f);
    DRiffRecorderBay* recorder = rig.riff->RecorderBay();
    ASSERT_TRUE(recorder->OpenLayer(0, first));
    DRiffLayerBay* layer = rig.riff->Layer(0);
    ASSERT_NE(layer, nullptr);

    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread swapper([&] {
        for (int i = 0; i < 200; ++i)
            if (!recorder->OpenLayer(0, i % 2 ? first : second)) ++failures;
        done = true;
    });
    int reads = 0;
    while (!done.load() || reads == 0) {
        DString file;
        int64_t offset = -1;
        DRiffLayerPanelView::LayerFile(*layer, file, offset);
        EXPECT_TRUE(file == first || file == second) << file;
        EXPECT_EQ(offset, 0);
        ++reads;
    }
    swapper.join();
    EXPECT_EQ(failures.load(), 0);
}
