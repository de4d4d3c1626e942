/*
 * Keeps a local copy of the song playlist, draws it as blocks under a ruler, and turns presses and
 * drags into seeks and playlist edits. TargetChanged fills the copy and attaches to the song
 * transport; messages, transport notices and TimerTick then keep the display length and the image
 * current. A drag edits the copy at once and posts the same change to the switcher. Two units are
 * in use: image pixels for the off-screen drawing and the ghost, view units for the mouse and the
 * playhead.
 */
#include "screens/DSongTimeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "audio/riffs/DRiffBay.h"
#include "ui/framework/DGraphicsContext.h"
#include "ui/framework/DWindow.h"

namespace quillfen {

namespace {

// The top byte of the packed colour is dropped and alpha takes its place: 0x80FF4010 with alpha
// 200 gives red 255, green 64, blue 16, alpha 200.
DColor SongTimelineColor(uint32_t argb, uint8_t alpha) {
    return DColor(uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb), alpha);
}

}  // namespace

// The millionth added before the floor lets a mark computed as 3.9999999 read 0:04 instead of
// 0:03. Zero and negative times give 0:00, and minutes run on past 59, so 3700 seconds gives
// 61:40.
DString DSongTimeline::RulerTime(double seconds) {
    // Whole seconds, minutes unpadded: a song rarely reaches an hour, and the ruler's eighth of
    // the timeline has room for "12:34" but not for a padded, fractional time.
    const long long whole = seconds > 0 ? (long long)std::floor(seconds + 1e-6) : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return DString(text);
}

DSongTimeline::DSongTimeline(const DString& name, DPanelResourcePtr resource, int32_t index)
    : DPanelControl(name, std::move(resource), index) {}

// Stops the timer and leaves the transport's targets, so that neither goes on calling a destroyed
// view.
DSongTimeline::~DSongTimeline() {
    SetViewTimer(false);
    if (DTransportNode* transport = Transport()) transport->RemoveTarget(this);
}

// The result is in image pixels, whereas SamplesForX takes view units, so the two undo each other
// only where the image and the frame are equally wide. With 882000 samples shown on 400 pixels,
// sample 441000 lies at 200.
float DSongTimeline::XForSamples(int64_t samples) const {
    const float width = mImage ? float(mImage->Width()) : 0.0f;
    return mDisplayLength > 0 ? float(double(samples) / double(mDisplayLength) * width) : 0.0f;
}

// The result is not clamped: an x left of the view gives a negative position, and callers that
// need a valid one must limit it as PostPosition does. With 882000 samples over a width of 100, x
// = 25 gives 220500.
int64_t DSongTimeline::SamplesForX(float x) const {
    const float width = Frame().width;
    return width > 0 ? int64_t(double(mDisplayLength) / double(width) * double(x)) : 0;
}

void DSongTimeline::AttachedToWindow() {
    DPanelControl::Build();
    // The skin's picture is loaded for its pixel size, which becomes the size of the timeline
    // image; the lower limit of 1 keeps the width usable as a divisor.
    LoadFrame(DPanelResource::kVisual, 0, mControlImage);
    const int width = std::max(1, mControlImage.Width()),
              height = std::max(1, mControlImage.Height());
    mImage = std::make_unique<DBitmapContext>(width, height, Context().get(), 1.0f, 1.0f);
    const float H = Frame().height;
    const float scale = Context() ? Context()->Scale().x : 1.0f;
    // Font sizes follow the view height in pixels and are cut to whole numbers: a height of 20 at
    // scale 2 gives 15 for the ruler and 23 for the blocks.
    mRulerFont.Set("AauxMedium", std::trunc((0.4f * H - 0.1f) * scale), false, false, false);
    mBlockFont.Set("AauxMedium", std::trunc((0.6f * H - 0.4f) * scale), false, false, false);
    mHintFont.Set("AauxMedium", std::trunc(0.4f * H * scale), false, false, false);
    SetHoverTracking(true);
    // Must come after the image and the fonts are set up, since drawing returns at once without an
    // image and uses the fonts for its text.
    DrawTimelineImage();
}

// Does nothing unless the target is a DRiffSwitcher. The playlist is emptied before the copy so no
// entries of an earlier target remain, and drawing comes last because it reads both the playlist
// and the transport.
void DSongTimeline::TargetChanged() {
    DRiffSwitcher* switcher = Switcher();
    if (!switcher) return;
    mPlaylist = DRiffPlaylist();
    switcher->CopySongPlaylist(mPlaylist);
    Attach(this, &switcher->SongTransport());
    SetViewTimer(true);
    DrawTimelineImage();
    Invalidate();
}

