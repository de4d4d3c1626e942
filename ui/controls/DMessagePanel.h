#pragma once
// A panel view that shows texts with web links: each link is a text button placed at the
// rectangle of one control description of the panel, whose click sends "launchlinkurl" with the
// link's address to the button's target. The texts and addresses may come from a table of
// strings given to the panel ("key" and "key_url"), so one layout serves several wordings. The
// collaboration views build their musician and chat items on it.
//
// Threads: the window's thread, like every view.

#include "core/DMessage.h"
#include "ui/controls/DPanelView.h"
#include "ui/controls/DTextButton.h"
#include "ui/framework/DColor.h"

namespace quillfen {

class DMessagePanel : public DPanelView {
public:
    DMessagePanel(const DString& name, DPanelResourcePtr resource, DMessagePtr texts);

    // Applies to links made afterwards. Part of the panel's virtual interface; no caller restyles
    // its links yet.
    virtual void SetTextStyle(const DString& family, float size, const DColor& color);
    // Makes one link, a child view owned by the panel; keepOwnStyle leaves the button's own
    // colours and font.
    DTextButton* SetMessage(const DString& boundsName, const DString& key, DString address,
                            DString text, int32_t alignment, bool keepOwnStyle);

    const DColor& TextColor() const { return mTextColor; }

private:
    DMessagePtr mTexts;
    DColor mTextColor{0, 0, 0, 255};
    float mFontSize = 1.2f;
    DString mFontFamily = "AauxMedium";
};

}  // namespace quillfen
