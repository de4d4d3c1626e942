#include "screens/DLarkspurMainView.h"

#include <algorithm>

#include "app/DLarkspurApp.h"
#include "audio/riffs/DRiffBay.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "core/DException.h"
#include "core/DLog.h"
#include "ui/controls/DLarkspurPanelFactory.h"
#include "ui/framework/DLarkspurWindow.h"
#include "screens/DCollaborationHooks.h"
#include "screens/DRiffScreen.h"
#include "screens/DSelectorScreens.h"
#include "screens/DSelectorView.h"
#include "screens/DSurfaceRegistration.h"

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
    auto stack = [&](DView* panel) {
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

    if (mSongPanel) Resize(mSongPanel->Frame().width, y);

    mInputOpenPanel = mPanels.BuildInputOpenPanel();
    if (mInputOpenPanel) {
        mInputOpenPanel->Hide();
        AddView(mInputOpenPanel);
        const float inputWidth = mInputPanel ? mInputPanel->Frame().width : 0.0f;
        mInputOpenPanel->SetPosition(inputWidth * kOpenPanelLeft,
                                     Frame().height - mInputOpenPanel->Frame().height);
        // The monitor layer's effect pages, edited while the open panel shows.
        auto* effects =
            new DSelectorView("EffectView", {0, 0, mInputOpenPanel->Frame().width, 12}, DString());
        mInputOpenPanel->AddView(effects);
        if (mPanels.BuildEffectView(*effects)) {
            effects->SetPosition(inputWidth * kEffectViewLeft, inputWidth * kEffectViewTop);
            DNode* monitorLayer = nullptr;
            if (FindNode(".app.lb.mlyr", monitorLayer) && monitorLayer)
                effects->SetTarget(monitorLayer);
            mEffectView = effects;
        } else {
            mInputOpenPanel->RemoveView(effects);
            delete effects;
        }
    }
}

void DLarkspurMainView::Handle(DMessagePtr message) {
    if (message && message->What() == DRiffSwitcher::kCurrentRiff) {
        // A riff deleted since the notice was sent is never touched.
        DNode* named = nullptr;
        if (!message->FindNode("riff", named)) return;
        DRiffBay::Living living(named);
        if (auto* riff = living ? dynamic_cast<DRiffBay*>(named) : nullptr)
            CurrentRiffChanged(riff);
        return;
    }
    DMainViewBase::Handle(std::move(message));
}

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

void DLarkspurMainView::CurrentRiffChanged(DRiffBay* riff) {
    mCurrentRiff = riff;
    Watch(riff);
    // A panel not built yet watches nothing until the current riff next changes.
    for (DView* panel : {mRiffRecorderPanel, mInputPanel, mInputOpenPanel})
        if (panel) panel->Watch(riff);
}

DView* DLarkspurMainView::RiffScreen() { return FindView(kMainViewRiffScreenPath); }

void DLarkspurMainView::ShowHiddenControls(bool show) {
    if (show) {
        for (DView* control : mCoveredControls) control->Show();
        mCoveredControls.clear();
        return;
    }
    if (!mInputPanel || !mCoveredControls.empty()) return;
    const DRect open =
        mInputOpenPanel ? ToWindow(mInputOpenPanel->Frame()) : DRect{0, 0, -1.0f, -1.0f};
    for (DView* control : mInputPanel->Subviews()) {
        if (control->ShowCount() <= 0) continue;
        const DRect r = mInputPanel->ToWindow(control->Frame());
        const bool covered = r.left < open.Right() && open.left < r.Right() &&
                             r.top < open.Bottom() && open.top < r.Bottom();
        const bool named = std::find(mHiddenControlNames.begin(), mHiddenControlNames.end(),
                                     control->Name()) != mHiddenControlNames.end();
        if (!covered && !named) continue;
        control->Hide();
        mCoveredControls.push_back(control);
    }
}

void DLarkspurMainView::OpenInputEffects() {
    if (!mInputOpenPanel || InputEffectsOpen()) return;
    ShowHiddenControls(false);
    mInputOpenPanel->Show();
    if (DView* screen = RiffScreen()) {
        // First a layer's effect editor closes, giving back the room it took below the screen.
        if (auto* riffScreen = dynamic_cast<DRiffScreen*>(screen))
            riffScreen->SetInputPanelOpen(true);
        // The riff screen ends where the open input panel begins; a panel that begins below it
        // leaves it as it is, since a taller screen would reach under the input panel.
        mSavedLayerViewHeight = MainViewHeightOf(screen);
        const float above =
            mInputOpenPanel->Origin().y - (screen->Origin().y + screen->Bounds().top);
        screen->Resize(screen->Frame().width, std::clamp(above, 0.0f, mSavedLayerViewHeight));
    }
    Invalidate();
}

void DLarkspurMainView::CloseInputEffects() {
    if (!mInputOpenPanel || !InputEffectsOpen()) return;
    if (DView* screen = RiffScreen(); screen && mSavedLayerViewHeight != 0) {
        screen->Resize(screen->Frame().width, mSavedLayerViewHeight);
        mSavedLayerViewHeight = 0;
        if (auto* riffScreen = dynamic_cast<DRiffScreen*>(screen))
            riffScreen->SetInputPanelOpen(false);
    }
    mInputOpenPanel->Hide();
    Invalidate();
    if (mInputPanel) mInputPanel->Invalidate();
    ShowHiddenControls(true);
}

void InstallLarkspurMainView() {
    RegisterSurfacePanels();
    RegisterSelectorScreens();
    RegisterCollaborationScreens();
    DLarkspurWindow::SetMainViewMaker([]() -> DMainViewBase* {
        DLarkspurApp* app = DLarkspurApp::Instance();
        const DString folder = app ? app->SkinPath() : DString();
        // The panel factory is made once, before the main view asks it for panels; a skin it
        // cannot read (the start-up has named it already) leaves the stand-in panels.
        if (!folder.empty() && !ThePanelFactory()) {
            try {
                CreatePanelFactory(folder);
            } catch (const DException& e) {
                Log("InstallLarkspurMainView: no panel factory: %s\n", e.Text().CStr());
            }
        }
        return new DLarkspurMainView(folder);
    });
}

}  // namespace quillfen
