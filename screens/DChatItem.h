#pragma once
// The chat view's items: a musician present (DMusicianItem: the name as a link to the profile
// and the picture) and a chat line (DChatItem: a speech bubble with the sender's picture, the
// text broken into lines that fit 0.68 of the item's width, the item growing by one bubble row
// for each line after the first). The user's own lines are mirrored: their bubble opens to the
// left and their name sits on the right.
//
// Threads: the window's thread.

#include "ui/controls/DMessagePanel.h"
#include "ui/framework/DBitmap.h"

namespace quillfen {

// The sender's name as a link to the profile page, as both items show it.
struct DChatLinkStyle {
    static void Apply(DTextButton& link);
};

class DMusicianItem : public DMessagePanel {
public:
    DMusicianItem(const DString& name, DPanelResourcePtr resource, DMessagePtr message);
    const DString& Musician() const { return mMusician; }
    void AttachedToWindow() override;
    // The picture stands in for the panel's backdrop.
    void DrawBackground(const DRect& part) override;
    void Draw(const DRect&) override {}

private:
    DString mMusician;
    DRect mAvatarRect{0, 0, 0, 0};
    DBitmap mAvatar;
};

class DChatItem : public DMessagePanel {
public:
    // A single word longer than this is cut into pieces of this many characters.
    static constexpr size_t kWordCut = 30;
    static constexpr float kLineShare = 0.68f;

    DChatItem(const DString& name, bool own, DPanelResourcePtr resource, DMessagePtr message);
    bool IsOwn() const { return mOwn; }
    const DString& Text() const { return mText; }
    const DString& Creator() const { return mCreator; }
    const DStringList& Lines() const { return mLines; }
    // Breaks a text into lines no wider than the limit, as the bubble shows them.
    static DStringList BreakLines(const DString& text, float limit,
                                  const std::function<float(const DString&)>& measure);

    void AttachedToWindow() override;
    // The bubble stands in for the panel's backdrop.
    void DrawBackground(const DRect& part) override;
    void Draw(const DRect&) override {}

private:
    bool mOwn;
    DString mText;
    DStringList mLines;
    DString mCreator;
    DRect mLeftRect{0, 0, 0, 0}, mRightRect{0, 0, 0, 0}, mMiddleRect{0, 0, 0, 0},
        mAvatarRect{0, 0, 0, 0};
    DBitmap mLeft, mRight, mMiddle, mAvatar;
    bool mBuilt = false;
};

}  // namespace quillfen