// Two releases matter. If the transport itself goes, only the pointer is dropped; if the switcher
// goes, the view first takes itself off the transport's targets. The timer stops whichever node
// was released.
void DSongTimeline::TargetReleased(DNode* node) {
    if (node && node == Transport()) SetTransport(nullptr);
    if (node && node == Target()) {
        if (DTransportNode* transport = Transport()) transport->RemoveTarget(this);
        SetTransport(nullptr);
    }
    SetViewTimer(false);
    DPanelControl::TargetReleased(node);
}

void DSongTimeline::Handle(DMessagePtr message) {
    const int32_t what = message->What();
    if (what == DRiffSwitcher::kSongPlaylist || what == kRestorePlaylist) {
        DRiffPlaylist copy;
        // Reading into a separate copy keeps the present playlist when the message carries none;
        // the image is redrawn in both cases.
        if (message->FindItem<DRiffPlaylist>("songplaylist", copy)) mPlaylist = copy;
        DrawTimelineImage();
        InvalidateUpward();
        return;
    }
    DPanelControl::Handle(message);
}

// Takes the later of the playlist's end and the transport's length, then adds the tail: ends of
// 441000 and 400000 give 529200. The tail also keeps the length above zero for an empty song,
// which the divisions in the drawing code rely on.
void DSongTimeline::RecomputeDisplayLength() {
    int64_t length = mPlaylist.End();
    if (DTransportNode* transport = Transport())
        length = std::max(length, transport->LengthInSamples());
    mDisplayLength = length + kTailSamples;
}

void DSongTimeline::Refresh() {
    RecomputeDisplayLength();
    DrawTimelineImage();
    Invalidate();
}

void DSongTimeline::Stopped() {
    Refresh();
    // The playhead follows Refresh because its place depends on the new display length. The result
    // can be ignored, since Refresh has already asked for a repaint.
    UpdatePlayhead();
}

// Repaints the whole image from back to front: ruler, block area, blocks or hint, outline, then
// the ghost and marker of a drag. It recomputes the display length first, so all parts share one
// scale.
void DSongTimeline::DrawTimelineImage() {
    if (!mImage) return;
    RecomputeDisplayLength();
    DBitmapContext& image = *mImage;
    const float W = float(image.Width()), H = float(image.Height());
    const float RH = std::trunc(H * 0.45f);
    DClipState state;
    state.blend = false;
    state.fillColor = DColor::White();
    state.penColor = DColor::Black();
    image.PushClip(state);
    image.FillRect(0, 0, W, H);
    image.DrawRect(0, 0, W, RH);
    image.PopClip();
    // Ruler: eight labels of time, a line before each but the first.
    DTransportNode* transport = Transport();
    DClipState ink;
    ink.penColor = DColor::Black();
    ink.fillColor = DColor::Black();
    image.PushClip(ink);
    // The loop ends by position: a 400 pixel image gets marks at 0, 50 and so on to 350, and i = 8
    // reaches the width and breaks.
    for (int i = 0;; ++i) {
        const float x = std::trunc(float(i) * W / 8);
        if (x >= W) break;
        if (transport && transport->SampleRate() > 0) {
            // For 882000 samples at 44100 per second the ruler spans 20 seconds, so marks are 2.5
            // seconds apart and the fourth, at 7.5, reads 0:07.
            const double seconds =
                double(i) * (double(mDisplayLength) / double(transport->SampleRate()) / 8.0);
            image.DrawTextClipped(RulerTime(seconds), x + 1, 0, std::trunc(W / 8), RH - 2,
                                  mRulerFont, 0);
        }
        if (i > 0) image.FillRect(x, 0, 1, RH);
    }
    image.PopClip();
    DClipState area;
    area.fillColor = {50, 50, 50, 255};
    image.PushClip(area);
    image.FillRect(0, RH, W, H - RH);
    image.PopClip();
    if (!mPlaylist.IsEmpty()) {
        // Blocks are placed by adding up widths, not by their start, so they agree with the marker
        // and with hit testing only while the entries lie end to end from zero. An entry of 220500
        // in 882000 samples takes 100 of 400 pixels. An entry without an item is grey and
        // untitled.
        float x = 0;
        for (size_t i = 0; i < mPlaylist.Count(); ++i) {
            const auto& entry = mPlaylist.At(i);
            const float width = float(double(entry.length) / double(mDisplayLength) * W);
            DClipState block;
            block.fillColor = entry.item ? SongTimelineColor(entry.item->Color(), 255)
                                         : DColor{128, 128, 128, 255};
            block.penColor = DColor::Black();
            image.PushClip(block);
            image.FillRect(x, RH, width, H - RH);
            if (entry.item)
                image.DrawText(entry.item->Title(), x + 2, RH + 3, width - 4, H - RH - 6,
                               mBlockFont, true, 0);
            image.PopClip();
            x += width;
        }
    } else {
        DClipState hint;
        hint.penColor = {222, 209, 46, 255};
        hint.fillColor = {222, 209, 46, 255};
        image.PushClip(hint);
        image.DrawTextClipped("SONG TIMELINE: Drag Riffs Here To Build A Song", 2, RH + 3, W - 4,
                              H - RH - 6, mHintFont, 0);
        image.PopClip();
    }
    DClipState outline;
    outline.penColor = DColor::Black();
    image.PushClip(outline);
    image.DrawRect(0, RH, W, H - RH);
    image.PopClip();
    // The ghost of the dragged riff lies in the ruler band with its left edge at the pointer. Its
    // width is cut at the image's right edge: at 350 of 400 pixels it gets at most 50.
    if ((mRiffOver || mMovingEntry) && mRiff) {
        const float gx = mGhostX;
        float gw = std::trunc(
            float(double(mRiff->Transport().LengthInSamples()) * W / double(mDisplayLength)));
        gw = std::min(gw, W - gx);
        DClipState ghost;
        ghost.fillColor = SongTimelineColor(mRiff->Color(), 200);
        ghost.penColor = {120, 120, 120, 255};
        image.PushClip(ghost);
        image.FillRect(gx, 1, gw, RH - 2);
        image.DrawRect(gx, 1, gw, RH - 2);
        image.PopClip();
        DClipState title;
        title.penColor = DColor::Black();
        title.fillColor = DColor::Black();
        image.PushClip(title);
        image.DrawText(mRiff->Title(), gx, 1, gw, RH - 2, mBlockFont, true, 0);
        image.PopClip();
        // The marker falls back to the playlist's end, for a snap position that is no block's
        // start. The green line runs from the ghost along the ruler's lower edge to that boundary,
        // then down through the blocks.
        float mx = XForSamples(mPlaylist.End());
        for (size_t i = 0; i < mPlaylist.Count(); ++i) {
            if (mPlaylist.At(i).start != mSnapped) continue;
            mx = XForSamples(mPlaylist.At(i).start);
            break;
        }
        DClipState marker;
        marker.penColor = {0, 255, 0, 255};
        marker.penWidth = 2;
        image.PushClip(marker);
        image.DrawLine({gx, RH}, {mx + 2, RH});
        image.DrawLine({mx + 2, RH}, {mx + 2, H - 1});
        image.PopClip();
    }
}

