/*
 * Switches between choice views and passes one target node to the views that need it. A choice
 * travels through the node: SelectIndex or a button sets it, its notice reaches Notify, and Notify
 * swaps the pages and calls SelectionChanged. SetTarget works the other way, handing a node down
 * to header, content and shown page. The derived classes choose that node from the current riff
 * and pass a matching layer on to a second selector.
 */
#include "screens/DSelectorView.h"

#include "audio/riffs/DRiffBay.h"
#include "audio/riffs/DRiffLayerBay.h"
#include "net/DCollaborationBridge.h"
#include "screens/DScreenSession.h"

namespace quillfen {

DSelectorView::DSelectorView(const DString& name, const DRect& frame, const DString& nodePath)
    : DView(name, frame), mNodePath(nodePath) {
    // Being a child gives the choice node its path, which Notify uses as the key; being its target
    // brings the notices here.
    AddChild(&mChoice);
    mChoice.AddTarget(this);
}

DSelectorView::~DSelectorView() {
    mChoice.RemoveTarget(this);
    RemoveChild(&mChoice);
}

// Searches all subviews, header and content included, so a page's name must differ from theirs.
DView* DSelectorView::ChoiceView(const DString& name) const {
    for (DView* view : Subviews())
        if (view->Name() == name) return view;
    return nullptr;
}

// With add false the view is only remembered, so that it still receives the target.
void DSelectorView::SetHeaderView(DView* view, bool add) {
    mHeader = view;
    if (view && add) AddView(view);
}

void DSelectorView::SetContentView(DView* view) {
    mContent = view;
    if (view) AddView(view);
}

// The choice list and mChoiceViews grow together, so an index means the same page in both. The
// first page stays visible, later ones start hidden.
void DSelectorView::AddChoiceView(DView* view) {
    if (!view) return;
    DStringList choices;
    mChoice.Choices(choices);
    choices.push_back(view->Name());
    mChoice.SetChoices(choices);
    mChoiceViews.push_back(view);
    AddView(view);
    if (!mShown)
        mShown = view;
    else
        view->Hide();
}

void DSelectorView::SelectIndex(int32_t index) { mChoice.SelectIndex(index); }

void DSelectorView::SetTarget(DNode* node) {
    if (node && !mNodePath.empty()) {
        DNode* further = nullptr;
        // When the node path does not resolve, the given node itself is used.
        if (node->FindNode(mNodePath, further) && further) node = further;
    }
    Watch(node);
    if (mContent) mContent->Watch(node);
    if (mHeader) mHeader->Watch(node);
    // The shown page, also before any choice was made (the first page added shows then).
    if (mShown) mShown->Watch(node);
}

void DSelectorView::Notify(DMessagePtr notice) {
    DString name;
    // Notices without an entry under the choice node's path are not about the selection and are
    // ignored.
    if (!notice || !notice->FindString(mChoice.Path(), name)) return;
    DView* found = ChoiceView(name);
    if (!found || found == mShown) return;
    if (mShown) mShown->Hide();
    mShown = found;
    // Hidden pages are skipped by SetTarget, so the new page gets the current target before it
    // appears.
    found->Watch(Target());
    found->Show();
    SelectionChanged(name);
    Invalidate();
}

// Both bases hold nodes of their own, so each must hear of the release.
void DCurrentRiffSelectorView::TargetReleased(DNode* node) {
    DCurrentRiffWatcher::TargetReleased(node);
    DSelectorView::TargetReleased(node);
}

void DCurrentRiffSelectorView::Notify(DMessagePtr notice) {
    DCurrentRiffWatcher::Notify(notice);
    DSelectorView::Notify(notice);
}

void DCurrentRiffSelectorView::Build() { Attach(this); }

bool DCurrentRiffSelectorView::IsOtherMusiciansRiff(DRiffBay* riff) {
    DCollaborationBridge* bridge = ConnectedCollaboration(this);
    return bridge && riff->Creator() != bridge->UserName();
}

void DCurrentRiffSelectorView::CurrentRiffChanged(DRiffBay* riff) {
    if (!riff) {
        // The name is tested first below, so the effect view also follows tape riffs and those of
        // other musicians.
        SetTarget(nullptr);
    } else if (Name() == "EffectView") {
        SetTarget(riff);
    } else if (riff->IsTapeRiff() || IsOtherMusiciansRiff(riff)) {
        SetTarget(nullptr);
    } else {
        SetTarget(riff);
    }
}

DString DBackupSelectorView::EffectLayerOf(const DString& panel) {
    static const struct {
        const char* panel;
        const char* layer;
    } kInstrumentLayers[] = {{"drummerpanel", "drumbayfx"},
                             {"fourrexpanel", "fourrexfx"},
                             {"rewirepanel", "rewirefx"},
                             {"metronomepanel", "metronomefx"}};
    for (const auto& entry : kInstrumentLayers)
        if (panel == entry.panel) return entry.layer;
    return DString();
}

void DBackupSelectorView::SetFxSelector(DSelectorView* selector) {
    mFxSelector = selector;
    if (selector) AddView(selector);
}

void DBackupSelectorView::SetTarget(DNode* node) {
    DSelectorView::SetTarget(node);
    // The base class does not report a selection when only the target changes, so the linked
    // effect selector is updated here.
    if (DView* shown = ShownView()) SelectionChanged(shown->Name());
}

void DBackupSelectorView::SelectionChanged(const DString& name) {
    if (!mFxSelector) return;
    if (!Target()) {
        mFxSelector->SetTarget(nullptr);
        return;
    }
    const DString layer = EffectLayerOf(name);
    DNode* found = nullptr;
    // A panel with no known layer, or a layer not found, leaves the effect selector's target as it
    // is.
    if (layer.empty() || !Target()->FindNode(layer, found) || !found) return;
    mFxSelector->SetTarget(dynamic_cast<DRiffLayerBay*>(found));
}

}  // namespace quillfen
