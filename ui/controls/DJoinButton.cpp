/*
 * Draws a text over a picture shared by the join buttons and posts a message or a command when
 * clicked. The first attach loads the picture under a lock, and Draw fetches it through Picture.
 * MouseDown captures the mouse and marks the press, MouseMoved cancels it when the pointer leaves,
 * and MouseUp posts only if the press still stands.
 */
#include "ui/controls/DJoinButton.h"

#include <memory>
#include <mutex>

#include "core/DException.h"
#include "core/DLog.h"
#include "core/DPath.h"
#include "ui/framework/DGraphicsContext.h"

namespace quillfen {

namespace {

constexpr int32_t kJoinArrowCursor = 0;
constexpr int32_t kJoinHandCursor = 4;

// Every window thread may attach a join button: the picture is loaded once, under a lock.
std::mutex gJoinPictureLock;
std::unique_ptr<DBitmap> gJoinPicture;

}  // namespace

DJoinButton::DJoinButton(const DString& name, const DRect& frame, const DString& text,
                         DMessagePtr message)
    : DView(name, frame), mText(text), mMessage(std::move(message)) {}

DJoinButton::DJoinButton(const DString& name, const DRect& frame, const DString& text,
                         const DString& command)
    : DView(name, frame), mText(text), mCommand(command) {}

const DBitmap* DJoinButton::Picture() {
    std::lock_guard<std::mutex> guard(gJoinPictureLock);
    // A failed load leaves an unloaded bitmap behind, hence the second test. The pointer stays
    // valid after the lock is released because the bitmap is never replaced.
    return gJoinPicture && gJoinPicture->IsLoaded() ? gJoinPicture.get() : nullptr;
}

void DJoinButton::AttachedToWindow() {
    std::lock_guard<std::mutex> guard(gJoinPictureLock);
    if (gJoinPicture) return;
    // Set before loading, so a failure is not retried by later buttons.
    gJoinPicture = std::make_unique<DBitmap>();
    // Without the picture the buttons show their text alone.
    try {
        if (!gJoinPicture->LoadFromPath(DPath::ResourcesPath() + kPicture))
            Log("DJoinButton: %s could not be read\n", kPicture);
    } catch (const DException& e) {
        e.Log();
    }
}

void DJoinButton::SetAlignment(int32_t alignment) {
    mAlignment = alignment;
    Invalidate();
}

void DJoinButton::SetText(const DString& text) {
    mText = text;
    Invalidate();
}

DRect DJoinButton::TextBox() const {
    DRect box = Bounds();
    if (mPressed) {
        box.left += kPressedShift;
        box.top += kPressedShift;
    }
    return box;
}

bool DJoinButton::Inside(const DPoint& point) const {
    const DRect& b = Bounds();
    // The right and bottom edges are outside: with left 0 and width 80, x = 0 hits and x = 80
    // misses.
    return point.x >= b.left && point.x < b.left + b.width && point.y >= b.top &&
           point.y < b.top + b.height;
}

void DJoinButton::Draw(const DRect&) {
    if (!Context()) return;
    DClipState state = FrameState();
    state.fillColor = {255, 255, 255, 255};
    state.penColor = {255, 255, 255, 255};
    state.penWidth = 0.5f;
    PushState(state);
    if (const DBitmap* picture = Picture()) DrawBitmap(*picture, picture->Bounds(), Bounds(), 1.0f);
    if (mAlignment == 1) DrawText(mText, TextBox(), true, 0);
    PopState();
}

void DJoinButton::MouseDown(const DPoint&, int32_t) {
    if (mDisabled) return;
    SetMouseCapture(true);
    mPressed = true;
    Invalidate();
}

void DJoinButton::MouseMoved(const DPoint& point, int32_t) {
    if (mDisabled) return;
    if (Inside(point)) {
        // Capturing on hover lets the button see the pointer leave. Coming back does not restore a
        // cancelled press.
        SetMouseCapture(true);
        SetCursor(kJoinHandCursor);
    } else if (HoldsCapture()) {
        mPressed = false;
        SetCursor(kJoinArrowCursor);
        SetMouseCapture(false);
        Invalidate();
    }
}

void DJoinButton::MouseUp(const DPoint& point, int32_t) {
    if (mDisabled || !mPressed) return;
    mPressed = false;
    SetMouseCapture(false);
    DNode* target = Target();
    if (!target || !Inside(point)) return;
    // A message given at construction wins over the command; the command's message is built anew
    // for each click.
    if (mMessage) {
        PostMessage(target, mMessage);
    } else if (!mCommand.empty()) {
        auto command = DMessage::Make(kCommandMessage);
        command->AddString("CommandValue", mCommand);
        PostMessage(target, command);
    }
}

}  // namespace quillfen