bool DSongTimeline::UpdatePlayhead() {
    DTransportNode* transport = Transport();
    const float x =
        transport && mDisplayLength > 0
            ? float(double(transport->SamplePosition()) / double(mDisplayLength)) * Frame().width
            : 0.0f;
    // A smaller move leaves mPlayheadX unchanged, so slow movement adds up until it counts: after
    // two steps of 0.06 the difference is 0.12 and the playhead moves.
    if (std::fabs(x - mPlayheadX) <= 0.1f) return false;
    mPlayheadX = x;
    return true;
}

void DSongTimeline::TimerTick() {
    const int64_t before = mDisplayLength;
    RecomputeDisplayLength();
    const bool resized = before != mDisplayLength;
    if (resized) DrawTimelineImage();
    // UpdatePlayhead stands first so that it runs on each tick; behind resized, the short circuit
    // would skip it whenever the length had changed.
    if (UpdatePlayhead() || resized) Invalidate();
}

void DSongTimeline::Draw(const DRect& part) {
    if (mImage && Context()) DrawBitmap(*mImage, Context()->ScaleRect(part), part, 1.0f);
    DTransportNode* transport = Transport();
    if (!transport) return;
    const DRect F = Bounds();
    const float px = mPlayheadX, hw = 0.55f;
    DClipState state = FrameState();
    // While the transport is not playing, a pale band covers four bars on either side of the
    // playhead, cut at the view's edges. With 16 bars over a width of 200, v is 50, so a playhead
    // at 30 gets a band from 0 to 80. The lower limits of 1 keep the divisors from being zero.
    if (!transport->IsPlaying() && px > 0) {
        const int64_t numerator = std::max<int64_t>(1, transport->BeatsPerBar());
        const int64_t bars =
            std::max<int64_t>(1, transport->ToPPQ(mDisplayLength) / 15360 / numerator);
        const float v = 4.0f * F.width / float(bars);
        float left = px - v, right = px + v;
        if (v > px) left = 0;
        if (px > F.width - v) right = F.width;
        state.fillColor = {255, 255, 255, 60};
        PushState(state);
        DrawFill({left, 0, right - left, F.height});
        PopState();
    }
    std::shared_ptr<DGraphicsContext> context = Context();
    if (!context) return;
    // The context's path and line calls below get window coordinates, so each point of the view is
    // converted first.
    auto at = [&](float x, float y) { return ToWindow(DPoint{x, y}); };
    state.fillColor = {120, 120, 120, 255};
    PushState(state);
    // The grey pointer narrows from 0.2 of the height to a tip at 0.4, and ClosePath joins its
    // top. The path is reset before and after so that no segments mix with other drawing.
    context->ResetPath();
    context->AddPathLine(at(px - hw, 0.1f), at(px - hw, 0.2f * F.height));
    context->AddPathLine(at(px - hw, 0.2f * F.height), at(px, 0.4f * F.height));
    context->AddPathLine(at(px, 0.4f * F.height), at(px + hw, 0.2f * F.height));
    context->AddPathLine(at(px + hw, 0.2f * F.height), at(px + hw, 0.1f));
    context->ClosePath();
    context->FillPath();
    context->ResetPath();
    PopState();
    state.penColor = {0, 0, 0, 200};
    state.penWidth = 0.2f;
    PushState(state);
    context->DrawLine(at(px + hw + 0.1f, 0.2f), at(px + hw + 0.1f, 0.2f * F.height));
    context->DrawLine(at(px + hw + 0.1f, 0.2f * F.height), at(px + 0.1f, 0.4f * F.height));
    context->DrawLine(at(px + 0.1f, 0.4f * F.height), at(px + 0.1f, F.height - 0.1f));
    PopState();
    state.penColor = DColor::White();
    state.penWidth = 0.1f;
    PushState(state);
    context->DrawLine(at(px, 0.2f), at(px, F.height - 0.1f));
    PopState();
}

