/*
 * Builds link buttons on a panel: text and address are looked up by key in an optional table, the
 * place comes from a named control description, and the current style is applied on request.
 */
#include "ui/controls/DMessagePanel.h"

#include "ui/framework/DGraphicsContext.h"

namespace quillfen {

DMessagePanel::DMessagePanel(const DString& name, DPanelResourcePtr resource, DMessagePtr texts)
    : DPanelView(name, std::move(resource)), mTexts(std::move(texts)) {}

void DMessagePanel::SetTextStyle(const DString& family, float size, const DColor& color) {
    mFontFamily = family;
    mFontSize = size;
    mTextColor = color;
}

DTextButton* DMessagePanel::SetMessage(const DString& boundsName, const DString& key,
                                       DString address, DString text, int32_t alignment,
                                       bool keepOwnStyle) {
    if (mTexts) {
        mTexts->FindString(key, text);
        mTexts->FindString(key + "_url", address);
    }
    DRect frame;
    ControlBounds(frame, boundsName);
    // The description's bounds are in pixels while views use scaled units, hence the conversion.
    // An unknown name gives an all-zero rectangle.
    if (Context()) frame = Context()->UnscaleRect(frame);
    auto message = DMessage::Make(kCommandMessage);
    message->AddString("CommandValue", "launchlinkurl");
    message->AddString("url", address);
    auto* button = new DTextButton(text, frame, text, message);
    button->SetAlignment(alignment);
    AddView(button);
    // The values are set on the button now, so a later SetTextStyle does not reach it.
    if (!keepOwnStyle) {
        button->backgroundColor = backgroundColor;
        button->SetColor(mTextColor);
        button->font.SetFamily(mFontFamily);
        button->font.SetSize(mFontSize);
    }
    return button;
}

}  // namespace quillfen
