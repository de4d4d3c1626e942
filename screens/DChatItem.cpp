/*
 * Builds and paints the rows of the chat. The constructors only take texts out of the message; the
 * link, images, rectangles and line breaks wait for AttachedToWindow, because they depend on the
 * panel's controls and on the graphics context. DChatItem then sets its own height from the number
 * of lines, so whoever stacks the items must read the height after attaching. DrawBackground
 * paints from these stored results and measures text again only when there is a single line.
 */
#include "screens/DChatItem.h"

#include <algorithm>

#include "net/DCollaborationTrackerClient.h"
#include "net/DWebLinks.h"
#include "ui/framework/DGraphicsContext.h"
#include "ui/framework/DUrlBitmapCache.h"

namespace quillfen {

namespace {

// The avatar's place: the "avatar" control moved by the item's offset, 48 pixels square.
DRect ChatAvatarRect(const DPanelView& panel, float right, float down) {
    DRect avatar;
    panel.ControlBounds(avatar, "avatar");
    avatar = {avatar.left + right, avatar.top + down, 48, 48};
    // The whole rectangle goes through UnscaleRect, the 48 pixels included; with no context it is
    // returned as it stands.
    return panel.Context() ? panel.Context()->UnscaleRect(avatar) : avatar;
}

// With no tracker client the id is empty, and the profile link is still made.
DString ChatSessionId() {
    DCollaborationTrackerClient* client = TheTrackerClient();
    return client ? client->SessionId() : DString();
}

}  // namespace

void DChatLinkStyle::Apply(DTextButton& link) {
    link.SetColor({43, 26, 24, 255});
    link.SetHighlightColor({75, 72, 37, 255});
    link.font.SetFamily("AauxBold");
    link.font.SetSize(1.2f);
    const DRect frame = link.Frame();
    // The shift is relative to the link's present place, so a second call on the same link would
    // lower it by another 0.1.
    link.SetPosition(frame.left, frame.top + 0.1f);
}

DMusicianItem::DMusicianItem(const DString& name, DPanelResourcePtr resource, DMessagePtr message)
    : DMessagePanel(name, std::move(resource), message) {
    paintsBackground = true;
    if (message) message->FindString("musician", mMusician);
}

void DMusicianItem::AttachedToWindow() {
    DMessagePanel::AttachedToWindow();
    DTextButton* link = SetMessage("nic", "", UserProfileURL(mMusician, ChatSessionId()), mMusician,
                                   DTextButton::kLeft, false);
    link->backgroundColor = backgroundColor;
    DChatLinkStyle::Apply(*link);
    mAvatarRect = ChatAvatarRect(*this, 10, 4);
    // The picture may arrive later than this call; until mAvatar is loaded, DrawBackground leaves
    // its place empty.
    DUrlBitmapCache::Instance().Get(UserIconURL(mMusician), &mAvatar, this);
}

void DMusicianItem::DrawBackground(const DRect&) {
    if (mAvatar.IsLoaded()) DrawBitmap(mAvatar, mAvatar.Bounds(), mAvatarRect, 1.0f);
}

DChatItem::DChatItem(const DString& name, bool own, DPanelResourcePtr resource, DMessagePtr message)
    : DMessagePanel(name, std::move(resource), message), mOwn(own) {
    paintsBackground = true;
    if (message) {
        message->FindString("message", mText);
        message->FindString("creator", mCreator);
    }
}

// Goes through the words in order and closes a line when the next word would pass the limit. The
// measure is handed in, so breaking needs no window or font of its own. The last line is pushed
// after the loop whatever it holds, so the result has at least one line, even for an empty text.
DStringList DChatItem::BreakLines(const DString& text, float limit,
                                  const std::function<float(const DString&)>& measure) {
    DStringList lines;
    DString line;
    DStringList words(1);
    for (char c : text) {
        if (c == ' ')
            words.emplace_back();
        else
            words.back().push_back(c);
    }
    for (const DString& word : words) {
        if (measure(line + " " + word) > limit) {
            if (!line.empty()) {
                lines.push_back(line);
                line = word;
            } else {
                // One word too wide: cut into pieces, the rest of the line left as a space.
                DString rest = word;
                // A word of 70 characters gives pieces of 30, 30 and 10. One of 60 gives 30 and
                // 30: the test is strict, so no empty piece is left over.
                while (rest.size() > kWordCut) {
                    lines.push_back(rest.substr(0, kWordCut));
                    rest.erase(0, kWordCut);
                }
                lines.push_back(rest);
                line = " ";
            }
        } else {
            line += word + " ";
        }
    }
    lines.push_back(line);
    return lines;
}

void DChatItem::AttachedToWindow() {
    DMessagePanel::AttachedToWindow();
    // A second attachment must not add another link or grow the height again.
    if (mBuilt) return;
    mBuilt = true;
    DTextButton* link = SetMessage("nic", "", UserProfileURL(mCreator, ChatSessionId()), mCreator,
                                   mOwn ? DTextButton::kRight : DTextButton::kLeft, false);
    DChatLinkStyle::Apply(*link);
    const struct {
        const char* name;
        DBitmap* image;
        DRect* rect;
    } pieces[] = {{"bubbleleft", &mLeft, &mLeftRect},
                  {"bubbleright", &mRight, &mRightRect},
                  {"bubblemid", &mMiddle, &mMiddleRect}};
    for (const auto& piece : pieces) {
        const int32_t index = FindControl(piece.name);
        if (index >= 0 && Resource())
            Resource()->LoadImage(index, DPanelResource::kVisual, 0, *piece.image);
        ControlBounds(*piece.rect, piece.name);
        if (Context()) *piece.rect = Context()->UnscaleRect(*piece.rect);
    }
    mAvatarRect = ChatAvatarRect(*this, 12, 4);
    font.SetFamily("AauxMedium");
    font.SetSize(std::max(0.1f, mMiddleRect.height / 2));
    DUrlBitmapCache::Instance().Get(UserIconURL(mCreator), &mAvatar, this);
    // Without a context each character counts as one unit wide, so the text can still be broken.
    auto measure = [this](const DString& text) {
        return Context() ? Context()->MeasureText(text, font) : float(text.size());
    };
    mLines = BreakLines(mText, kLineShare * Frame().width, measure);
    if (mLines.size() > 1)
        SetHeight(Frame().height + float(mLines.size() - 1) * mMiddleRect.height);
}

void DChatItem::DrawBackground(const DRect&) {
    if (!Context()) return;
    const float width = Frame().width;
    // Several lines share one width, slightly more than the kLineShare they were broken at, so the
    // bubble's edge stays straight. A single line gets a bubble of its own measured width instead.
    float limit = 0.7f * width;
    if (mLines.size() == 1) limit = Context()->MeasureText(mLines[0], font);
    const float piece = mMiddleRect.height;
    const float step = mMiddleRect.width;
    // Light text on the skin's dark bubble.
    DClipState state = FrameState();
    state.fillColor = {255, 255, 255, 255};
    state.penColor = {255, 255, 255, 255};
    PushState(state);
    for (size_t i = 0; i < mLines.size(); ++i) {
        // Rows lie three quarters of a piece apart, so each covers the lowest quarter of the one
        // before: with a piece of 4 they start 0, 3 and 6 below the first.
        const float rowTop = mMiddleRect.top + 0.75f * piece * float(i);
        // Rows after the first take their images from 2 pixels below the picture's top.
        auto source = [i](const DBitmap& image) {
            DRect r = image.Bounds();
            if (i > 0) {
                r.top += 2;
                r.height -= 2;
            }
            return r;
        };
        float textLeft = 0;
        if (!mOwn) {
            if (i == 0) DrawBitmap(mLeft, source(mLeft), mLeftRect, 1.0f);
            // Only whole middle pieces are drawn: a limit of 50 with a step of 8 takes 7 of them,
            // 56 wide, and the right end follows there. A step of zero would never move x, hence
            // the test in the loop.
            float x = mLeftRect.left + mLeftRect.width;
            textLeft = x;
            // The middle pieces cover the text's width, from where the text starts.
            while (step > 0 && x - textLeft < limit) {
                DrawBitmap(mMiddle, source(mMiddle), {x, rowTop, step, piece}, 1.0f);
                x += step;
            }
            DrawBitmap(mRight, source(mRight), {x, rowTop, mRightRect.width, piece}, 1.0f);
        } else {
            if (i == 0) DrawBitmap(mRight, source(mRight), mRightRect, 1.0f);
            // Here the right end is fixed, so the row is laid out backwards from it: the text
            // starts one limit to its left, and the left end goes just before the text.
            float x = mRightRect.left - limit;
            DrawBitmap(mLeft, source(mLeft), {x - mLeftRect.width, rowTop, mLeftRect.width, piece},
                       1.0f);
            textLeft = x;
            while (step > 0 && x < mRightRect.left) {
                DrawBitmap(mMiddle, source(mMiddle), {x, rowTop, step, piece}, 1.0f);
                x += step;
            }
        }
        // The text takes the middle half of the row: with a piece of 4 it starts 1 below the row's
        // top and is 2 high.
        const DRect text = ToWindow(DRect{textLeft, rowTop + piece / 4, limit, piece / 2});
        Context()->DrawTextClipped(mLines[i], text.left, text.top, text.width, text.height, font,
                                   0);
    }
    PopState();
    if (mAvatar.IsLoaded()) DrawBitmap(mAvatar, mAvatar.Bounds(), mAvatarRect, 1.0f);
}

}  // namespace quillfen
