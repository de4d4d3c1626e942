/*
 * Binds a label to a string choice node and turns a mouse press into one whole modal edit: open
 * the menu, let the pick reach the node, report the gesture's end. TargetChanged captures the
 * node, and the nested form hands it to its menu at each opening. Values reach the text through
 * Notify, where the nested form may shorten them.
 */
#include "ui/controls/DPopupLabel.h"

#include "audio/graph/DControlStringNode.h"
#include "core/DException.h"
#include "core/DLog.h"
#include "ui/framework/DGraphicsContext.h"
#include "ui/framework/DWindow.h"

namespace quillfen {

DPopupLabel::DPopupLabel(const DString& name, DPanelResourcePtr resource, int32_t index)
    : DLabel(name, std::move(resource), index, 0) {}

void DPopupLabel::TargetChanged() {
    // Cleared first, so that neither a null target nor the exception below leaves a pointer to the
    // former node.
    mStringNode = nullptr;
    if (!Target()) return;
    auto state = DMessage::Make(kValueMessage);
    Target()->StoreState(*state);
    state->FindString(TargetPath(), TextField());
    Invalidate();
    // The field holds the whole value at this point; the virtual call lets the nested form cut it
    // down from the same message.
    Notify(state);
    mStringNode = dynamic_cast<DControlStringNode*>(Target());
    if (!mStringNode)
        throw DException(-1, "PopupLabel only targets DControlStringNode.", ".\\DPopupLabel", 51);
}

void DPopupLabel::MouseDown(const DPoint&, int32_t) {
    if (IsEditing()) return;
    BeginEditing();
    EndEditing();
}

DNestedPopupLabel::DNestedPopupLabel(const DString& name, DPanelResourcePtr resource, int32_t index)
    : DPopupLabel(name, std::move(resource), index) {}

void DNestedPopupLabel::Notify(DMessagePtr message) {
    DString value;
    if (!message || !message->FindString(TargetPath(), value) || !mLastPieceOnly) return;
    DStringList pieces;
    value.Tokenize(mMenu.Separator(), pieces);
    // With '/' as separator, "Kits/Rock/Dry" is shown as "Dry".
    if (!pieces.empty()) SetText(pieces.back());
    Invalidate();
}

void DNestedPopupLabel::BeginEditing() {
    if (!StringNode() || !Window()) return;
    mMenu.SetNode(StringNode());
    DRect r = ToWindow(VisibleRect());
    r.top += TextRect().top + TextRect().height;
    if (Context()) r = Context()->ScaleRect(r);
    const DPoint origin = Window()->ScreenOrigin();
    mMenuPoint = {r.left + origin.x, r.top + origin.y};
    mMenu.Track(Window(), mMenuPoint.x, mMenuPoint.y);
}

void DNestedPopupLabel::EndEditing() {
    EndGesture();
    DNode* node = Target();
    if (!node) return;
    const DString& path = TargetPath();
    // The 7 cut off below is the length of "Drummer": ".app.x.drumbay.Drummer" becomes
    // ".app.x.drumbay.Part".
    if (path.EndsWith(".drumbay.Drummer")) {
        // The drummer's part follows the session: its sibling "Part" ends the gesture too.
        const DString partPath = DString(path.substr(0, path.size() - 7)) + "Part";
        DebugPrint("DPopupLabel::MouseDown Path %s\n", partPath.CStr());
        DNode* app = nullptr;
        DNode* part = nullptr;
        if (FindNode(".app", app) && app && app->FindNode(partPath, part) && part) {
            auto message = DMessage::Make(kGestureEnds);
            message->AddString("controlnode", part->Path());
            message->AddString("panel", Path());
            PostMessage(part, message);
        }
    } else if (path.StartsWith(".app.lb.riff") || path.StartsWith(".app.lb.TAPERIFF")) {
        NodeChanged(path);
    }
}

}  // namespace quillfen