void DSongTimeline::PostPosition(float x) {
    DRiffSwitcher* switcher = Switcher();
    if (!switcher) return;
    // A seek can go on with the pointer outside the view, so the position is held between zero and
    // the display length. mPlayheadX is not set here; it follows the transport through
    // UpdatePlayhead.
    const int64_t position = std::clamp<int64_t>(SamplesForX(x), 0, mDisplayLength);
    switcher->PostSongPosition(position);
}

// mSnapped is a boundary in samples, while mGhostX follows the pointer freely in image pixels.
void DSongTimeline::Snap(const DPoint& point) {
    mSnapped = mPlaylist.NearestBoundary(SamplesForX(point.x));
    mGhostX = Context() ? point.x * Context()->Scale().x : point.x;
}

void DSongTimeline::Redraw() {
    RecomputeDisplayLength();
    DrawTimelineImage();
    Invalidate();
}

// Sets mRiff to null, so callers must build their messages and drag image from it first. The seek
// flags are left alone.
void DSongTimeline::ClearDrag() {
    mRiffOver = mMovingEntry = mEntryPressed = false;
    mRiff = nullptr;
    mSnapped = mPlaylist.End();
    mGhostX = 0;
}

void DSongTimeline::MouseDown(const DPoint& point, int32_t buttons) {
    const DRect b = Bounds();
    if (!(point.x > b.left && point.x < b.Right() && point.y > b.top && point.y < b.Bottom()))
        return;
    if (point.y < b.top + b.height * 0.4f) {
        mSeeking = true;
        DTransportNode* transport = Transport();
        // Noted before the new position is posted, so that MouseUp can restore the state from
        // before the seek.
        mWasPlaying = transport && transport->IsPlaying();
        PostPosition(point.x);
        if (UpdatePlayhead()) Invalidate();
        return;
    }
    if (!(buttons & 1)) return;
    const auto* entry = mPlaylist.FindEntry(SamplesForX(point.x));
    if (!entry) return;
    mEntryPressed = true;
    // The item and the start are copied instead of keeping the entry pointer, because the first
    // move removes that entry from the playlist.
    mRiff = entry->item;
    mPressedStart = entry->start;
    mGhostX = Context() ? point.x * Context()->Scale().x : point.x;
    DrawTimelineImage();
    Invalidate();
}

