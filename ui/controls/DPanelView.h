#pragma once
// The view of one skin panel: it draws the resource's backdrop, owns the panel's controls, places
// each where its description says and binds each to a node by its path. Builders make the panel
// over a shared resource and add controls through the typed creators; the panel sizes itself to
// the backdrop and lays the controls out when it is attached to a window (Build).
//
// Paths: "<this>..." names a node inside the panel's own tree ("<this>~rifflistview.RiffList"),
// a path beginning with "." is absolute and "." alone is the root, a path beginning with "~"
// climbs from the panel; any other path is relative to the node the panel watches (the empty
// path names that node). A path that resolves to nothing leaves its control unbound.
//
// Threads: the window's thread (or the building thread before the panel is attached).

#include <vector>

#include "ui/controls/DControlCreator.h"
#include "ui/framework/DPanelControl.h"

namespace quillfen {

class DLabel;

class DPanelView : public DView {
public:
    struct LabelStyle {
        int32_t drawMode = 1;
        bool upperCase = true;
        DString family = "Comsat NavyUnit";
        float size = -1.0f;
        DColor color{0, 0, 0, 255};
    };

    DPanelView(const DString& name, DPanelResourcePtr resource);
    ~DPanelView() override;

    const DPanelResourcePtr& Resource() const { return mResource; }
    const std::vector<DPanelControl*>& Controls() const { return mControls; }
    // The first description named so, -1 when none.
    int32_t FindControl(const DString& name) const;
    int32_t FindControlFor(const DString& type, const DString& name, const DString& path) const {
        return FindControl(name);
    }
    // The control made for a Name, null when none.
    DPanelControl* Control(const DString& name) const;

    // Resolves a path from the panel: a node, or null and the remainder to look up from the
    // watched node.
    virtual DNode* ResolvePath(DString path, DString& remainder);
    // The description's bounds (backdrop pixels); 0, 0, 0, 0 for a name without description.
    virtual void ControlBounds(DRect& out, const DString& name) const;
    virtual void SetBackdrop(int32_t number);
    virtual int32_t BackdropIndex() const { return mBackdropNumber; }
    virtual void SetLabelStyle(int32_t drawMode, bool upperCase, const DString& family, float size,
                               const DColor& color);
    const LabelStyle& Style() const { return mStyle; }

    void AddCommandButton(const DString& name, const DString& path, const DString& command,
                          bool fireOnPress);
    void AddButtonWithSpecial(const DString& name, const DString& path, const DString& on,
                              const DString& off, const DString& special, bool sendOnPress);
    void AddButton(const DString& name, const DString& path, const DString& on, const DString& off,
                   bool sendOnPress);
    void AddIndicator(const DString& name, const DString& path, const DString& on,
                      const DString& off);
    void AddKnob(const DString& name, const DString& path);
    void AddSwitchKnob(const DString& name, const DString& path);
    void AddLabelWithOptions(const DString& name, const DString& path, bool editable,
                             uint32_t options, const DString& nextView, int32_t maximumLength);
    void AddLabel(const DString& name, const DString& path, bool editable, int32_t maximumLength);
    // A label of the caller's own class (made with FindControlFor("Label", ...)), styled and
    // bound as AddLabelWithOptions does it; the panel owns it.
    void AddLabelControl(DLabel* label, const DString& path, bool editable, const DString& nextView,
                         int32_t maximumLength);
    // Part of the builders' interface (a linear meter); the shipped panels use scaled meters only.
    void AddMeter(const DString& name, const DString& path);
    void AddScaledMeter(const DString& name, const DString& path, const std::vector<float>& marks,
                        float rise, float fall);
    void AddTextList(const DString& name, const DString& path);
    void AddNestedList(const DString& name, const DString& path, char separator, bool option);
    void AddScrollKnob(const DString& name, const DString& path);
    void AddSpinner(const DString& name, const DString& path, float increment, float divisor);
    void AddCustom(const DString& name, const DString& path, DControlCreator& creator);
    void AddControl(DPanelControl* control);

    // Build: the backdrop, the panel's size and its controls as children at their places.
    void Build();
    void AttachedToWindow() override { Build(); }
    void Draw(const DRect& part) override;
    // Binding: every control watches what its path names from the panel and its watched node.
    void BindControls();
    void TargetChanged() override { BindControls(); }
    void TargetReleased(DNode* node) override;
    void Handle(DMessagePtr message) override;

    const DBitmap& Backdrop() const { return mBackdrop; }

private:
    void ApplyLabelStyle(DLabel& label) const;
    void SizeToBackdrop();

    DPanelResourcePtr mResource;
    std::vector<DPanelControl*> mControls;
    DBitmap mBackdrop;
    int32_t mBackdropNumber = 1;
    LabelStyle mStyle;
};

}  // namespace quillfen
