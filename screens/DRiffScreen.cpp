#include "screens/DRiffScreen.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "audio/riffs/DRiffBay.h"
#include "audio/riffs/DRiffBridge.h"
#include "audio/riffs/DRiffLayerBay.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "core/DException.h"
#include "core/DOpenURL.h"
#include "core/DPath.h"
#include "net/DWebLinks.h"
#include "ui/controls/DLabel.h"
#include "ui/controls/DLarkspurPanelFactory.h"
#include "ui/controls/DPanelView.h"
#include "screens/DLinkView.h"
#include "screens/DRiffView.h"
#include "screens/DSelectorScreens.h"
#include "screens/DSelectorView.h"
#include "screens/DSurfacePanels.h"

namespace quillfen {

namespace {

constexpr const char* kRiffScreenLayers = "layers";
constexpr const char* kRiffScreenHelp = "help";
constexpr int32_t kRiffScreenCommand = 1;
constexpr int32_t kRiffScreenStoreState = 8;
// The help pages: 2 is the quick start (it starts the tutorial), 10 "About" with the version.
constexpr int32_t kRiffScreenQuickStart = 2;
// A selector page's height before its panels size it.
constexpr float kRiffScreenPageHeight = 12.0f;
// The monitor layer's effect switch, which opens the input's effects over the recorder.
constexpr const char* kRiffScreenInputEffects = ".app.lb.mlyr.fxedit";
// Less than this (view units) is no room worth taking.
constexpr float kRiffScreenSlack = 1e-3f;

DMessagePtr RiffScreenCommand(const DString& text) {
    auto message = DMessage::Make(kRiffScreenCommand);
    message->AddString("CommandValue", text);
    return message;
}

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
    if (mAbout) mAbout->RemoveTarget(this);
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
    DLarkspurPanelFactory* factory = ThePanelFactory();
    if (factory && !mBackups) BuildBackupsPage(*factory);
    if (factory && !mRiffEffects) BuildRiffEffectsPage(*factory);
    // The collaboration page; its active panel scrolls through this screen's knob alias.
    if (!mLinkView && factory &&
        DLarkspurPanelFactory::HasBuilder(DLarkspurPanelFactory::kLinkView)) {
        try {
            mLinkView = dynamic_cast<DLinkView*>(factory->BuildLinkView().release());
        } catch (const DException& e) {
            e.Log();
            mLinkView = nullptr;
        }
        if (mLinkView) {
            mLinkView->SetAliasNode(&mScrollAlias);
            AddView(mLinkView);
            mLinkView->Resize(Frame().width, Frame().height);
            mLinkView->Hide();
        }
    }
    // The help page, from the factory's help panel; its buttons send their commands here.
    if (!mHelp && factory) {
        try {
            mHelp = factory->BuildHelpPanel().release();
        } catch (const DException& e) {
            e.Log();
            mHelp = nullptr;
        }
        if (mHelp) {
            AddView(mHelp);
            mHelp->Watch(this);
            if (DView* version = mHelp->FindView("version")) version->Hide();
            mHelp->Hide();
        }
    }
    DStringList pages{kRiffScreenLayers};
    for (DView* child : Subviews())
        if (!dynamic_cast<DRiffView*>(child)) pages.push_back(child->Name());
    mSelectedView.SetChoices(pages);
    SetObserving(false, true);
    SetWheelTracking(true);
    DNode* switcher = nullptr;
    if (!mSwitcher && FindNode(".app.lb.rs", switcher) && switcher) {
        mSwitcher = switcher;
        mSwitcher->AddTarget(this);
    }
    if (DSurfacePanels* panels = TheSurfacePanels()) {
        const DString wallpaper = panels->ResourcesFolder() + "riff_recorder_wallpaper.png";
        if (DPath::Exists(wallpaper)) mWallpaper.LoadFromPath(wallpaper);
    }
    // A request for the about page made before the screen existed is honoured now.
    DNode* about = nullptr;
    if (!mAbout && FindNode(".app.about", about) && about) {
        mAbout = about;
        about->AddTarget(this);
        auto state = DMessage::Make(kRiffScreenStoreState);
        about->StoreState(*state);
        Notify(state);
    }
    mHome = Bounds();
    mScrollAlias.SetTarget(VerticalScroller());
}

// The backing instruments' page: the selector bar on top, the preset panel at the left with the
// chosen instrument's panel beside it, and below them the effects of that instrument's layer.
void DRiffScreen::BuildBackupsPage(DLarkspurPanelFactory& factory) {
    const float width = Frame().width;
    auto backups = std::make_unique<DBackupSelectorView>(
        "BackupsView", DRect{0, 0, width, kRiffScreenPageHeight}, DString());
    std::unique_ptr<DView> header;
    std::unique_ptr<DPanelView> presets;
    std::vector<DView*> instruments;
    DPoint drummerSize;
    try {
        std::unique_ptr<DPanelView> drummer = factory.BuildDrummerPanel();
        drummerSize = BuiltPanelSize(*drummer, Context().get());
        instruments.push_back(drummer.release());
        instruments.push_back(factory.BuildMetronomePanel().release());
        instruments.push_back(factory.BuildReWirePanel().release());
        instruments.push_back(factory.BuildRexPlayerPanel().release());
        header = factory.BuildBackupSelectorPanel();
        presets = factory.BuildBackupPresetPanel();
    } catch (const DException& e) {
        e.Log();
        for (DView* view : instruments) delete view;
        return;
    }
    for (DView* view : instruments) backups->AddChoiceView(view);
    float headerHeight = header->Frame().height;
    if (auto* bar = dynamic_cast<DPanelView*>(header.get())) {
        const DPoint barSize = BuiltPanelSize(*bar, Context().get());
        header->Resize(barSize.x, barSize.y);
        headerHeight = barSize.y;
    }
    DView* headerView = header.release();
    backups->SetHeaderView(headerView, true);
    headerView->SetPosition(0.1f, 0.0f);
    mBackups = backups.release();
    const DPoint presetSize = BuiltPanelSize(*presets, Context().get());
    DPanelView* content = presets.release();
    mBackups->SetContentView(content);
    // Until the selector hands it the riff, the preset panel binds to nothing of a riff.
    if (Window()) content->Watch(Window());
    content->SetPosition(0.0f, headerHeight);
    // The instruments go beside the preset panel where the widest of them fits there, else
    // below it: a panel reaching past the screen's right edge could not be scrolled to.
    float widest = 0.0f;
    for (DView* view : instruments)
        widest =
            std::max(widest, BuiltPanelSize(*static_cast<DPanelView*>(view), Context().get()).x);
    const bool beside = presetSize.x + widest <= width + kRiffScreenSlack;
    const DPoint instrumentAt =
        beside ? DPoint{presetSize.x, headerHeight} : DPoint{0.0f, headerHeight + presetSize.y};
    const float instrumentsEnd = instrumentAt.y + drummerSize.y;
    mBackups->Resize(width, instrumentsEnd);
    mBackups->SelectIndex(0);
    for (DView* view : instruments) view->SetPosition(instrumentAt.x, instrumentAt.y);
    auto* effects =
        new DSelectorView("EffectView", {0, 0, width, kRiffScreenPageHeight}, DString());
    mBackups->SetFxSelector(effects);
    try {
        factory.BuildSelectorView(*effects, true, false);
    } catch (const DException& e) {
        e.Log();
    }
    // The chosen instrument's effects lie below it, shown: the page's height counts them, and a
    // hidden selector there would leave that part of the page blank when scrolled to.
    effects->SetPosition(0.0f, instrumentsEnd);
    mBackups->Resize(width, effects->Frame().height + instrumentsEnd);
    // Attached once whole: attaching hands the current riff to every part at once.
    AddView(mBackups);
    mBackups->Hide();
}

// The riff's own effects: the selector follows the current riff into its effect layer.
void DRiffScreen::BuildRiffEffectsPage(DLarkspurPanelFactory& factory) {
    mRiffEffects = new DCurrentRiffSelectorView(
        "EffectView", {0, 0, Frame().width, kRiffScreenPageHeight}, "rifffx");
    try {
        factory.BuildSelectorView(*mRiffEffects, true, false);
    } catch (const DException& e) {
        e.Log();
    }
    AddView(mRiffEffects);
    mRiffEffects->Hide();
}

void DRiffScreen::SetInputPanelOpen(bool open) {
    mInputPanelOpen = open;
    transparent = open;
    if (ParentView()) ParentView()->transparent = open;
    if (!open) {
        FitLayerEditor();
        return;
    }
    // The room is given back at once, before the main view measures the screen; the layer's
    // editor closes when its switch's change arrives.
    if (mLayerStack)
        if (DRiffLayerBay* layer = mLayerStack->EffectLayer()) layer->SetFxEdit(false);
    if (mRestingHeight > 0) {
        const float resting = mRestingHeight;
        mRestingHeight = 0.0f;
        Resize(Frame().width, resting);
        CoverRecorderRows(false);
    }
}

void DRiffScreen::FitLayerEditor() {
    const float span =
        mLayerStack && mShownView == mLayerStack ? mLayerStack->OpenEditorSpan() : 0.0f;
    if (mInputPanelOpen) {
        // The input's effects make way; the screen fits the layer's once they have closed.
        DNode* inputEffects = nullptr;
        if (span > 0 && FindNode(kRiffScreenInputEffects, inputEffects))
            if (auto* node = dynamic_cast<DControlStringNode*>(inputEffects)) node->SetValue("off");
        return;
    }
    const float resting = RestingHeight();
    DView* recorder = ParentView();
    const float room = recorder ? recorder->Bounds().Bottom() - Frame().top : resting;
    const float wanted = std::max(resting, std::min(span, room));
    if (wanted > resting + kRiffScreenSlack) {
        if (wanted == Frame().height) return;
        CoverRecorderRows(false);
        mRestingHeight = resting;
        Resize(Frame().width, wanted);
        CoverRecorderRows(true);
    } else if (mRestingHeight > 0) {
        mRestingHeight = 0.0f;
        Resize(Frame().width, resting);
        CoverRecorderRows(false);
    } else {
        return;
    }
    if (span > 0) mLayerStack->RevealEditor();
    if (recorder) recorder->Invalidate();
    Invalidate();
}

void DRiffScreen::CoverRecorderRows(bool cover) {
    if (!cover) {
        for (DView* view : mCoveredViews)
            if (view->ShowCount() <= 0) view->Show();
        mCoveredViews.clear();
        return;
    }
    DView* recorder = ParentView();
    if (!recorder || mRestingHeight <= 0) return;
    const DRect f = Frame();
    const DRect room{f.left, f.top + mRestingHeight, f.width, f.height - mRestingHeight};
    for (DView* view : recorder->Subviews()) {
        if (view == this || view->ShowCount() <= 0) continue;
        const DRect v = view->Frame();
        if (v.left < room.Right() && v.Right() > room.left && v.top < room.Bottom() &&
            v.Bottom() > room.top) {
            view->Hide();
            mCoveredViews.push_back(view);
        }
    }
}

void DRiffScreen::Handle(DMessagePtr message) {
    const int32_t what = message->What();
    if (what == DRiffSwitcher::kRiffAdded || what == DRiffSwitcher::kCurrentRiff ||
        what == DRiffSwitcher::kRiffRemoved) {
        DNode* named = nullptr;
        if (!message->FindNode("riff", named) || !named) return;
        // A riff deleted since the notice was sent is never touched: its stack goes by the
        // address alone (it heard the riff go).
        DRiffBay::Living living(named);
        auto* riff = living ? dynamic_cast<DRiffBay*>(named) : nullptr;
        if (!riff) {
            if (what == DRiffSwitcher::kRiffRemoved) DropStack(named);
            return;
        }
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
    if (StackFor(riff)) return;
    // The stack's shared editor of one layer's effects, opened under that layer's panel.
    DSelectorView* effects = nullptr;
    if (DLarkspurPanelFactory* factory = ThePanelFactory()) {
        effects = new DSelectorView("EffectView", {0, 0, Frame().width, kRiffScreenPageHeight},
                                    DString());
        try {
            factory->BuildSelectorView(*effects, false, false);
        } catch (const DException& e) {
            e.Log();
        }
    }
    auto* stack = new DRiffView({0, 0, Frame().width, Frame().height}, riff, effects);
    AddView(stack);
    stack->Hide();
    mStacks[riff] = stack;
    stack->Watch(riff);
    stack->AddLoadedLayers();
    // While a collaboration is joined the stack hears the bridge's "begin_sync" and "end_sync".
    if (DRiffBridge* bridge = TheRiffBridge()) bridge->AddTarget(stack);
}

void DRiffScreen::CurrentRiffChanged(DRiffBay* riff) {
    mTapeRiff = riff->IsTapeRiff();
    mNotCreator = false;
    DRiffBridge* bridge = TheRiffBridge();
    if (bridge && bridge->IsConnected() && riff->Creator() != LoggedInUserName()) {
        mNotCreator = true;
        mCreatorName = riff->Creator();
    }
    DRiffView* stack = StackFor(riff);
    if (stack && stack != mLayerStack) {
        DRiffView* old = mLayerStack;
        if (old && old->ShowCount() > 0) old->Hide();
        if (mShownView == old) {
            if (stack->ShowCount() <= 0) stack->Show();
            mShownView = stack;
            mLayerStack = stack;
            stack->ResizeLayersView(-1);
        }
        mLayerStack = stack;
    }
    FitLayerEditor();
    UpdateScrollAlias();
}

void DRiffScreen::RiffRemoved(DRiffBay* riff) {
    if (riff->IsTapeRiff()) mTapeRiff = false;
    if (DRiffView* stack = StackFor(riff)) riff->RemoveTarget(stack);
    DropStack(riff);
}

void DRiffScreen::DropStack(const DNode* riff) {
    auto found = std::find_if(mStacks.begin(), mStacks.end(),
                              [riff](const auto& entry) { return entry.first == riff; });
    DRiffView* stack = found != mStacks.end() ? found->second : nullptr;
    if (!stack) return;
    if (mLayerStack == stack) mLayerStack = nullptr;
    if (mShownView == stack) mShownView = nullptr;
    if (stack->ShowCount() > 0) stack->Hide();
    RemoveView(stack);
    stack->Condemn();
    delete stack;
    Invalidate();
    mStacks.erase(found);
    FitLayerEditor();
    if (mStacks.empty()) SetBounds({0, 0, Frame().width, Frame().height});
}

void DRiffScreen::FitToPage(DView* page) {
    const DRect b = page->Bounds();
    SetBounds(b.height < mHome.height ? mHome : b);
}

void DRiffScreen::ShowPage(const DString& name) {
    DView* target = name == kRiffScreenLayers ? mLayerStack : FindView(name);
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
    FitLayerEditor();
}

void DRiffScreen::Notify(DMessagePtr message) {
    DString page;
    if (message->FindString(mSelectedView.Path(), page)) {
        ShowPage(page);
        UpdateScrollers();
        UpdateScrollAlias();
    }
    if (mAbout && message->FindString(mAbout->Path(), page) && page == "On") {
        mSelectedView.SetValue(kRiffScreenHelp);
        PostMessage(this, RiffScreenCommand("helpselect 10"));
    }
    if (mShownView) mShownView->Invalidate();
    Invalidate();
}

void DRiffScreen::HelpIndex() {
    if (!mHelp) return;
    mHelp->SetBackdrop(1);
    for (DView* child : mHelp->Subviews())
        if (!child->IsShown() && child->Name() != "version") child->Show();
    if (DView* version = mHelp->FindView("version"); version && version->ShowCount() > 0)
        version->Hide();
    mHelp->Invalidate();
}

void DRiffScreen::UpdateScrollAlias() {
    if (!mShownView) return;
    if (mShownView == mLayerStack) {
        mScrollAlias.SetTarget(VerticalScroller());
        UpdateScrollers();
        return;
    }
    if (mShownView == mLinkView) {
        // The knob scrolls the link view's active panel; the screen's own scroller rests.
        VerticalScroller()->SetPosition(0);
        VerticalScroller()->SetSize(1);
        mLinkView->SetAliasNode(&mScrollAlias);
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

void DRiffScreen::DrawOverChildren(const DRect& part) {
    if (mShownView && mShownView->Name() == "BackupsView" && (mTapeRiff || mNotCreator)) {
        // Over the backing page: the drummer of this riff is not this user's to change.
        const DString first = mTapeRiff ? DString("There is no Drummer in the SongLayers Riff.")
                                        : "This Riff was created by " + mCreatorName + ".";
        const DString second =
            mTapeRiff ? DString("Select a different Riff above to change the Drummer.")
                      : DString("Only the creator can set the Drummer or delete a Riff or Layers.");
        const float boxX = mTapeRiff ? 14.0f : 10.0f, boxWidth = mTapeRiff ? 48.5f : 58.0f;
        // The box stands in the middle of what the screen shows (at y 16 of a screen that is
        // shorter than that it would lie below the screen, cut away).
        const DRect b = Bounds();
        const float boxY = b.top + std::max(0.0f, (Frame().height - 10.0f) * 0.5f);
        DClipState state = FrameState();
        state.fillColor = {0, 0, 0, 80};
        PushState(state);
        DrawFill(b);
        PopState();
        state.fillColor = {0, 0, 0, 170};
        PushState(state);
        FillRoundRect({boxX, boxY, boxWidth, 10}, 1);
        PopState();
        const float size = font.Size();
        font.SetSize(2);
        state.penColor = DColor::Yellow();
        state.fillColor = DColor::Yellow();
        PushState(state);
        DrawText(first, {boxX + 2, boxY - 0.3f, boxWidth, 4}, false, 0);
        DrawText(second, {boxX + 2, boxY + 3.7f, boxWidth, 4}, false, 0);
        PopState();
        font.SetSize(size);
    }
    DPanelControl::DrawOverChildren(part);
}

void DRiffScreen::Draw(const DRect& part) {
    // The wallpaper stays behind the pages as they scroll, and covers the screen also while it
    // is taller than when it was built (a layer's editor open below the layers): scrolled with
    // the content it would leave the screen's plain background where the pages do not reach.
    if (mWallpaper.IsLoaded()) {
        const DRect b = Bounds(), f = Frame();
        DrawBitmap(
            mWallpaper, mWallpaper.Bounds(),
            {b.left, b.top, std::max(f.width, mHome.width), std::max(f.height, mHome.height)},
            1.0f);
        return;
    }
    // A skin without a wallpaper: the recorder panel's own backdrop shows where the screen lies,
    // so an empty layer stack looks like the panel around it, not like a blank box.
    for (DView* up = ParentView(); up; up = up->ParentView()) {
        auto* panel = dynamic_cast<DPanelView*>(up);
        if (!panel || !panel->Backdrop().IsLoaded()) continue;
        DRect under = Frame();
        for (DView* v = ParentView(); v && v != panel; v = v->ParentView()) {
            under.left += v->Frame().left;
            under.top += v->Frame().top;
        }
        // The backdrop's pixels span the panel's frame, whatever the view units.
        const DRect pixels = panel->Backdrop().Bounds();
        const float sx = panel->Frame().width > 0 ? pixels.width / panel->Frame().width : 1.0f;
        const float sy = panel->Frame().height > 0 ? pixels.height / panel->Frame().height : 1.0f;
        DrawBitmap(panel->Backdrop(),
                   {under.left * sx, under.top * sy, under.width * sx, under.height * sy}, mHome,
                   1.0f);
        return;
    }
}

// The program's name and build outgrow the skin's version box at its own font size: the text is
// made smaller until it fits whole, as a version cut short says nothing.
void DRiffScreen::FitVersionLabel(DView& view) {
    auto* label = dynamic_cast<DLabel*>(&view);
    if (!label || !label->Context()) return;
    label->SetFontSize(-1.0f);
    const DString text = label->Text();
    const float room = label->TextRect().width;
    const float width = text.empty() ? 0.0f : label->Context()->MeasureText(text, label->font);
    if (width > room && room > 0.0f)
        label->SetFontSize(label->TextRect().height * room / width * 0.95f);
    label->Invalidate();
}

void DRiffScreen::CommandReceived(const DString& command, DMessagePtr message) {
    if (command == "more") {
        if (mHelp) OpenURL(HelpTopicURL(mHelp->BackdropIndex()));
    } else if (command == "index") {
        HelpIndex();
    } else if (command.StartsWith("helpselect") && mHelp) {
        const size_t blank = command.find(' ');
        const int32_t page =
            blank == DString::npos ? 0 : int32_t(std::atoi(command.c_str() + blank + 1));
        if (page == kRiffScreenQuickStart) {
            DNode* app = nullptr;
            if (FindNode(".app", app) && app) PostMessage(app, RiffScreenCommand("walkthrough"));
            HelpIndex();
            return;
        }
        if (page >= 1) mHelp->SetBackdrop(page);
        for (DView* child : mHelp->Subviews())
            if (child->ShowCount() > 0 && child->Name() != "more" && child->Name() != "index")
                child->Hide();
        if (page == 10 || page == 11)
            if (DView* version = mHelp->FindView("version")) {
                version->Show();
                FitVersionLabel(*version);
            }
        mHelp->Invalidate();
    }
    if (mLayerStack && message) PostMessage(mLayerStack, message);
}

}  // namespace quillfen
