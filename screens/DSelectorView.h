#pragma once
// Views that show one of several panels at a time and make the shown panels edit one node.
//
// DSelectorView holds its choice views and shows the one named by its own choice node
// "SelectedView" (a node child, so its path is the selector's path + ".SelectedView"); buttons
// bound to that node pick the page. It hands the node it is given (resolved further along its
// node path, "rifffx" for a riff's effect layer) to itself, its header (the selector bar), its
// content view and the shown choice view.
//
// DCurrentRiffSelectorView follows the song's current riff, except where the user may not
// change it: the tape riff, and other musicians' riffs while a collaboration is connected (only
// the riff's effect selector, named "EffectView", follows every riff).
//
// DBackupSelectorView selects a backing instrument's panel and points a linked effect selector
// at that instrument's effect layer.
//
// Threads: the window's thread; the choice node's and the alias's notices arrive as messages.

#include <vector>

#include "audio/graph/DControlStringNode.h"
#include "ui/framework/DView.h"
#include "screens/DCurrentRiffWatcher.h"

namespace quillfen {

class DSelectorView : public DView {
public:
    DSelectorView(const DString& name, const DRect& frame, const DString& nodePath);
    ~DSelectorView() override;

    void Notify(DMessagePtr notice) override;
    virtual void Build() {}
    void AttachedToWindow() override { Build(); }

    virtual void SetHeaderView(DView* view, bool add);
    virtual void ClearHeaderView() { mHeader = nullptr; }
    virtual void AddChoiceView(DView* view);
    virtual void SetTarget(DNode* node);
    // After a choice view has been shown, with its name.
    virtual void SelectionChanged(const DString& name) {}

    void SetContentView(DView* view);
    void SelectIndex(int32_t index);

    DControlStringNode& ChoiceNode() { return mChoice; }
    DView* ShownView() const { return mShown; }
    DView* HeaderView() const { return mHeader; }
    DView* ContentView() const { return mContent; }
    const std::vector<DView*>& ChoiceViews() const { return mChoiceViews; }
    const DString& NodePath() const { return mNodePath; }

protected:
    // The choice view of that name, or null.
    DView* ChoiceView(const DString& name) const;

private:
    DString mNodePath;
    DControlStringNode mChoice{"SelectedView", ""};
    DView* mShown = nullptr;
    std::vector<DView*> mChoiceViews;
    DView* mHeader = nullptr;
    DView* mContent = nullptr;
};

class DCurrentRiffSelectorView : public DSelectorView, public DCurrentRiffWatcher {
public:
    using DSelectorView::DSelectorView;

    void TargetReleased(DNode* node) override;
    void Notify(DMessagePtr notice) override;
    void Build() override;
    void CurrentRiffChanged(DRiffBay* riff) override;

protected:
    // True while a collaboration is connected and the riff was made by another musician.
    virtual bool IsOtherMusiciansRiff(DRiffBay* riff);
};

class DBackupSelectorView : public DCurrentRiffSelectorView {
public:
    using DCurrentRiffSelectorView::DCurrentRiffSelectorView;

    void SetTarget(DNode* node) override;
    void SelectionChanged(const DString& name) override;
    // The selector of the effect layer of the shown instrument; becomes a child of this view.
    void SetFxSelector(DSelectorView* selector);
    DSelectorView* FxSelector() const { return mFxSelector; }

    // The effect layer of the instrument a panel shows ("drummerpanel" -> "drumbayfx"); empty
    // for other names.
    static DString EffectLayerOf(const DString& panel);

private:
    DSelectorView* mFxSelector = nullptr;
};

}  // namespace quillfen
