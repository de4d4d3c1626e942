/*
 * Paints one stretchable selector button and turns clicks into messages for nodes. The on node and
 * the target node have the button registered as a target, so their values come back through
 * Notify, which keeps the flags that Draw turns into a choice of pictures. A click does not set
 * those flags itself: it posts the new value, and the look follows when Notify brings it. The
 * pictures are loaded when the button is attached, and the right cap can be hit only after Draw
 * has placed it.
 */
#include "ui/controls/DSelectorButton.h"

#include "audio/graph/DControlStringNode.h"
#include "audio/graph/DSessionBridge.h"
#include "core/DLog.h"
#include "ui/framework/DGraphicsContext.h"
#include "ui/framework/DWindow.h"

namespace quillfen {

namespace {

// The bridge's command for a riff's value changed by a click.
constexpr int32_t kSelectorBridgeValue = 19;

// Changes a to z only; other bytes pass through as they are. The text is a copy, so Name() keeps
// its case for the command message in MouseDown.
DString SelectorUpper(DString text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

}  // namespace

DSelectorButton::DSelectorButton(DPanelResourcePtr resource, const DString& name,
                                 const DString& value, const DString& secondText, bool popupForm)
    : DPanelView(name, std::move(resource)),
      mPopupForm(popupForm),
      mValue(value),
      mSecondText(secondText) {}

// Leaving the observed nodes' targets is the node's own clean-up, whichever goes first.
DSelectorButton::~DSelectorButton() = default;

// Asks the node for its state as a message and reads the item filed under the node's own path, so
// the node's class does not matter. A null node, or a state without a string at that path, counts
// as not holding the text.
bool DSelectorButton::Holds(DNode* node, const DString& text) {
    if (!node) return false;
    DMessage state(kRestoreStateMessage);
    node->StoreState(state);
    DString value;
    return state.FindString(node->Path(), value) && value == text;
}

// The slot is a reference to mOnNode or mTargetNode, so one routine serves both. The old node is
// left before the slot is overwritten, because afterwards its pointer is gone. A null node only
// detaches.
void DSelectorButton::Observe(DNode*& slot, DNode* node) {
    if (slot) slot->RemoveTarget(this);
    slot = node;
    if (node) node->AddTarget(this);
}

void DSelectorButton::SetPopupNode(DNode* node) {
    // A null node or one of another kind leaves mPopupNode null. The menu then keeps its former
    // node, but MouseDown returns before it would use the menu.
    mPopupNode = dynamic_cast<DControlStringNode*>(node);
    if (mPopupNode) mMenu.SetNode(mPopupNode);
}

void DSelectorButton::SetOnNode(DNode* node) {
    Observe(mOnNode, node);
    // Read at once, since the flag would otherwise show the former node's value until the next
    // message arrives.
    mOn = Holds(node, "on");
    Invalidate();
}

void DSelectorButton::SetTargetNode(DNode* node) {
    Observe(mTargetNode, node);
    mSelected = Holds(node, mValue);
    Invalidate();
}

void DSelectorButton::TargetReleased(DNode* node) {
    // Two separate tests, because one node may fill both slots. Notify and MouseDown check the
    // slots for null before using them.
    if (node == mOnNode) mOnNode = nullptr;
    if (node == mTargetNode) mTargetNode = nullptr;
    DPanelView::TargetReleased(node);
}

void DSelectorButton::Notify(DMessagePtr message) {
    if (!message) return;
    DString value;
    if (mOnNode && message->FindString(mOnNode->Path(), value)) {
        mOn = value == "on";
        Invalidate();
    }
    if (mTargetNode && message->FindString(mTargetNode->Path(), value)) {
        const bool selected = value == mValue;
        // The target node may report a value that leaves this button as it was; only a real change
        // of selection costs a repaint.
        if (selected != mSelected) {
            mSelected = selected;
            Invalidate();
        }
    }
}

void DSelectorButton::AttachedToWindow() {
    const DPanelResourcePtr& resource = DPanelView::Resource();
    // A name without description leaves its bitmaps untouched. The left and middle arrays keep
    // frames 0 and 2 at indexes 0 and 1, while the right array is indexed by the frame number
    // itself; Draw relies on both layouts.
    auto load = [&](const char* name, std::initializer_list<std::pair<int, DBitmap*>> frames) {
        const int32_t index = FindControl(name);
        if (index < 0 || !resource) return;
        for (const auto& [frame, out] : frames)
            resource->LoadImage(index, DPanelResource::kVisual, frame, *out);
    };
    load("selectleft", {{0, &mLeft[0]}, {2, &mLeft[1]}});
    load("selectmid", {{0, &mMiddle[0]}, {2, &mMiddle[1]}});
    load("selectright", {{0, &mRight[0]}, {1, &mRight[1]}, {2, &mRight[2]}, {3, &mRight[3]}});
    const int32_t right = FindControl("selectright");
    if (right >= 0 && resource) resource->LoadImage(right, DPanelResource::kMask, 0, mRightMask);
    font.SetFamily("AauxMedium");
    font.SetSize(1.4f);
}

DPoint DSelectorButton::Size(const DBitmap& image) const {
    if (!Context()) return {float(image.Width()), float(image.Height())};
    return Context()->UnscalePoint({float(image.Width()), float(image.Height())});
}

float DSelectorButton::PreferredWidth() {
    const float middle = Size(mMiddle[0]).x;
    // The popup form adds two middle pieces for the triangle. With a middle of 3, a right cap of 4
    // and a text of 20 units the width is 6 + 4 + 20 = 30, or 36 in the popup form.
    float width = 2 * middle + Size(mRight[0]).x + (mPopupForm ? 2 * middle : 0.0f);
    if (Context()) width += Context()->MeasureText(Name(), font);
    return width;
}

// Must cover the triangle Draw paints: both start after the left cap and are two middle pieces
// wide. In a frame 10 high this area runs from 1 to 9, the triangle only from 2 to 5, so near
// misses still open the menu.
DRect DSelectorButton::PopupArrowRect() {
    const float height = Frame().height;
    return {Size(mLeft[0]).x, 0.1f * height, 2 * Size(mMiddle[0]).x, 0.8f * height};
}

void DSelectorButton::ShownFrames(int& left, int& middle, int& right) const {
    left = mShownLeft;
    middle = mShownMiddle;
    right = mShownRight;
}

void DSelectorButton::Draw(const DRect&) {
    if (!Context()) return;
    DClipState state = FrameState();
    state.penColor = mTextColor;
    state.fillColor = mTextColor;
    state.penWidth = 0.2f;
    PushState(state);
    // An inactive button is painted as unselected while mSelected stays as it is, so activating it
    // again brings the selected look back.
    const bool selectedLook = mSelected && mActive;
    mShownLeft = selectedLook ? 0 : 2;
    mShownMiddle = selectedLook ? 0 : 2;
    mShownRight = (selectedLook ? 0 : 2) + (mOn ? 1 : 0);
    const DBitmap& left = mLeft[selectedLook ? 0 : 1];
    const DBitmap& middle = mMiddle[selectedLook ? 0 : 1];
    const DBitmap& right = mRight[size_t(mShownRight)];
    const DPoint leftSize = Size(left), middleSize = Size(middle), rightSize = Size(right);
    const DRect b = Bounds();
    DrawBitmap(left, left.Bounds(), {b.left, b.top, leftSize.x, leftSize.y}, 1.0f);
    float x = leftSize.x;
    // The first test keeps a middle picture of no width from looping forever. With a left cap of
    // 2, a middle of 3, a right cap of 4 and a width of 20, pieces go to 2, 5, 8 and 11; at 14 the
    // sum is 21, so the loop stops and the right cap covers 14 to 18.
    while (middleSize.x > 0 && x + middleSize.x + rightSize.x < b.width) {
        DrawBitmap(middle, middle.Bounds(), {b.left + x, b.top, middleSize.x, middleSize.y}, 1.0f);
        x += middleSize.x;
    }
    if (!mSecondText.empty()) {
        // This is where the cap's hit area is set. Without a second text it keeps its width of 0,
        // which MouseDown takes as never hit, so the on node cannot be toggled.
        mRightCapRect = {b.left + x, b.top, rightSize.x, rightSize.y};
        DrawBitmap(right, right.Bounds(), mRightCapRect, 1.0f);
    }
    const float textLeft = leftSize.x + (mPopupForm ? 2 * middleSize.x : 0.0f);
    const DRect text{b.left + textLeft, b.top, b.width - (textLeft + rightSize.x), 0.8f * b.height};
    // DrawTextClipped is called on the context and needs window coordinates, as do the triangle's
    // points below.
    const DRect w = ToWindow(text);
    Context()->DrawTextClipped(SelectorUpper(Name()), w.left, w.top, w.width, w.height, font, 0);
    PopState();
    if (mPopupForm) {
        DClipState arrow = FrameState();
        const bool chosen = mPopupNode && !mPopupNode->Value().empty();
        arrow.fillColor = chosen ? DColor{0, 0, 0, 255} : mTextColor;
        PushState(arrow);
        const float h = b.height;
        const DPoint a = ToWindow(DPoint{leftSize.x, 0.2f * h});
        const DPoint c = ToWindow(DPoint{leftSize.x + 2 * middleSize.x, 0.2f * h});
        const DPoint tip = ToWindow(DPoint{leftSize.x + middleSize.x, 0.5f * h});
        Context()->ResetPath();
        Context()->AddPathLine(a, c);
        Context()->AddPathLine(c, tip);
        Context()->AddPathLine(tip, a);
        Context()->ClosePath();
        Context()->FillPath();
        Context()->ResetPath();
        PopState();
    }
}

void DSelectorButton::MouseDown(const DPoint& point, int32_t) {
    auto message = DMessage::Make(kRestoreStateMessage);
    auto inside = [&point](const DRect& r) {
        return r.width > 0 && point.x >= r.left && point.x < r.left + r.width && point.y >= r.top &&
               point.y < r.top + r.height;
    };
    // The order of the tests decides the click. While the popup node's value is empty, a press
    // anywhere opens the menu; after a choice only the triangle does. The right cap then toggles
    // the on node, and the rest of the button sends its name to the application as a command.
    if (mPopupForm) {
        if (!mPopupNode) return;
        if (mPopupNode->Value().empty() || inside(PopupArrowRect())) {
            Log("DSelectorButton::MouseDown - POPUP\n");
            if (!Window() || !Context()) return;
            mMenu.SetNode(mPopupNode);
            const DRect r = Context()->ScaleRect(ToWindow(Bounds()));
            const DPoint origin = Window()->ScreenOrigin();
            mMenu.Track(Window(), r.left + origin.x, r.top + origin.y);
        } else if (mOnNode && inside(mRightCapRect)) {
            message->AddString(mOnNode->Path(), mOn ? "off" : "on");
            PostMessage(mOnNode, message);
        } else if (DNode* application = nullptr; FindNode(".app", application) && application) {
            auto command = DMessage::Make(kCommandMessage);
            command->AddString("CommandValue", Name());
            PostMessage(application, command);
        }
        return;
    }
    if (mOnNode && inside(mRightCapRect)) {
        const DString toggled = mOn ? "off" : "on";
        message->AddString(mOnNode->Path(), toggled);
        // With a bridge, a riff path is forwarded to it together with the new value. In either
        // branch the on node itself still gets the toggled value through the post that follows.
        if (DNode* bridge = TheSessionBridge()) {
            const DString& path = mOnNode->Path();
            if (path.StartsWith(".app.lb.riff") || path.StartsWith(".app.lb.TAPERIFF")) {
                auto forward = DMessage::Make(kSelectorBridgeValue);
                forward->AddString("path", path);
                forward->AddString(path, toggled);
                PostMessage(bridge, forward);
            }
        } else {
            NodeChanged(TargetPath());
        }
        PostMessage(mOnNode, message);
    } else if (mTargetNode) {
        // The button's own value is posted whether or not it is selected, so a second click
        // repeats the choice and does not clear it.
        message->AddString(mTargetNode->Path(), mValue);
        PostMessage(mTargetNode, message);
    }
}

}  // namespace quillfen
