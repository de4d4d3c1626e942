#pragma once
// The base of every control on a skin panel. It ties a view to its description and images in the
// panel resource (by description index), to the node it watches (by a node path that its panel
// resolves) and to an off-screen copy of a mask frame, used for hit testing and the disabled
// look. A mask is white (any colour with blue) where the control reacts and black elsewhere.
//
// Threads: the thread of the window that holds the control; nodes reach it by posted messages.

#include <memory>

#include "ui/framework/DBitmapContext.h"
#include "ui/framework/DPanelResource.h"
#include "ui/framework/DView.h"

namespace quillfen {

class DPanelControl : public DView {
public:
    // Gesture notices posted to the watched node.
    static constexpr int32_t kGestureBegins = 15;
    static constexpr int32_t kGestureEnds = 16;

    DPanelControl(const DString& name, DPanelResourcePtr resource, int32_t index);
    ~DPanelControl() override;

    int32_t Index() const { return mIndex; }
    const DString& NodePath() const { return mNodePath; }
    void SetNodePath(const DString& path) { mNodePath = path; }
    const DPanelResourcePtr& Resource() const { return mResource; }
    // Never null: a control without a description in its resource gets an empty one.
    const DMessagePtr& Description() const { return mDescription; }
    bool IsDisabled() const { return mDisabled; }

    // An owned copy of the image becomes the hit mask; an empty image removes it.
    void BuildOffscreen(const DBitmap& image);
    const DBitmapContext* Offscreen() const { return mOffscreen.get(); }
    // The point (bounds coordinates) falls on a lit pixel (blue above 0) of the hit mask,
    // strictly inside the bounds and the mask.
    bool HitTest(const DPoint& point) const;
    // The rectangle the lit part (blue above 128) of the hit mask covers, in view units.
    DRect OpaqueBounds() const;
    void BeginGesture();
    void EndGesture();

    // Sizes the control to its visual frame 0 (its attach step; controls that attach otherwise
    // call it).
    void Build();
    void AttachedToWindow() override { Build(); }
    void DrawOverChildren(const DRect& part) override;
    void Handle(DMessagePtr message) override;

protected:
    // A frame of this control's images (empty when there is none).
    void LoadFrame(int32_t kind, int32_t frame, DBitmap& out) const;
    int32_t FrameCount(int32_t kind) const;
    // Pixels to view units through the window's scale.
    DPoint Unscale(float width, float height) const;
    DRect ScaledBounds() const;
    // The string, 64-bit integer or float the description holds under a key.
    bool DescriptionInt(const DString& key, int64_t& out) const;

private:
    void PostGesture(int32_t code);

    DString mNodePath;
    DPanelResourcePtr mResource;
    int32_t mIndex;
    DMessagePtr mDescription;
    std::unique_ptr<DBitmapContext> mOffscreen;
    bool mDisabled = false;
};

}  // namespace quillfen
