#pragma once
// A layer's icon: the picture whose path, file name in the resources' "LayerIcons" folder, or
// URL is the value of a string node. A press opens the icon grid (DMatrixBitmapSelectorView) as
// the window's overlay when the node offers several icons; on a node with fewer, a plain left
// click asks the tracker client to show the icon owner's page ("launchlinkmember").
//
// Collaborators' icons are URLs, shown while the user is online; offline, or when a file is
// missing, the button falls back to the stock icon and writes its name back into the node (the
// one change it makes without posting). The collaboration's state comes from the program
// (SetCollaboration): this library sees nothing of the network.
//
// Threads: the window's thread; SetCollaboration from any thread.

#include <functional>
#include <memory>

#include "ui/controls/DMatrixBitmapSelectorView.h"
#include "ui/framework/DColor.h"
#include "ui/framework/DPanelControl.h"

namespace quillfen {

class DIconButton : public DPanelControl {
public:
    static constexpr const char* kStockIcon = "Guitar_Rhythm.png";
    static constexpr const char* kMonitorIconPath = ".app.lb.mlyr.icon";
    static constexpr const char* kSelectorName = "LayerIconSelector";
    // Above this top (view units) a place-at-top button opens the grid downwards.
    static constexpr float kTopZone = 55.0f;

    // What the program tells of the collaboration; unset parts count as offline and no client.
    struct Collaboration {
        std::function<bool()> loggedIn;
        std::function<bool()> connected;
        // A user icon reference or URL to the URL of the picture, and to its owner's name.
        std::function<DString(const DString&)> iconURL;
        std::function<DString(const DString&)> userName;
        std::function<DNode*()> trackerClient;
    };
    static void SetCollaboration(Collaboration collaboration);

    DIconButton(const DString& name, DPanelResourcePtr resource, int32_t index, bool placeAtTop);
    ~DIconButton() override;

    const DString& IconPath() const { return mIconPath; }
    const DBitmap& Icon() const { return mIcon; }
    DMatrixBitmapSelectorView* Selector() const { return mSelector.get(); }
    bool LinkArmed() const { return mLinkArmed; }
    void SetTint(const DColor& tint) { mTint = tint; }

    void Notify(DMessagePtr message) override;
    void AttachedToWindow() override;
    void Draw(const DRect& part) override;
    void MouseDown(const DPoint& point, int32_t buttons) override;
    void MouseUp(const DPoint& point, int32_t buttons) override;
    void TargetChanged() override;
    void Handle(DMessagePtr message) override;

private:
    size_t ChoiceCount() const;
    void FallBack(DString& value);
    void Redraw();
    void LoadIcon(const DString& source);

    std::unique_ptr<DMatrixBitmapSelectorView> mSelector;
    DBitmap mFrame;
    DBitmap mIcon;
    DString mIconPath;
    // The path or URL the icon is read from (mIconPath may be a bare name in the icon folder).
    DString mIconSource;
    DColor mTint{255, 255, 255, 255};
    bool mPlaceAtTop;
    bool mLinkArmed = false;
};

}  // namespace quillfen
