#pragma once
// The join action of the collaboration lists: white centred text on the shared blue picture
// "bluerect.png" of the resources folder. The whole button is the hit area; a release over it
// posts the message, or the user command, to the target node. Pressed, the text sits 0.1 lower
// and further right.
//
// Threads: the window's thread, like every view. The shared picture is loaded once, by the first
// join button attached, and kept for the program's life.

#include "core/DMessage.h"
#include "ui/framework/DBitmap.h"
#include "ui/framework/DView.h"

namespace quillfen {

class DJoinButton : public DView {
public:
    static constexpr const char* kPicture = "bluerect.png";
    static constexpr float kPressedShift = 0.1f;

    DJoinButton(const DString& name, const DRect& frame, const DString& text, DMessagePtr message);
    DJoinButton(const DString& name, const DRect& frame, const DString& text,
                const DString& command);

    void SetAlignment(int32_t alignment);
    void SetText(const DString& text);
    void SetDisabled(bool disabled) { mDisabled = disabled; }
    const DString& Text() const { return mText; }
    bool IsPressed() const { return mPressed; }
    // Where the text is drawn: the bounds, shifted while pressed.
    DRect TextBox() const;
    // The shared picture (null before the first attach, or when the file could not be read).
    static const DBitmap* Picture();

    void AttachedToWindow() override;
    void Draw(const DRect& part) override;
    void MouseDown(const DPoint& point, int32_t buttons) override;
    void MouseUp(const DPoint& point, int32_t buttons) override;
    void MouseMoved(const DPoint& point, int32_t buttons) override;

private:
    bool Inside(const DPoint& point) const;

    int32_t mAlignment = 1;
    bool mPressed = false;
    bool mDisabled = false;
    DString mText;
    DMessagePtr mMessage;
    DString mCommand;
};

}  // namespace quillfen
