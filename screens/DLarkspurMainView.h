#pragma once
// The main window's content view "larkspurmainview": from top to bottom the song panel, the riff
// list panel, the riff recorder panel and the closed input monitor panel, and over the bottom of
// the view the open input monitor panel, shown while the user edits the live input's effects
// (the monitor layer's "fxedit" switch is "on"). The recorder and both input panels follow the
// song's current riff, so that their relative paths always name the current riff's nodes.
//
// The current riff comes from the song player ".app.lb.rs", whose current-riff notices (2566)
// the view observes; the riff it names is watched by the view and the three panels.
//
// Threads: the window's thread. Notices of the fxedit node and of the song player arrive as
// messages on it. Build reads the song player's current riff once, when the view is attached.

#include <vector>

#include "ui/framework/DMainViewBase.h"
#include "screens/DMainViewPanels.h"

namespace quillfen {

class DRiffBay;

class DLarkspurMainView : public DMainViewBase {
public:
    // The open input panel's x and its effect view's place, as fractions of the input panel's
    // width.
    static constexpr float kOpenPanelLeft = 0.185f;
    static constexpr float kEffectViewLeft = 0.012f;
    static constexpr float kEffectViewTop = 0.058f;

    explicit DLarkspurMainView(const DString& skinFolder);
    ~DLarkspurMainView() override;

    // The panels, built once when the view is attached to its window.
    void Build();
    void AttachedToWindow() override { Build(); }
    void Notify(DMessagePtr message) override;
    void Handle(DMessagePtr message) override;
    void TargetReleased(DNode* node) override;
    void CurrentRiffChanged(DRiffBay* riff);

    DView* SongPanel() const override;
    DView* RiffListPanel() const override;
    DView* RiffRecorderPanel() const override;
    DView* InputPanel() const override;
    DView* InputOpenPanel() const override;
    DNode* InputPanelNode() const override;
    DNode* EffectEditNode() const override { return mEffectEdit; }
    // The effect pages of the monitor layer inside the open input panel; null without the
    // panel factory.
    DView* EffectView() const { return mEffectView; }

    bool InputEffectsOpen() const;
    float SavedLayerViewHeight() const { return mSavedLayerViewHeight; }

private:
    void OpenInputEffects();
    void CloseInputEffects();
    void ShowHiddenControls(bool show);
    // The riff screen inside the riff recorder, null when there is none.
    DView* RiffScreen();

    const std::vector<DString> mHiddenControlNames;
    // The closed input panel's controls hidden while the open panel shows: the named ones and
    // every one the open panel lies over (a control under it would still paint itself, when its
    // value changes, over the open panel, and take the clicks meant for it).
    std::vector<DView*> mCoveredControls;
    DMainViewPanels mPanels;
    DView* mSongPanel = nullptr;
    DView* mRiffListPanel = nullptr;
    DView* mRiffRecorderPanel = nullptr;
    DView* mInputPanel = nullptr;
    DView* mInputOpenPanel = nullptr;
    DView* mEffectView = nullptr;
    DNode* mEffectEdit = nullptr;
    DNode* mSongPlayer = nullptr;
    DNode* mCurrentRiff = nullptr;
    bool mBuilt = false;
    float mSavedLayerViewHeight = 0;
};

// Installs the real main view as the one every main window opens with, its panels from the
// running application's skin folder. Called once by the program at start-up.
void InstallLarkspurMainView();

}  // namespace quillfen
