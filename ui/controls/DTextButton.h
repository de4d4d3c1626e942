#pragma once
// A piece of clickable text: a link or a command written in the view's font, lit in a highlight
// colour while the mouse is over it. On release over the text it posts its message, or its user
// command, to its target node; without a target node it opens the web address of the message's
// "url" item through the program's URL opener, which takes only http and https addresses.
//
// Threads: the window's thread, like every view.

#include <functional>

#include "core/DMessage.h"
#include "ui/framework/DColor.h"
#include "ui/framework/DView.h"

namespace quillfen {

class DTextButton : public DView {
public:
    enum Alignment : int32_t { kLeft = 0, kCentre = 1, kRight = 2 };
    using Opener = std::function<bool(const DString& url)>;

    DTextButton(const DString& name, const DRect& frame, const DString& text, DMessagePtr message);
    DTextButton(const DString& name, const DRect& frame, const DString& text,
                const DString& command);

    void SetColor(const DColor& color);
    void SetHighlightColor(const DColor& color);
    void SetAlignment(int32_t alignment);
    void SetText(const DString& text);
    void SetDisabled(bool disabled) { mDisabled = disabled; }
    // The program's opener unless a test gives its own.
    void SetOpener(Opener opener) { mOpener = std::move(opener); }

    const DString& Text() const { return mText; }
    const DRect& TextRect() const { return mTextRect; }
    const DColor& CurrentColor() const { return mCurrentColor; }
    bool IsHighlighted() const { return mHighlighted; }

    void Draw(const DRect& part) override;
    void MouseDown(const DPoint& point, int32_t buttons) override;
    void MouseUp(const DPoint& point, int32_t buttons) override;
    void MouseMoved(const DPoint& point, int32_t buttons) override;

private:
    void LayOutText();
    bool InText(const DPoint& point) const;
    void Unhighlight();

    int32_t mAlignment = kLeft;
    bool mPressed = false;
    bool mDisabled = false;
    bool mHighlightEnabled = false;
    bool mHighlighted = false;
    DColor mCurrentColor{0, 0, 0, 255};
    DColor mNormalColor{0, 0, 0, 255};
    DColor mHighlightColor{0, 0, 0, 255};
    DString mText;
    DRect mTextRect{0, 0, 0, 0};
    DMessagePtr mMessage;
    DString mCommand;
    Opener mOpener;
};

}  // namespace quillfen
