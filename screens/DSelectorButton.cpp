/*
 * Draws a button from a left cap, repeated middle pieces and an optional right cap, and turns
 * presses into messages to the nodes it is tied to. The on node holds the right cap's "on" or
 * "off", the target node holds the value that selects the button, and the popup node feeds a menu.
 * A press posts a new value and leaves the button's own flags alone; Notify updates them when the
 * node reports the value, then asks for a redraw. Draw also records the right cap's rectangle,
 * which MouseDown tests, so the cap answers presses only once it has been drawn.
 */
#include "screens/DSelectorButton.h"

#include <algorithm>
#include <cmath>

#include "audio/graph/DSessionBridge.h"
#include "core/DLog.h"
#include "ui/framework/DGraphicsContext.h"
#include "ui/framework/DWindow.h"
#include "screens/DSelectorPanelView.h"

namespace quillfen {

namespace {

constexpr int32_t kSelectorButtonStoreState = 8;
constexpr int32_t kSelectorButtonCommand = 1;
// Widths of the drawn pieces (view units) for a resource without piece images.
constexpr float kPlainCapWidth = 0.4f;
constexpr float kPlainMidWidth = 0.5f;
constexpr float kPlainRightWidth = 1.2f;

}  // namespace

DSelectorButton::DSelectorButton(DPanelResourcePtr resource, const DString& name,
                                 const DString& value, const DString& secondText, bool popup)
    : DPanelView(name, std::move(resource)), mPopup(popup), mValue(value), mSecondText(secondText) {
    font.Set("AauxMedium", kLabelSize, false, false, false);
    transparent = true;
}

// One node may fill both slots, so the second test keeps it from being removed twice.
// TargetReleased has already emptied the slot of a node that went away first.
DSelectorButton::~DSelectorButton() {
    if (mOnNode) mOnNode->RemoveTarget(this);
    if (mTargetNode && mTargetNode != mOnNode) mTargetNode->RemoveTarget(this);
}

// A selected button is drawn lit only while it also has the active look; the selection itself is
// kept in mSelected.
void DSelectorButton::SetActiveLook(bool active) {
    if (mActive == active) return;
    mActive = active;
    Invalidate();
}

// A node that is not a DControlStringNode leaves mPopupNode null, and a popup button then ignores
// presses.
void DSelectorButton::SetPopupNode(DNode* node) {
    mPopupNode = dynamic_cast<DControlStringNode*>(node);
    if (mPopupNode) mMenu.SetNode(mPopupNode);
}

// Has the node write its state into a scratch message and reads the string filed under the node's
// own path. Returns false when there is none, which the callers treat as off or not selected.
bool DSelectorButton::ReadState(DNode* node, DString& value) const {
    auto state = DMessage::Make(kSelectorButtonStoreState);
    node->StoreState(*state);
    return state->FindString(node->Path(), value);
}

void DSelectorButton::Observe(DNode*& slot, DNode* node) {
    DNode* old = slot;
    // The slot takes the new node first, so the test below asks who still holds the old one.
    slot = node;
    // The on and target nodes may be one node: it stays observed while either slot holds it.
    if (old && old != mOnNode && old != mTargetNode) old->RemoveTarget(this);
    if (node) node->AddTarget(this);
}

void DSelectorButton::SetOnNode(DNode* node) {
    Observe(mOnNode, node);
    DString value;
    // The state is read at once, so the button is right before the first notice comes. A null node
    // counts as off.
    mOn = node && ReadState(node, value) && value == "on";
    Invalidate();
}

void DSelectorButton::SetTargetNode(DNode* node) {
    Observe(mTargetNode, node);
    DString value;
    mSelected = node && ReadState(node, value) && value == mValue;
    Invalidate();
}

// Forgets a node that is going away, in both slots if it fills both, so that neither the
// destructor nor a press uses it later.
void DSelectorButton::TargetReleased(DNode* node) {
    if (node && node == mOnNode) mOnNode = nullptr;
    if (node && node == mTargetNode) mTargetNode = nullptr;
    DPanelView::TargetReleased(node);
}

void DSelectorButton::Notify(DMessagePtr notice) {
    DString value;
    if (mOnNode && notice->FindString(mOnNode->Path(), value)) {
        mOn = value == "on";
        Invalidate();
    }
    // Not an alternative to the test above: one notice can carry both paths, or both slots may
    // hold the same node.
    if (mTargetNode && notice->FindString(mTargetNode->Path(), value)) {
        const bool selected = value == mValue;
        if (selected != mSelected) {
            mSelected = selected;
            Invalidate();
        }
    }
}

void DSelectorButton::AttachedToWindow() {
    DPanelView::AttachedToWindow();
    LoadPieces();
}

// Fills the piece table from three controls of the panel resource, the frames of each going into
// consecutive entries. The images count only as a full set: if one of the eight fails to load,
// mPiecesLoaded ends false and the whole button is drawn with plain fills.
void DSelectorButton::LoadPieces() {
    const struct {
        const char* name;
        int frames[4];
        int count;
        int first;
    } kSources[] = {{"selectleft", {0, 2}, 2, kLeftSelected},
                    {"selectmid", {0, 2}, 2, kMidSelected},
                    {"selectright", {0, 1, 2, 3}, 4, kRightSelected}};
    mPiecesLoaded = true;
    for (const auto& source : kSources) {
        const int32_t index = FindControl(source.name);
        for (int i = 0; i < source.count; ++i) {
            DBitmap& piece = mPieces[source.first + i];
            if (index >= 0 && Resource())
                Resource()->LoadImage(index, DPanelResource::kVisual, source.frames[i], piece);
            else
                piece.Release();
            mPiecesLoaded = mPiecesLoaded && piece.IsLoaded();
        }
    }
}

// Gives image sizes converted from pixels to view units, or the plain widths at full button
// height. The comparisons rely on the piece numbers running left, middle, right.
DPoint DSelectorButton::PieceSize(int piece) const {
    if (mPiecesLoaded) {
        const DBitmap& image = mPieces[piece];
        const DPoint pixels{float(image.Width()), float(image.Height())};
        return Context() ? Context()->UnscalePoint(pixels) : pixels;
    }
    const float width = piece <= kLeft  ? kPlainCapWidth
                        : piece <= kMid ? kPlainMidWidth
                                        : kPlainRightWidth;
    return {width, Bounds().height};
}

// Shrinks the label for low buttons but never raises it above kLabelSize.
void DSelectorButton::FitLabelTo(float height) {
    font.SetSize(std::min(kLabelSize, height * kLabelShareOfHeight));
}

// Room for the label plus two middle pieces and the right cap, and two more middle pieces for a
// popup's arrow. With plain pieces that is 2 * 0.5 + 1.2 = 2.2 units besides the text, or 3.2 with
// a popup. Without a context the text cannot be measured and is left out.
float DSelectorButton::PreferredWidth() {
    const float mid = PieceSize(kMid).x;
    float width = 2 * mid + PieceSize(kRight).x + (mPopup ? 2 * mid : 0.0f);
    if (Context()) width += Context()->MeasureText(Name(), font);
    return width;
}

// The area that opens the menu is taller than the arrow drawn in it: 80% of the height, against
// the arrow's 30%.
DRect DSelectorButton::PopupArrowRect() const {
    const DRect bounds = Bounds();
    return {PieceSize(kLeft).x, 0.1f * bounds.height, 2 * PieceSize(kMid).x, 0.8f * bounds.height};
}

void DSelectorButton::DrawPiece(int piece, float x) {
    const DPoint size = PieceSize(piece);
    const DRect destination{x, 0, size.x, size.y};
    if (mPiecesLoaded) {
        DrawBitmap(mPieces[piece], mPieces[piece].Bounds(), destination, 1.0f);
        return;
    }
    const bool lit = piece == kLeftSelected || piece == kMidSelected || piece == kRightSelected ||
                     piece == kRightSelectedOn;
    const bool on = piece == kRightSelectedOn || piece == kRightOn;
    const bool cap = piece >= kRightSelected;
    DClipState state = FrameState();
    state.fillColor = on ? kPlainCapOn : cap ? kPlainCapOff : lit ? kPlainLit : kPlainFace;
    PushState(state);
    DrawFill(destination);
    PopState();
}

void DSelectorButton::Draw(const DRect& part) {
    const DRect bounds = Bounds();
    DClipState state = FrameState();
    state.penColor = kTextColor;
    state.fillColor = kTextColor;
    state.penWidth = 0.2f;
    PushState(state);
    const bool lit = mSelected && mActive;
    const int left = lit ? kLeftSelected : kLeft;
    const int mid = lit ? kMidSelected : kMid;
    const int right = lit ? (mOn ? kRightSelectedOn : kRightSelected) : (mOn ? kRightOn : kRight);
    const float leftWidth = PieceSize(left).x, midWidth = PieceSize(mid).x,
                rightWidth = PieceSize(right).x;
    DrawPiece(left, 0);
    float x = leftWidth;
    // Middle pieces are laid while another one and the right cap still fit. With plain pieces and
    // a width of 5 they start at 0.4, 0.9 and so on to 2.9, and the right cap goes at 3.4. The
    // test for a positive width keeps a zero-width piece from looping forever.
    while (midWidth > 0 && x + midWidth + rightWidth < bounds.width) {
        DrawPiece(mid, x);
        x += midWidth;
    }
    if (!mSecondText.empty()) {
        DrawPiece(right, x);
        mRightCap = {x, 0, rightWidth, PieceSize(right).y};
    }
    // DrawPiece pushed states of its own; the text takes the button's colour again.
    PushState(state);
    const float textLeft = leftWidth + (mPopup ? 2 * midWidth : 0.0f);
    DrawText(Name(), {textLeft, 0, bounds.width - (leftWidth + rightWidth), 0.8f * bounds.height},
             false, 1);
    PopState();
    PopState();
    if (mPopup && Context()) {
        DClipState arrow = FrameState();
        arrow.fillColor =
            mPopupNode && !mPopupNode->Value().empty() ? DColor{0, 0, 0, 255} : kTextColor;
        PushState(arrow);
        DGraphicsContext& context = *Context();
        const float h = bounds.height;
        // The path is given straight to the context, so its corners are converted to window
        // coordinates here.
        const DPoint a = ToWindow(DPoint{leftWidth, 0.2f * h}),
                     b = ToWindow(DPoint{leftWidth + 2 * midWidth, 0.2f * h}),
                     c = ToWindow(DPoint{leftWidth + midWidth, 0.5f * h});
        context.ResetPath();
        context.AddPathLine(a, b);
        context.AddPathLine(b, c);
        context.AddPathLine(c, a);
        context.ClosePath();
        context.FillPath();
        context.ResetPath();
        PopState();
    }
}

void DSelectorButton::MouseDown(const DPoint& point, int32_t buttons) {
    auto message = DMessage::Make(kSelectorButtonStoreState);
    if (mPopup) {
        if (!mPopupNode) return;
        // While nothing is chosen, a press anywhere on the button opens the menu; afterwards only
        // the arrow does, and the rest is left to the cap and the command.
        if (mPopupNode->Value().empty() || PopupArrowRect().Contains(point)) {
            DebugPrint("DSelectorButton::MouseDown - POPUP\n");
            mMenu.SetNode(mPopupNode);
            if (DWindow* window = Window()) {
                const DRect visible = Context() ? Context()->ScaleRect(ToWindow(VisibleRect()))
                                                : ToWindow(VisibleRect());
                const DPoint origin = window->ScreenOrigin();
                mMenu.Track(window, visible.left + origin.x, visible.top + origin.y);
            }
        } else if (mOnNode && mRightCap.Contains(point)) {
            message->AddString(mOnNode->Path(), mOn ? "off" : "on");
            PostMessage(mOnNode, message);
        } else {
            // The label doubles as the command: its text is posted to the root node as
            // "CommandValue".
            auto command = DMessage::Make(kSelectorButtonCommand);
            command->AddString("CommandValue", Name());
            DNode* app = nullptr;
            if (FindNode(".", app) && app) PostMessage(app, command);
        }
        return;
    }
    if (mOnNode && mRightCap.Contains(point)) {
        const DString value = mOn ? "off" : "on";
        message->AddString(mOnNode->Path(), value);
        if (DNode* bridge = TheSessionBridge()) {
            // With a session bridge, a switch under one of these two path prefixes is also posted
            // to it as a parameter change, besides the message the node gets below.
            const DString& path = mOnNode->Path();
            if (path.StartsWith(".app.lb.riff") || path.StartsWith(".app.lb.TAPERIFF")) {
                auto change = DMessage::Make(kBridgeParameterChange);
                change->AddString("path", path);
                change->AddString(path, value);
                PostMessage(bridge, change);
            }
        } else {
            NodeChanged(TargetPath());
        }
        PostMessage(mOnNode, message);
    } else if (mTargetNode) {
        // A press outside the right cap selects: the target node is sent this button's value, and
        // a DSelectorPanelView parent is activated.
        message->AddString(mTargetNode->Path(), mValue);
        PostMessage(mTargetNode, message);
        if (auto* bar = dynamic_cast<DSelectorPanelView*>(ParentView())) bar->Activate();
    }
}

}  // namespace quillfen
