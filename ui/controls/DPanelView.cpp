/*
 * Assembles a panel of controls from a resource's descriptions and connects them to nodes. The Add
 * methods create controls, give them a node path and collect them in mControls; Build makes them
 * child views and places them, and BindControls turns the paths into watched nodes. Creation,
 * placing and binding are separate steps that share only that list. A control belongs to the panel
 * until it gets a parent view, and to the view tree from then on.
 */
#include "ui/controls/DPanelView.h"

#include "core/DException.h"
#include "ui/controls/DButton.h"
#include "ui/controls/DKnob.h"
#include "ui/controls/DLabel.h"
#include "ui/controls/DMeter.h"
#include "ui/controls/DPopupLabel.h"
#include "ui/framework/DGraphicsContext.h"
#include "ui/framework/DWindow.h"

namespace quillfen {

DPanelView::DPanelView(const DString& name, DPanelResourcePtr resource)
    : DView(name, {0, 0, 0, 0}), mResource(std::move(resource)) {}

DPanelView::~DPanelView() {
    // Controls that never became children (the panel was never built) are the panel's to free;
    // the others go with the view tree.
    for (DPanelControl* control : mControls) {
        if (!control->ParentView()) delete control;
    }
}

// Scans the descriptions in order, so the first of two equal names wins. The result is -1 without
// a resource or a match, and callers must test for it before using it as an index.
int32_t DPanelView::FindControl(const DString& name) const {
    if (!mResource) return -1;
    for (int32_t i = 0; i < mResource->ControlCount(); ++i) {
        DString found;
        if (mResource->ControlDescription(i)->FindString("Name", found) && found == name) return i;
    }
    return -1;
}

// Searches the controls added so far, not the resource's descriptions, so a described control that
// was never added gives null.
DPanelControl* DPanelView::Control(const DString& name) const {
    for (DPanelControl* control : mControls) {
        if (control->Name() == name) return control;
    }
    return nullptr;
}

void DPanelView::ControlBounds(DRect& out, const DString& name) const {
    // Cleared first, so an unknown name yields a zero rectangle. The numbers are the description's
    // own pixels, and converting them to view units is left to the caller, as
    // DMessagePanel::SetMessage does.
    out = {};
    const int32_t index = FindControl(name);
    if (index < 0) return;
    const DMessagePtr d = mResource->ControlDescription(index);
    int64_t v[4] = {0, 0, 0, 0};
    const char* keys[4] = {"boundsleft", "boundstop", "boundswidth", "boundsheight"};
    for (int i = 0; i < 4; ++i) d->FindInt64(keys[i], v[i]);
    out = {float(v[0]), float(v[1]), float(v[2]), float(v[3])};
}

void DPanelView::SetLabelStyle(int32_t drawMode, bool upperCase, const DString& family, float size,
                               const DColor& color) {
    // Only stored here. ApplyLabelStyle copies it to a label while that label is being added, so a
    // change affects later labels and not those already in the panel.
    mStyle = {drawMode, upperCase, family, size, color};
}

void DPanelView::ApplyLabelStyle(DLabel& label) const {
    label.SetDrawMode(mStyle.drawMode);
    label.SetFontName(mStyle.family);
    label.SetUpperCase(mStyle.upperCase);
    label.SetFontSize(mStyle.size);
    label.SetFontColor(mStyle.color);
}

// The list holds plain pointers, and its order is the order in which Build adds the child views.
// Null is ignored.
void DPanelView::AddControl(DPanelControl* control) {
    if (control) mControls.push_back(control);
}

void DPanelView::AddCommandButton(const DString& name, const DString& path, const DString& command,
                                  bool fireOnPress) {
    auto* button = new DCommandButton(name, mResource, FindControlFor("CommandButton", name, path));
    button->SetCommand(command, fireOnPress);
    // Only the path is recorded here and in the other Add methods; the node is looked up in
    // BindControls, so it need not exist yet.
    button->SetNodePath(path);
    AddControl(button);
}

void DPanelView::AddButtonWithSpecial(const DString& name, const DString& path, const DString& on,
                                      const DString& off, const DString& special,
                                      bool sendOnPress) {
    auto* button = new DSimpleButton(name, mResource, FindControlFor("Button", name, path));
    button->SetTexts(on, off, special);
    button->SetSendOnPress(sendOnPress);
    button->SetNodePath(path);
    AddControl(button);
}

void DPanelView::AddButton(const DString& name, const DString& path, const DString& on,
                           const DString& off, bool sendOnPress) {
    // A plain button is one whose special text is empty.
    AddButtonWithSpecial(name, path, on, off, DString(), sendOnPress);
}

void DPanelView::AddIndicator(const DString& name, const DString& path, const DString& on,
                              const DString& off) {
    auto* indicator = new DIndicator(name, mResource, FindControlFor("Indicator", name, path));
    indicator->SetTexts(on, off);
    indicator->SetNodePath(path);
    AddControl(indicator);
}

void DPanelView::AddKnob(const DString& name, const DString& path) {
    auto* knob = new DKnob(name, mResource, FindControlFor("Knob", name, path));
    knob->SetNodePath(path);
    AddControl(knob);
}

void DPanelView::AddSwitchKnob(const DString& name, const DString& path) {
    auto* knob = new DSwitchKnob(name, mResource, FindControlFor("SwitchKnob", name, path));
    knob->SetNodePath(path);
    AddControl(knob);
}

void DPanelView::AddScrollKnob(const DString& name, const DString& path) {
    // Looked up under the same kind, "Knob", as AddKnob uses; only the class of the control
    // differs.
    auto* knob = new DScrollKnob(name, mResource, FindControlFor("Knob", name, path));
    knob->SetNodePath(path);
    AddControl(knob);
}

void DPanelView::AddLabelWithOptions(const DString& name, const DString& path, bool editable,
                                     uint32_t options, const DString& nextView,
                                     int32_t maximumLength) {
    AddLabelControl(new DLabel(name, mResource, FindControlFor("Label", name, path), options), path,
                    editable, nextView, maximumLength);
}

// Finishes a label the caller has allocated and takes it over through AddControl, so a caller can
// supply its own kind of DLabel and must not delete it afterwards.
void DPanelView::AddLabelControl(DLabel* label, const DString& path, bool editable,
                                 const DString& nextView, int32_t maximumLength) {
    label->SetMaximumLength(maximumLength);
    label->SetEditable(editable);
    label->SetNodePath(path);
    ApplyLabelStyle(*label);
    label->SetNextView(nextView);
    AddControl(label);
}

void DPanelView::AddLabel(const DString& name, const DString& path, bool editable,
                          int32_t maximumLength) {
    // Uses options of 0 and, unlike AddLabelControl, sets no next view.
    auto* label = new DLabel(name, mResource, FindControlFor("Label", name, path), 0);
    label->SetMaximumLength(maximumLength);
    label->SetEditable(editable);
    label->SetNodePath(path);
    ApplyLabelStyle(*label);
    AddControl(label);
}

void DPanelView::AddMeter(const DString& name, const DString& path) {
    auto* meter = new DMeter(name, mResource, FindControlFor("Meter", name, path));
    meter->SetNodePath(path);
    AddControl(meter);
}

void DPanelView::AddScaledMeter(const DString& name, const DString& path,
                                const std::vector<float>& marks, float rise, float fall) {
    // The marks come in decibels and in rising order; rise and fall are the largest steps the
    // display takes per timer tick.
    auto* meter =
        new DMeter(name, mResource, FindControlFor("Meter", name, path), marks, rise, fall);
    meter->SetNodePath(path);
    AddControl(meter);
}

void DPanelView::AddTextList(const DString& name, const DString& path) {
    // The same class as in AddNestedList, but looked up under another kind and left with its own
    // default separator and option.
    auto* label =
        new DNestedPopupLabel(name, mResource, FindControlFor("TextListControl", name, path));
    label->SetNodePath(path);
    ApplyLabelStyle(*label);
    AddControl(label);
}

void DPanelView::AddNestedList(const DString& name, const DString& path, char separator,
                               bool option) {
    auto* label = new DNestedPopupLabel(name, mResource, FindControlFor("TextControl", name, path));
    label->SetNodePath(path);
    ApplyLabelStyle(*label);
    label->SetSeparator(separator);
    label->SetOption(option);
    AddControl(label);
}

void DPanelView::AddSpinner(const DString& name, const DString& path, float increment,
                            float divisor) {
    auto* spinner = new DScalableSpinner(name, mResource, FindControlFor("Spinner", name, path));
    spinner->SetIncrement(increment);
    spinner->SetDivisor(divisor);
    spinner->SetNodePath(path);
    ApplyLabelStyle(*spinner);
    AddControl(spinner);
}

void DPanelView::AddCustom(const DString& name, const DString& path, DControlCreator& creator) {
    // The unique_ptr owns the control until release passes it to the list, so a failure while
    // setting the path frees it. A creator may return null, and then nothing is added.
    std::unique_ptr<DPanelControl> control =
        creator.Create(name, mResource, FindControlFor("Custom", name, path));
    if (!control) return;
    control->SetNodePath(path);
    AddControl(control.release());
}

void DPanelView::SizeToBackdrop() {
    const DGraphicsContext* context = Context().get();
    DPoint size{float(mBackdrop.Width()), float(mBackdrop.Height())};
    // The image is measured in pixels and the view in scaled units. Without a graphics context the
    // pixel size is used as it is.
    if (context) size = context->UnscalePoint(size);
    Resize(size.x, size.y);
}

void DPanelView::SetBackdrop(int32_t number) {
    // The number is kept even when there is no window or resource to load from, since Build loads
    // the backdrop by this number later.
    mBackdropNumber = number;
    if (!Window() || !mResource) return;
    mResource->BackdropImage(mBackdrop, number);
    SizeToBackdrop();
    Invalidate();
}

void DPanelView::Build() {
    if (mResource) mResource->BackdropImage(mBackdrop, mBackdropNumber);
    SizeToBackdrop();
    for (DPanelControl* control : mControls) {
        int64_t left = 0, top = 0;
        control->Description()->FindInt64("boundsleft", left);
        control->Description()->FindInt64("boundstop", top);
        // A panel attached again keeps its children where they are.
        if (!control->ParentView()) AddView(control);
        // Descriptions give pixels, so the position is converted with the current context. This is
        // done on each call, also for controls that are already children.
        DPoint at{float(left), float(top)};
        if (Context()) at = Context()->UnscalePoint(at);
        control->SetPosition(at.x, at.y);
    }
}

void DPanelView::Draw(const DRect&) { DrawBitmapAt(mBackdrop, 0, 0); }

// Finds where a control's path starts and what is left to look up from there. "<this>/gain" gives
// the panel and the remainder "/gain"; a path starting with "." or "~" is looked up from the panel
// at once, leaving no remainder. Another anchor, a plain path or a failed lookup gives null, which
// BindControls takes as a sign to try the panel's target.
DNode* DPanelView::ResolvePath(DString path, DString& remainder) {
    remainder.clear();
    if (!path.empty() && path[0] == '<') {
        const size_t close = path.find('>');
        const DString anchor(close == DString::npos ? path : DString(path.substr(0, close + 1)));
        remainder = close == DString::npos ? DString() : DString(path.substr(close + 1));
        return anchor == "<this>" ? this : nullptr;
    }
    if (!path.empty() && (path[0] == '.' || path[0] == '~')) {
        DNode* node = nullptr;
        return FindNode(path, node) ? node : nullptr;
    }
    return nullptr;
}

void DPanelView::BindControls() {
    if (IsCondemned()) return;
    for (DPanelControl* control : mControls) {
        DString remainder;
        DNode* start = ResolvePath(control->NodePath(), remainder);
        DNode* target = nullptr;
        // With no start of its own, the path is looked up whole from the panel's target. The
        // remainder must be set again, since ResolvePath may have cut an anchor off it.
        if (!start) {
            start = Target();
            remainder = control->NodePath();
        }
        // A failed lookup counts as no node, so a control whose path no longer resolves is given
        // null to watch instead of keeping its former node.
        if (start && !start->FindNode(remainder, target)) target = nullptr;
        // Skipping controls that already have the right node means that binding again touches only
        // those whose node changed.
        if (target == control->Target()) continue;
        try {
            control->Watch(target);
        } catch (const DException& e) {
            // A control that refuses its node (a popup label on a node without choices) stays
            // unbound; the panel's other controls still bind.
            e.Log();
        }
    }
}

void DPanelView::TargetReleased(DNode* node) {
    // Calls for a node other than the panel's own target are ignored, so the controls keep their
    // nodes.
    if (!node || node != Target()) return;
    ForgetTarget();
    for (DPanelControl* control : mControls) {
        // Each control lets go of its node; one that watches the node going away is already
        // dropped by that node.
        DNode* target = control->Target();
        if (target && target != node) target->RemoveTarget(control);
        // Passes the control's own node, which can differ from the panel's. It was read before
        // RemoveTarget, so both calls name the same node.
        control->TargetReleased(target);
    }
}

void DPanelView::Handle(DMessagePtr message) {
    DString next, old;
    // Both names must be present for the message to count as a focus change; otherwise it goes on
    // to the base class.
    if (message && message->What() == DLabel::kPassFocusMessage &&
        message->FindStringItem("nextview", next) && message->FindStringItem("oldview", old)) {
        // The old view is made inactive before the next becomes active, so the handover does not
        // leave both active. A name that finds no view is skipped, and the message still counts as
        // handled.
        if (DView* view = FindView(old)) view->SetActive(false);
        if (DView* view = FindView(next)) view->SetActive(true);
        return;
    }
    DView::Handle(message);
}

}  // namespace quillfen