void DSongTimeline::MouseMoved(const DPoint& point, int32_t buttons) {
    if (mSeeking) {
        PostPosition(point.x);
        if (UpdatePlayhead()) Invalidate();
        return;
    }
    if (mRiffOver || mMovingEntry) {
        Snap(point);
        Redraw();
        return;
    }
    if (mEntryPressed) {
        // The first move after a press turns it into a drag. The entry leaves the playlist before
        // Snap runs, so the boundaries considered are those of the song without it.
        mPlaylist.Remove(mPressedStart);
        if (DRiffSwitcher* switcher = Switcher()) {
            auto remove = DMessage::Make(DRiffSwitcher::kRemoveEntry);
            remove->AddRiffBay("riff", mRiff);
            remove->AddInt64("start", mPressedStart);
            PostMessage(switcher, remove);
        }
        mEntryPressed = false;
        mMovingEntry = true;
        Snap(point);
        Redraw();
    }
}

void DSongTimeline::MouseUp(const DPoint& point, int32_t buttons) {
    if (mSeeking) {
        mSeeking = false;
        if (mWasPlaying && Transport()) Transport()->Play();
        return;
    }
    if ((mRiffOver || mMovingEntry) && mRiff) {
        Snap(point);
        // A block goes in with the riff's present length and offset 0, a moved one too. The local
        // playlist and the switcher are given the same values so that they stay in step.
        const int64_t length = mRiff->Transport().LengthInSamples();
        mPlaylist.Insert(mRiff, mSnapped, length, 0);
        if (DRiffSwitcher* switcher = Switcher()) {
            auto insert = DMessage::Make(DRiffSwitcher::kInsertEntry);
            insert->AddRiffBay("riff", mRiff);
            insert->AddInt64("start", mSnapped);
            insert->AddInt64("length", length);
            insert->AddInt64("offset", 0);
            PostMessage(switcher, insert);
        }
        ClearDrag();
        Redraw();
        return;
    }
    // Reached by a press on a block without movement, among others; the playlist is left as it
    // was.
    ClearDrag();
    Redraw();
}

void DSongTimeline::MouseEntered(const DPoint& point, int32_t buttons, DMessagePtr message) {
    if (!message) return;
    DRiffBay* riff = nullptr;
    // Either field must hold a riff, a new one or a block that was dragged out earlier; other
    // drags are ignored. The window's drag image is then hidden because the ghost takes its place.
    if (!(message->FindRiffBay("dragriff", riff) && riff) &&
        !(message->FindRiffBay("moveriff", riff) && riff))
        return;
    mRiff = riff;
    mRiffOver = true;
    if (Window()) Window()->SetDragImageHidden(true);
    SetCursor(0);
    Snap(point);
    Redraw();
}

void DSongTimeline::MouseExited(const DPoint& point, int32_t buttons, DMessagePtr message) {
    // Leaving during a seek counts as releasing the button, so playback resumes here if it was on.
    if (mSeeking) {
        MouseUp(point, buttons);
        return;
    }
    if (mRiffOver) {
        if (Window()) Window()->SetDragImageHidden(false);
        SetCursor(0);
        ClearDrag();
        Redraw();
        return;
    }
    if (mMovingEntry && mRiff && Window()) {
        // The block is already out of the playlist, so the drag now carries the riff alone. Coming
        // back in, it is picked up by MouseEntered through the moveriff field.
        auto drag = DMessage::Make(kRiffDrag);
        drag->AddRiffBay("moveriff", mRiff);
        Window()->BeginDrag(ToWindow(point), BlockImage(mRiff), 1.0f, {0, 0}, drag);
        ClearDrag();
        Redraw();
    }
}

std::shared_ptr<DBitmapContext> DSongTimeline::BlockImage(DRiffBay* riff) {
    if (!Context() || mDisplayLength <= 0) return nullptr;
    const DPoint scale = Context()->Scale();
    // A riff of 220500 samples in 882000, on a view 200 wide at scale 2, gives 100 pixels. The
    // lower limit of 1 keeps an image for very short riffs.
    const int width = std::max(1, int(float(double(riff->Transport().LengthInSamples()) /
                                            double(mDisplayLength) * Frame().width * scale.x)));
    const int height = std::max(1, int(Frame().height * 0.55f * scale.y));
    auto image = std::make_shared<DBitmapContext>(width, height, Context().get(), 1.0f, 1.0f);
    DClipState state;
    state.fillColor = SongTimelineColor(riff->Color(), 200);
    state.penColor = DColor(0, 0, 0, 200);
    image->PushClip(state);
    image->FillRect(0, 0, float(width), float(height));
    image->DrawRect(0, 0, float(width), float(height));
    image->PopClip();
    DClipState ink;
    ink.penColor = DColor::Black();
    ink.fillColor = DColor::Black();
    image->PushClip(ink);
    image->DrawText(riff->Title(), 0, 2, float(width), float(height) - 4, mBlockFont, true, 0);
    image->PopClip();
    return image;
}

}  // namespace quillfen
