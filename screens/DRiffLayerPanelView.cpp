/*
 * Runs the panel of one riff layer, whose pages are switched by string nodes that answer one
 * another through Notify. The layer is the view's target; its "fxedit" node, the effects switch
 * and the effect bar are kept in step, and the backdrop is 1 for the plain page, 2 for effects and
 * 3 for information. Page changes are posted to the parent, which stacks the panels. A state text
 * can lie over the panel with the controls disabled until ClearState. A left-button drag packs the
 * layer into a message that a riff brick can take.
 */
#include "screens/DRiffLayerPanelView.h"

#include <algorithm>

#include "audio/riffs/DRiffBay.h"
#include "audio/riffs/DRiffLayerBay.h"
#include "audio/riffs/DRiffRecorderBay.h"
#include "core/DBufferedFileStream.h"
#include "core/DPath.h"
#include "ui/framework/DBitmapContext.h"
#include "ui/framework/DGraphicsContext.h"
#include "ui/framework/DWindow.h"
#include "screens/DBarGraphAutomationView.h"
#include "screens/DRiffView.h"
#include "screens/DSelectorPanelView.h"
#include "screens/DSelectorScreens.h"
#include "screens/DSurfacePanels.h"
#include "screens/DWaveformView.h"

namespace quillfen {

namespace {

constexpr int32_t kLayerPanelCommand = 1;
constexpr int32_t kLayerPanelValue = 9;
// The information page: the waveform sits below this share of the panel's height.
constexpr float kLayerPanelWaveformTop = 0.37f;
constexpr float kLayerPanelWaveformInset = 0.6f;

// Calls Show or Hide only when the count is on the other side, so repeated requests do not pile up
// and a single later call turns the view round. Null is accepted, since a skin may have no bar and
// the waveform is made late.
void LayerPanelShow(DView* view, bool shown) {
    if (!view) return;
    if (shown && view->ShowCount() <= 0) view->Show();
    if (!shown && view->ShowCount() > 0) view->Hide();
}

}  // namespace

DRiffLayerPanelView::DRiffLayerPanelView(DPanelResourcePtr resource)
    : DPanelView("rifflayerpanel", std::move(resource)) {
    AddChild(&mSelected);
    AddChild(&mFxShow);
    AddChild(&mInfoShow);
    mFxShow.AddTarget(this);
    mInfoShow.AddTarget(this);
    SetLabelStyle(0, false, "AauxMedium", 1.4f, DColor::Black());
    font.SetFamily("AauxMedium");
    font.SetSize(1.4f);
}

// The three switches are members and are destroyed before the base class, so they must leave its
// child list here.
DRiffLayerPanelView::~DRiffLayerPanelView() {
    if (mBar) mBar->ActiveNode().RemoveTarget(this);
    mFxShow.RemoveTarget(this);
    mInfoShow.RemoveTarget(this);
    if (mFxEdit) mFxEdit->RemoveTarget(this);
    RemoveChild(&mSelected);
    RemoveChild(&mFxShow);
    RemoveChild(&mInfoShow);
}

DRiffLayerBay* DRiffLayerPanelView::Layer() const { return dynamic_cast<DRiffLayerBay*>(Target()); }

// Both results are reset first, so a layer without a riff or recorder gives an empty path and
// offset 0. The callers here do not test the answer and carry on with those values.
bool DRiffLayerPanelView::LayerFile(DRiffLayerBay& layer, DString& path, int64_t& startOffset) {
    path.clear();
    startOffset = 0;
    auto* riff = dynamic_cast<DRiffBay*>(layer.ParentBay());
    DRiffRecorderBay* recorder = riff ? riff->RecorderBay() : nullptr;
    return recorder && recorder->SlotFile(layer.Index(), path, startOffset);
}

void DRiffLayerPanelView::SetSelected(bool selected) {
    mSelected.SetValue(selected ? "off" : "on");
    Invalidate();
}

// Reads the layer's own node, not the page switch, so it is false without a layer even while the
// effects page is open.
bool DRiffLayerPanelView::IsFxShown() const {
    auto* fxedit = dynamic_cast<DControlStringNode*>(mFxEdit);
    return fxedit && fxedit->Value() == "on";
}

void DRiffLayerPanelView::SetControlsDisabled(bool disabled) {
    mFxShow.SetDisabled(disabled);
    mInfoShow.SetDisabled(disabled);
    if (auto* fxedit = dynamic_cast<DControlNode*>(mFxEdit)) fxedit->SetDisabled(disabled);
    if (DRiffLayerBay* layer = Layer()) layer->EnableMuteControls(disabled);
}

void DRiffLayerPanelView::SetState(const DString& text, bool persistent) {
    SetControlsDisabled(true);
    mStateShown = persistent;
    // The first text stays: a second call while one is shown does not replace it. A passing text
    // starts at alpha 100 and lets the timer fade it; a persistent one starts no timer and waits
    // for ClearState.
    if (mInfoText.empty()) {
        mInfoText = text;
        mInfoAlpha = 100;
        if (!persistent) SetViewTimer(true);
        Invalidate();
    }
    for (DView* child : Subviews()) child->transparent = true;
}

// Also the end of a fade, called from TimerTick. Emptying mInfoText is what stops DrawOverChildren
// from painting and lets the next SetState show its text.
void DRiffLayerPanelView::ClearState() {
    SetControlsDisabled(false);
    mStateShown = false;
    mInfoAlpha = 0;
    SetViewTimer(false);
    mInfoText.clear();
    Invalidate();
    for (DView* child : Subviews()) child->transparent = false;
}

void DRiffLayerPanelView::TimerTick() {
    // If the step were 30, the alpha would go 100, 70, 40, 10, and the fourth tick would fall
    // below zero and clear the text.
    mInfoAlpha -= kFadeStep;
    if (mInfoAlpha <= 0)
        ClearState();
    else
        Invalidate();
}

void DRiffLayerPanelView::AttachedToWindow() {
    if (DSurfacePanels* panels = TheSurfacePanels()) {
        const DString picture = panels->ResourcesFolder() + "draglayer.png";
        if (DPath::Exists(picture)) mDragPicture.LoadFromPath(picture);
        // The first png in the zip is used, whatever its name. Without one DrawOverChildren paints
        // a white box instead.
        DStringList messages;
        DPath::List(panels->ResourcePath() + "riff_layer_message.zip?*.png", messages);
        if (!messages.empty())
            mInfoImage.LoadFromPath(panels->ResourcePath() + "riff_layer_message.zip?" +
                                    messages.front());
    }
    DPanelView::AttachedToWindow();
    // Comes after the base class has attached, because the bar is looked for among the subviews
    // and measured with the window's context.
    FindEffectBar();
}

void DRiffLayerPanelView::FindEffectBar() {
    // Found once only, so the panel is not added twice as a target of the bar.
    if (mBar) return;
    for (DView* child : Subviews()) {
        if (child->Name() != "effectselector") continue;
        mBar = dynamic_cast<DSelectorPanelView*>(child);
        break;
    }
    if (!mBar) return;
    mBar->ActiveNode().AddTarget(this);
    // The layer may have been set before the bar was found, when TargetChanged had no bar to pass
    // it to.
    if (DRiffLayerBay* layer = Layer()) mBar->Watch(layer);
    // Below the plain page, where the effects page is taller by the bar; a skin whose effects
    // page is no taller gets the bar at that page's foot, over the panel.
    const DPoint barSize = BuiltPanelSize(*mBar, Context().get());
    // With a plain page 10 high and a bar 3 high, an effects page of 14 gives min(10, 11) = 10,
    // just below the plain page; an effects page of 10 gives 7, over its foot. The max below keeps
    // the bar from starting above the panel.
    float top = Frame().height;
    DBitmap effectsPage;
    if (Resource() && Context()) {
        Resource()->BackdropImage(effectsPage, 2);
        const float pageHeight = Context()->UnscalePoint({0, float(effectsPage.Height())}).y;
        top = std::min(top, pageHeight - barSize.y);
    }
    mBar->SetPosition(Frame().width * 0.015f, std::max(0.0f, top));
}

// Made on the first opening of the information page and kept after that. Notify sets backdrop 3
// before calling this, and the bounds read here are those after that change, so the order matters.
void DRiffLayerPanelView::MakeWaveformView() {
    DRiffLayerBay* layer = Layer();
    if (mWaveform || !layer) return;
    DString path;
    int64_t startOffset = 0;
    LayerFile(*layer, path, startOffset);
    DBitmap background;
    if (Resource()) Resource()->BackdropImage(background, 3);
    const DRect b = Bounds();
    // For a panel 20 high the waveform page starts at 7.4; with the inset of 0.6 the view lies at
    // 8.0 and is 20 - 7.4 - 1.2 = 11.4 high.
    const float top = b.height * kLayerPanelWaveformTop;
    const float inset = kLayerPanelWaveformInset;
    mWaveform = new DWaveformView(
        "waveform", {b.left + inset, top + inset, b.width - 2 * inset, b.height - top - 2 * inset},
        path, startOffset, background);
    AddView(mWaveform);
    // Starts hidden, so that LayerPanelShow alone decides when it is seen.
    mWaveform->Hide();
    DRect area = mWaveform->Bounds();
    area.top += 0.1f;
    area.height -= 0.1f;
    auto* automation = new DBarGraphAutomationView("Automation", area);
    mWaveform->AddView(automation);
    // Waveform and automation graph watch the same gain node, so both follow one automation; if
    // the layer lacks it, neither watches anything.
    DNode* gain = nullptr;
    if (layer->FindNode("AutoGain.Automation", gain) && gain) {
        mWaveform->Watch(gain);
        automation->Watch(gain);
    }
}

void DRiffLayerPanelView::DropWaveformView() {
    if (!mWaveform) return;
    DWaveformView* waveform = mWaveform;
    // Cleared before the view is taken down, so anything reached during the removal finds no
    // waveform. The view must be out of the panel before it is deleted.
    mWaveform = nullptr;
    waveform->Release();
    RemoveView(waveform);
    waveform->Condemn();
    delete waveform;
}

void DRiffLayerPanelView::TargetChanged() {
    if (HoldsCapture()) SetMouseCapture(false);
    mPressed = false;
    // The old layer's node is let go before the new one is looked up; otherwise its changes would
    // still arrive here.
    if (mFxEdit) mFxEdit->RemoveTarget(this);
    mFxEdit = nullptr;
    DRiffLayerBay* layer = Layer();
    if (layer) {
        if (layer->FindNode("fxedit", mFxEdit) && mFxEdit)
            mFxEdit->AddTarget(this);
        else
            mFxEdit = nullptr;
    } else {
        // The view was built from the layer's file and gain node, so it goes when the layer does.
        DropWaveformView();
    }
    if (mBar) mBar->Watch(layer);
    DPanelView::TargetChanged();
    Invalidate();
}

// The code matters only when no message is given; a message passed in keeps its own.
void DRiffLayerPanelView::PostToStack(int32_t code, DMessagePtr message) {
    if (!message) message = DMessage::Make(code);
    if (ParentView()) PostMessage(ParentView(), message);
}

// One change runs through several rounds: "fxedit" on sets the effects switch on, whose own notice
// then shows the bar and sets backdrop 2. Turning "fxedit" off only makes the bar inactive and
// leaves the effects page open.
void DRiffLayerPanelView::Notify(DMessagePtr message) {
    DString value;
    auto* fxedit = dynamic_cast<DControlStringNode*>(mFxEdit);
    if (fxedit && message->FindString(fxedit->Path(), value)) {
        if (value == "on") {
            if (mBar && !mBar->IsActive()) mBar->SetActive(true);
            mInfoShow.SetValue("off");
            mFxShow.SetValue("on");
        } else if (mBar && mBar->IsActive()) {
            mBar->SetActive(false);
        }
        auto switched = DMessage::Make(kEffectEditSwitched);
        switched->AddNode("layer", Layer());
        switched->AddString("state", value);
        PostToStack(kEffectEditSwitched, switched);
    }
    if (message->FindString(mFxShow.Path(), value)) {
        if (value == "on") {
            LayerPanelShow(mBar, true);
            mInfoShow.SetValue("off");
            SetBackdrop(2);
        } else {
            LayerPanelShow(mBar, false);
            // Closing the page also closes the editor; the comparison avoids a needless second
            // change when the editor was closed first.
            if (fxedit && fxedit->Value() != "off") fxedit->SetValue("off");
            // The plain page returns only if the other page is not taking over. Going from effects
            // to information, the information switch is already on when this "off" arrives, so
            // backdrop 3 is left alone.
            if (mInfoShow.Value() == "off") SetBackdrop(1);
        }
        PostToStack(kHeightChanged, nullptr);
        if (ParentView()) ParentView()->Invalidate();
    }
    if (message->FindString(mInfoShow.Path(), value)) {
        if (value == "on") {
            mFxShow.SetValue("off");
            SetBackdrop(3);
            MakeWaveformView();
            LayerPanelShow(mWaveform, true);
        } else {
            LayerPanelShow(mWaveform, false);
            if (mFxShow.Value() == "off") SetBackdrop(1);
        }
        PostToStack(kHeightChanged, nullptr);
        if (ParentView()) ParentView()->Invalidate();
    }
    // One of the bar's effect buttons: the layer's effects open in the stack's editor.
    int64_t active = 0;
    // A value of 0 opens nothing, and an open editor is left as it is, so going from one effect
    // button to another does not set "fxedit" again.
    if (mBar && message->FindInt64(mBar->ActiveNode().Path(), active) && active != 0 && fxedit &&
        fxedit->Value() != "on")
        fxedit->SetValue("on");
    Invalidate();
}

void DRiffLayerPanelView::CommandReceived(const DString& command, DMessagePtr message) {
    // A persistent state refuses both commands; a fading text does not.
    if (mStateShown || !message) return;
    if (command != "deletelayer" && command != "duplicatelayer") return;
    DNode* app = nullptr;
    if (!FindNode(".app", app) || !app) return;
    // The button's message is sent on with the layer added, which tells the application which one
    // is meant.
    message->AddNode("target", Layer());
    PostMessage(app, message);
}

void DRiffLayerPanelView::DrawOverChildren(const DRect& part) {
    DPanelView::DrawOverChildren(part);
    if (mInfoText.empty()) return;
    const DRect b = Bounds();
    DClipState state = FrameState();
    state.fillColor = DColor::White();
    PushState(state);
    if (mInfoImage.IsLoaded())
        DrawBitmapAt(mInfoImage, b.left + 6.5f, b.top + 0.5f);
    else
        // Kept inside the panel: a flat panel must not leave white below it on its neighbour.
        DrawFill({b.left + 6.5f, b.top + 0.5f, 25.0f, std::min(8.0f, b.height - 1.0f)});
    PopState();
    // The clamp comes before the narrowing: an alpha of -20 would otherwise wrap to 236 and show
    // nearly solid text.
    state.penColor = DColor(0, 0, 0, uint8_t(std::clamp(mInfoAlpha, 0, 255)));
    PushState(state);
    DrawText(mInfoText,
             {b.left + 7.5f, b.top + b.height * 0.1f, b.width - 15.0f, b.height - b.height * 0.2f},
             false, 2);
    PopState();
}

void DRiffLayerPanelView::MouseDown(const DPoint& point, int32_t buttons) {
    mPressPoint = point;
    if (buttons & 1) {
        SetMouseCapture(true);
        mPressed = true;
    }
}

void DRiffLayerPanelView::MouseUp(const DPoint& point, int32_t buttons) {
    if (mPressed) {
        mPressed = false;
        SetMouseCapture(false);
    }
    SetCursor(0);
}

void DRiffLayerPanelView::MouseMoved(const DPoint& point, int32_t buttons) {
    // Only a left press sets mPressed, so moves with the right button held never start a drag.
    if (!mPressed) return;
    if (point.x > mPressPoint.x - kDragSlop && point.x < mPressPoint.x + kDragSlop &&
        point.y > mPressPoint.y - kDragSlop && point.y < mPressPoint.y + kDragSlop)
        return;
    StartDrag(point);
}

void DRiffLayerPanelView::StartDrag(const DPoint& point) {
    DRiffLayerBay* layer = Layer();
    // Cleared first, so further moves do not start a second drag.
    mPressed = false;
    SetMouseCapture(false);
    if (layer && Window()) {
        auto message = DMessage::Make(kLayerDrag);
        DString file;
        int64_t startOffset = 0;
        LayerFile(*layer, file, startOffset);
        message->AddString("fullpath", file);
        message->AddString("filename", DPath::LeafName(file));
        message->AddInt64("startoffset", startOffset);
        message->AddString("path", layer->Path());
        auto* riff = dynamic_cast<DRiffBay*>(layer->ParentBay());
        // A riff brick compares this length with its own riff's before it takes the layer; without
        // the item it refuses the copy.
        if (riff) message->AddInt64("rifflengthinsamples", riff->Transport().LengthInSamples());
        layer->StoreValues(*message);
        // The drag picture with the layer's title, drawn at the window's scale.
        std::shared_ptr<DBitmap> image;
        if (mDragPicture.IsLoaded() && Context()) {
            const DPoint scale = Context()->Scale();
            auto drawn = std::make_shared<DBitmapContext>(
                mDragPicture.Width(), mDragPicture.Height(), Context().get(), scale.x, scale.y);
            DClipState state;
            state.fillColor = backgroundColor;
            drawn->PushClip(state);
            drawn->FillRect(0, 0, mDragPicture.Width() / scale.x, mDragPicture.Height() / scale.y);
            drawn->DrawBitmapAt(mDragPicture, 0, 0);
            DFont title = font;
            drawn->DrawText(layer->Title(), 0, 0, mDragPicture.Width() / scale.x,
                            mDragPicture.Height() / scale.y, title, true, 0);
            drawn->PopClip();
            image = drawn;
        }
        const DPoint at = ToWindow(point);
        // The picture is held by its middle: one of 80 by 40 is grabbed at (40, 20), and without a
        // picture the point is (0, 0).
        const DPoint grab =
            image ? DPoint{image->Width() * 0.5f, image->Height() * 0.5f} : DPoint{0, 0};
        Window()->BeginDrag(at, image, 0.7f, grab, message);
    }
    if (auto* stack = dynamic_cast<DRiffView*>(ParentView())) stack->BeginDrag(true, this);
}

}  // namespace quillfen
