/*
 * Stacks the main view's panels in a column, lays a second input panel over the lower end, and
 * keeps panels pointed at the current riff. Build makes everything once and registers with two
 * nodes found by path: a riff change arrives in Handle, the effect edit node's value in Notify,
 * which opens or closes the input effects. Opening and closing must alternate, because they hide
 * and show controls by count and save the riff screen's height in between. TargetReleased clears
 * the pointers to nodes that go.
 */
#include "ui/screens/DLarkspurMainView.h"

#include "app/DLarkspurApp.h"
#include "audio/riffs/DRiffBay.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "ui/controls/DPanelView.h"
#include "ui/framework/DLarkspurWindow.h"

namespace quillfen {

namespace {

constexpr const char* kMainViewEffectEditPath = ".app.lb.mlyr.fxedit";
constexpr const char* kMainViewSongPlayerPath = ".app.lb.rs";
constexpr const char* kMainViewRiffScreenPath = "riffrecorder.LayerView";

float MainViewHeightOf(const DView* view) { return view ? view->Frame().height : 0.0f; }

}  // namespace

DLarkspurMainView::DLarkspurMainView(const DString& skinFolder)
    : mHiddenControlNames{"OutputMeterLeft", "OutputMeterRight", "Gain", "Pan"},
      mPanels(skinFolder) {}

DLarkspurMainView::~DLarkspurMainView() = default;

DView* DLarkspurMainView::SongPanel() const { return mSongPanel; }
DView* DLarkspurMainView::RiffListPanel() const { return mRiffListPanel; }
DView* DLarkspurMainView::RiffRecorderPanel() const { return mRiffRecorderPanel; }
DView* DLarkspurMainView::InputPanel() const { return mInputPanel; }
DView* DLarkspurMainView::InputOpenPanel() const { return mInputOpenPanel; }
DNode* DLarkspurMainView::InputPanelNode() const { return mInputPanel; }

bool DLarkspurMainView::InputEffectsOpen() const {
    return mInputOpenPanel && mInputOpenPanel->ShowCount() > 0;
}

void DLarkspurMainView::Build() {
    // Attached again (the window re-attaches its tree), the view keeps what it built.
    if (mBuilt) return;
    mBuilt = true;
    if (FindNode(kMainViewEffectEditPath, mEffectEdit) && mEffectEdit)
        mEffectEdit->AddTarget(this);
    else
        mEffectEdit = nullptr;

    // Top to bottom; each panel knows its size once it is attached (it sizes to its backdrop).
    float y = 0;
    // A panel that was not built is skipped and leaves no gap: heights 50, 200 and 80 give tops 0,
    // 50 and 250, and y ends at 330.
    auto stack = [&](DPanelView* panel) {
        if (!panel) return;
        AddView(panel);
        panel->SetPosition(0, y);
        y += panel->Frame().height;
    };
    mSongPanel = mPanels.BuildSongPanel();
    stack(mSongPanel);
    DNode* application = nullptr;
    if (mSongPanel && FindNode(".app", application)) mSongPanel->Watch(application);
    mRiffListPanel = mPanels.BuildRiffListPanel();
    stack(mRiffListPanel);
    if (mRiffListPanel) mRiffListPanel->Watch(this);
    mRiffRecorderPanel = mPanels.BuildRiffRecorderPanel();
    stack(mRiffRecorderPanel);
    mInputPanel = mPanels.BuildInputPanel();
    stack(mInputPanel);

    // The current riff: from now on by the song player's notices, and at once when it has one.
    if (FindNode(kMainViewSongPlayerPath, mSongPlayer) && mSongPlayer) {
        mSongPlayer->AddTarget(this);
        if (auto* player = dynamic_cast<DRiffSwitcher*>(mSongPlayer);
            player && player->CurrentRiff())
            CurrentRiffChanged(player->CurrentRiff());
    } else {
        mSongPlayer = nullptr;
    }

    // Must precede the open panel's placement below, which measures up from this view's bottom
    // edge.
    if (mSongPanel) Resize(mSongPanel->Frame().width, y);

    mInputOpenPanel = mPanels.BuildInputOpenPanel();
    if (mInputOpenPanel) {
        // Takes the show count to 0, which InputEffectsOpen reads as closed.
        mInputOpenPanel->Hide();
        AddView(mInputOpenPanel);
        const float inputWidth = mInputPanel ? mInputPanel->Frame().width : 0.0f;
        mInputOpenPanel->SetPosition(inputWidth * kOpenPanelLeft,
                                     Frame().height - mInputOpenPanel->Frame().height);
    }
}

// A current-riff message ends here even when it carries no riff; the previous riff then stays
// current.
void DLarkspurMainView::Handle(DMessagePtr message) {
    if (message && message->What() == DRiffSwitcher::kCurrentRiff) {
        DRiffBay* riff = nullptr;
        if (message->FindRiffBay("riff", riff) && riff) CurrentRiffChanged(riff);
        return;
    }
    DMainViewBase::Handle(std::move(message));
}

// The edit node's value is filed under its own path, which tells its notices from others. Any
// string but "on" closes the effects.
void DLarkspurMainView::Notify(DMessagePtr message) {
    DString value;
    if (mEffectEdit && message && message->FindString(mEffectEdit->Path(), value)) {
        if (value == "on")
            OpenInputEffects();
        else
            CloseInputEffects();
        return;
    }
    DMainViewBase::Notify(std::move(message));
}

void DLarkspurMainView::TargetReleased(DNode* node) {
    if (node == mEffectEdit) mEffectEdit = nullptr;
    if (node == mSongPlayer) mSongPlayer = nullptr;
    if (node == mCurrentRiff) mCurrentRiff = nullptr;
    DMainViewBase::TargetReleased(node);
}

// The song and riff list panels are left out: they watch the application and this view instead.
void DLarkspurMainView::CurrentRiffChanged(DRiffBay* riff) {
    mCurrentRiff = riff;
    Watch(riff);
    // A panel not built yet watches nothing until the current riff next changes.
    for (DPanelView* panel : {mRiffRecorderPanel, mInputPanel, mInputOpenPanel})
        if (panel) panel->Watch(riff);
}

DView* DLarkspurMainView::RiffScreen() { return FindView(kMainViewRiffScreenPath); }

// Shows and hides are counted, so each call with false needs exactly one with true; names the
// input panel lacks are skipped.
void DLarkspurMainView::ShowHiddenControls(bool show) {
    if (!mInputPanel) return;
    for (const DString& name : mHiddenControlNames) {
        DView* control = mInputPanel->FindView(name);
        if (!control) continue;
        if (show)
            control->Show();
        else
            control->Hide();
    }
}

void DLarkspurMainView::OpenInputEffects() {
    // A second opening would hide the controls twice and save the already shortened height.
    if (!mInputOpenPanel || InputEffectsOpen()) return;
    ShowHiddenControls(false);
    mInputOpenPanel->Show();
    if (DView* screen = RiffScreen()) {
        // The riff screen ends where the open input panel begins.
        mSavedLayerViewHeight = MainViewHeightOf(screen);
        // With the open panel at y 500, the screen's origin at 80 and its bounds' top at 20, the
        // new height is 400.
        screen->Resize(screen->Frame().width,
                       mInputOpenPanel->Origin().y - (screen->Origin().y + screen->Bounds().top));
    }
    Invalidate();
}

void DLarkspurMainView::CloseInputEffects() {
    if (!mInputOpenPanel || !InputEffectsOpen()) return;
    // A saved height of 0 means there is nothing to restore.
    if (DView* screen = RiffScreen(); screen && mSavedLayerViewHeight != 0) {
        screen->Resize(screen->Frame().width, mSavedLayerViewHeight);
        mSavedLayerViewHeight = 0;
    }
    mInputOpenPanel->Hide();
    // Hiding a view reports no damage, so the uncovered area has to be invalidated here.
    Invalidate();
    if (mInputPanel) mInputPanel->Invalidate();
    ShowHiddenControls(true);
}

// The application is looked up when a view is made, not at installation; without one the skin
// folder is empty.
void InstallLarkspurMainView() {
    DLarkspurWindow::SetMainViewMaker([]() -> DMainViewBase* {
        DLarkspurApp* app = DLarkspurApp::Instance();
        return new DLarkspurMainView(app ? app->SkinPath() : DString());
    });
}

}  // namespace quillfen
