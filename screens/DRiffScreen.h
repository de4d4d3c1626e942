#pragma once
// The riff screen: the large area of the riff recorder panel (its custom control "LayerView")
// that shows one page at a time, chosen by its "SelectedView" node: "layers" shows the layer
// stack of the current riff; any other value names a page view added to the screen as a child
// (the backing instruments, the riff's effects, the collaboration view, help). It keeps one
// layer stack per riff of the song, made when the riff switcher announces the riff and
// destroyed when it removes it, and forwards the recorder panel's "deleteall" and "unsoloall"
// to the current stack. Its "scrollalias" node forwards the recorder's scroll knob to the
// screen's own vertical scroll node while the layers page is up.
//
// Threads: the main window's thread only; riff switcher notices arrive as posted messages.

#include <map>
#include <vector>

#include "core/DAliasNode.h"
#include "audio/graph/DControlStringNode.h"
#include "ui/framework/DPanelControl.h"

namespace quillfen {

class DBackupSelectorView;
class DCurrentRiffSelectorView;
class DLarkspurPanelFactory;
class DLinkView;
class DPanelView;
class DRiffBay;
class DRiffView;

class DRiffScreen : public DPanelControl {
public:
    DRiffScreen(const DString& name, DPanelResourcePtr resource, int32_t index);
    ~DRiffScreen() override;

    DControlStringNode& SelectedViewNode() { return mSelectedView; }
    DAliasNode& ScrollAlias() { return mScrollAlias; }
    DView* ShownView() const { return mShownView; }
    // The picture behind the pages, when the skin ships one (else the recorder panel's backdrop
    // shows there).
    const DBitmap& Wallpaper() const { return mWallpaper; }
    DRiffView* LayerStack() const { return mLayerStack; }
    // The backing page and the riff effects page; null until the screen is attached to a window
    // with a panel factory.
    DBackupSelectorView* BackupsView() const { return mBackups; }
    DCurrentRiffSelectorView* RiffEffectView() const { return mRiffEffects; }
    DLinkView* LinkView() const { return mLinkView; }
    DRiffView* StackFor(DRiffBay* riff) const;
    size_t StackCount() const { return mStacks.size(); }
    // While the open input monitor panel overlaps the recorder, redraws reach the views beneath.
    // Only one effect editor is open at a time: opening the input's closes a layer's.
    void SetInputPanelOpen(bool open);
    // A layer's effect page with its bar is taller than the screen: while the shown stack has one
    // open, the screen reaches down over the recorder's lower rows (hidden meanwhile), as far as
    // the recorder's foot, so that the bar and the whole page are in sight; it takes back its
    // height when the editor closes or another page shows. Opening a layer's effects closes the
    // input's, whose panel would lie over that room.
    void FitLayerEditor();
    // The screen's height without the editor's room; its frame height while it has none.
    float RestingHeight() const { return mRestingHeight > 0 ? mRestingHeight : Frame().height; }
    bool IsOpenForLayerEditor() const { return mRestingHeight > 0; }

    void Handle(DMessagePtr message) override;
    void Notify(DMessagePtr message) override;
    void CommandReceived(const DString& command, DMessagePtr message) override;
    void AttachedToWindow() override;
    void Draw(const DRect& part) override;
    void DrawOverChildren(const DRect& part) override;
    void MouseDown(const DPoint& point, int32_t buttons) override {}
    void MouseWheel(const DPoint& point, int32_t buttons, int32_t wheel) override;
    void Resized() override;
    void UpdateScrollers() override;

private:
    void RiffAdded(DRiffBay* riff);
    void CurrentRiffChanged(DRiffBay* riff);
    void RiffRemoved(DRiffBay* riff);
    // Deletes the riff's stack, found by the riff's address alone (the riff may be gone).
    void DropStack(const DNode* riff);
    void ShowPage(const DString& name);
    void BuildBackupsPage(DLarkspurPanelFactory& factory);
    void BuildRiffEffectsPage(DLarkspurPanelFactory& factory);
    void FitToPage(DView* page);
    static void FitVersionLabel(DView& view);
    // Hides the recorder's views under the room the screen took below its resting height, or
    // shows again those it hid.
    void CoverRecorderRows(bool cover);
    void UpdateScrollAlias();
    // The help panel's index page: every button shown, the version hidden.
    void HelpIndex();

    DAliasNode mScrollAlias{"scrollalias", nullptr};
    DControlStringNode mSelectedView{"SelectedView", "layers"};
    DView* mShownView = nullptr;
    bool mTapeRiff = false;
    // Connected to a collaboration, and the current riff is another user's.
    bool mNotCreator = false;
    DString mCreatorName = "nobody";
    std::map<DRiffBay*, DRiffView*> mStacks;
    DRiffView* mLayerStack = nullptr;
    DBitmap mWallpaper;
    DRect mHome;
    DNode* mSwitcher = nullptr;
    DNode* mAbout = nullptr;
    DPanelView* mHelp = nullptr;
    DBackupSelectorView* mBackups = nullptr;
    DCurrentRiffSelectorView* mRiffEffects = nullptr;
    DLinkView* mLinkView = nullptr;
    bool mInputPanelOpen = false;
    // Set while the screen holds a layer's effect editor below its resting height.
    float mRestingHeight = 0.0f;
    std::vector<DView*> mCoveredViews;
};

}  // namespace quillfen
