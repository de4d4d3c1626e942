/*
 * Shows one page at a time inside a panel: either the current riff's layer stack or another child
 * picked by name. Switcher messages come in through Handle and create, select or delete one stack
 * per riff, while a change of the selected-view string comes in through Notify and swaps the page.
 * mLayerStack follows the current riff even while another page is up, and mShownView is the page
 * on display; the two are equal while the layers page shows. The scroll code depends on that
 * comparison, so both must be kept in step.
 */
#include "ui/screens/DRiffScreen.h"

#include <algorithm>

#include "audio/riffs/DRiffBay.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "core/DPath.h"
#include "ui/screens/DRiffView.h"
#include "ui/screens/DSurfacePanels.h"

namespace quillfen {

namespace {

// Not looked up as a child: ShowPage maps this name to whichever stack mLayerStack holds at that
// moment.
constexpr const char* kRiffScreenLayers = "layers";

}  // namespace

DRiffScreen::DRiffScreen(const DString& name, DPanelResourcePtr resource, int32_t index)
    : DPanelControl(name, std::move(resource), index) {
    backgroundColor = DColor::White();
    paintsBackground = true;
    AddChild(&mScrollAlias);
    AddChild(&mSelectedView);
    mScrollAlias.SetTarget(VerticalScroller());
    mSelectedView.AddTarget(this);
}

DRiffScreen::~DRiffScreen() {
    // The recorder panel's buttons and knob watch this screen and its two nodes; they are told
    // now, while this is still a whole screen, so that none of them keeps a pointer to it.
    Condemn(true);
    if (mSwitcher) mSwitcher->RemoveTarget(this);
    mSelectedView.RemoveTarget(this);
    mScrollAlias.SetTarget(nullptr);
    RemoveChild(&mScrollAlias);
    RemoveChild(&mSelectedView);
}

DRiffView* DRiffScreen::StackFor(DRiffBay* riff) const {
    auto found = mStacks.find(riff);
    return found == mStacks.end() ? nullptr : found->second;
}

void DRiffScreen::AttachedToWindow() {
    DPanelControl::Build();
    DStringList pages{kRiffScreenLayers};
    // Stacks are left out because the single "layers" choice already covers them all.
    for (DView* child : Subviews())
        if (!dynamic_cast<DRiffView*>(child)) pages.push_back(child->Name());
    mSelectedView.SetChoices(pages);
    SetObserving(false, true);
    SetWheelTracking(true);
    DNode* switcher = nullptr;
    // Looked up only until it is found, so attaching again does not add this screen as a target
    // twice.
    if (!mSwitcher && FindNode(".app.lb.rs", switcher) && switcher) {
        mSwitcher = switcher;
        mSwitcher->AddTarget(this);
    }
    if (DSurfacePanels* panels = TheSurfacePanels()) {
        const DString wallpaper = panels->ResourcesFolder() + "riff_recorder_wallpaper.png";
        if (DPath::Exists(wallpaper)) mWallpaper.LoadFromPath(wallpaper);
    }
    // The bounds at attachment serve later as the smallest page size in FitToPage and as the
    // wallpaper's rectangle in Draw.
    mHome = Bounds();
    mScrollAlias.SetTarget(VerticalScroller());
}

void DRiffScreen::SetInputPanelOpen(bool open) {
    transparent = open;
    if (ParentView()) ParentView()->transparent = open;
}

void DRiffScreen::Handle(DMessagePtr message) {
    const int32_t what = message->What();
    if (what == DRiffSwitcher::kRiffAdded || what == DRiffSwitcher::kCurrentRiff ||
        what == DRiffSwitcher::kRiffRemoved) {
        DRiffBay* riff = nullptr;
        if (!message->FindRiffBay("riff", riff) || !riff) return;
        if (what == DRiffSwitcher::kRiffAdded)
            RiffAdded(riff);
        else if (what == DRiffSwitcher::kCurrentRiff)
            CurrentRiffChanged(riff);
        else
            RiffRemoved(riff);
        return;
    }
    DPanelControl::Handle(message);
}

void DRiffScreen::RiffAdded(DRiffBay* riff) {
    // A riff announced twice keeps its first stack.
    if (StackFor(riff)) return;
    auto* stack = new DRiffView({0, 0, Frame().width, Frame().height}, riff, nullptr);
    AddView(stack);
    stack->Hide();
    mStacks[riff] = stack;
    stack->Watch(riff);
}

void DRiffScreen::CurrentRiffChanged(DRiffBay* riff) {
    mTapeRiff = riff->IsTapeRiff();
    DRiffView* stack = StackFor(riff);
    if (stack && stack != mLayerStack) {
        DRiffView* old = mLayerStack;
        if (old && old->ShowCount() > 0) old->Hide();
        // Also true when both are null, so the first current riff appears by itself. If another
        // page is up, the new stack stays hidden until ShowPage asks for "layers".
        if (mShownView == old) {
            if (stack->ShowCount() <= 0) stack->Show();
            mShownView = stack;
            mLayerStack = stack;
            stack->ResizeLayersView(-1);
        }
        mLayerStack = stack;
    }
    UpdateScrollAlias();
}

void DRiffScreen::RiffRemoved(DRiffBay* riff) {
    if (riff->IsTapeRiff()) mTapeRiff = false;
    DRiffView* stack = StackFor(riff);
    if (!stack) return;
    // Both pointers are cleared before the delete below; with both null, the next current riff is
    // shown at once.
    if (mLayerStack == stack) mLayerStack = nullptr;
    if (mShownView == stack) mShownView = nullptr;
    riff->RemoveTarget(stack);
    if (stack->ShowCount() > 0) stack->Hide();
    RemoveView(stack);
    stack->Condemn();
    delete stack;
    Invalidate();
    mStacks.erase(riff);
    if (mStacks.empty()) SetBounds({0, 0, Frame().width, Frame().height});
}

void DRiffScreen::FitToPage(DView* page) {
    const DRect b = page->Bounds();
    // With a home height of 300, a page 200 high gets the whole home rectangle, width included,
    // and one 400 high gets its own bounds.
    SetBounds(b.height < mHome.height ? mHome : b);
}

void DRiffScreen::ShowPage(const DString& name) {
    DView* target = name == kRiffScreenLayers ? mLayerStack : FindView(name);
    // Without a current riff "layers" yields null and the old page stays; choosing the page
    // already shown keeps its scroll position.
    if (!target || target == mShownView) return;
    if (mShownView && mShownView->ShowCount() > 0) mShownView->Hide();
    mShownView = target;
    if (target->ShowCount() <= 0) {
        target->Show();
        if (target == mLayerStack)
            mLayerStack->ResizeLayersView(-1);
        else
            FitToPage(target);
    }
    ScrollTo(0, 0);
}

void DRiffScreen::Notify(DMessagePtr message) {
    DString page;
    // The string is keyed by the node's own path, so other notifications only cause a redraw.
    if (message->FindString(mSelectedView.Path(), page)) {
        ShowPage(page);
        UpdateScrollers();
        UpdateScrollAlias();
    }
    if (mShownView) mShownView->Invalidate();
    Invalidate();
}

void DRiffScreen::UpdateScrollAlias() {
    if (!mShownView) return;
    if (mShownView == mLayerStack) {
        mScrollAlias.SetTarget(VerticalScroller());
        UpdateScrollers();
        return;
    }
    // The other pages do not scroll: the knob rests.
    mScrollAlias.SetTarget(VerticalScroller());
    VerticalScroller()->SetPosition(0);
    VerticalScroller()->SetSize(1);
    mScrollAlias.SetTarget(nullptr);
}

void DRiffScreen::UpdateScrollers() {
    if (!mLayerStack || !ObservesVertically()) return;
    const DRect f = Frame(), b = Bounds();
    const float excess = b.height - f.height;
    const float content = mLayerStack->MaxHeight();
    if (excess > 0) {
        // A frame 100 high over bounds 300 high leaves an excess of 200, so a top of 50 gives
        // position 0.25.
        VerticalScroller()->SetPosition(b.top / excess);
        float size = 1.0f - excess / (content - f.height);
        if (size <= 0) size = 0.01f;
        if (size >= 1) size = 1.0f;
        VerticalScroller()->SetSize(size);
    } else {
        VerticalScroller()->SetPosition(0);
        VerticalScroller()->SetSize(1);
    }
    Invalidate();
}

void DRiffScreen::MouseWheel(const DPoint& point, int32_t buttons, int32_t wheel) {
    const DRect b = Bounds();
    // A wheel value of 120 moves the top up by 4, from 10 to 6.
    ScrollTo(b.left, b.top - float(wheel) * 4.0f / 120.0f);
}

void DRiffScreen::Resized() {
    if (!mShownView) return;
    if (mShownView == mLayerStack)
        mLayerStack->ResizeLayersView(-1);
    else
        FitToPage(mShownView);
    UpdateScrollers();
}

void DRiffScreen::Draw(const DRect& part) {
    if (mWallpaper.IsLoaded()) DrawBitmap(mWallpaper, mWallpaper.Bounds(), mHome, 1.0f);
}

void DRiffScreen::CommandReceived(const DString& command, DMessagePtr message) {
    // Goes to the current riff's stack even while another page is shown.
    if (mLayerStack && message) PostMessage(mLayerStack, message);
}

}  // namespace quillfen
