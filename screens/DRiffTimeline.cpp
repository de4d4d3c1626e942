/*
 * Renders a loop as a grid of bars and beats with a playhead and a status overlay. Notices from
 * the watched transport refresh mLocked and the cached background, while the view timer moves
 * mPlayheadX through UpdatePlayhead; Draw joins both in the composite and copies the damaged part
 * out. The bitmaps are made in AttachedToWindow, and until then DrawBackground returns at once, so
 * earlier notices only set the state that attaching draws from. A dummy transport stands in when
 * the target is no transport or has been released.
 */
#include "screens/DRiffTimeline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/DPath.h"
#include "core/DStringNode.h"
#include "ui/framework/DGraphicsContext.h"

namespace quillfen {

namespace {

// The number written directly before a trailing "%", -1 when there is none.
int32_t RiffTimelineProgress(const DString& text) {
    if (text.empty() || text.back() != '%') return -1;
    // Walks back over the digits before the sign: for "Loading 45%" start goes from 10 to 8 and
    // the result is 45. "150%" is cut to 100, and a bare "%" leaves start where it began, which
    // gives -1.
    size_t start = text.size() - 1;
    while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
    if (start == text.size() - 1) return -1;
    return std::clamp(std::atoi(text.substr(start, text.size() - 1 - start).c_str()), 0, 100);
}

}  // namespace

DRiffTimeline::DRiffTimeline(const DString& name, DPanelResourcePtr resource, int32_t index)
    : DPanelControl(name, std::move(resource), index) {
    mDummy.SetLengthInBars(8);
    // Without a wallpaper the ruler is see-through: a redraw repaints the panel beneath first.
    transparent = true;
}

DRiffTimeline::~DRiffTimeline() {
    SetViewTimer(false);
    // Only outside nodes are told to forget this view; mDummy is a member and goes away with it.
    if (mStatusNode) mStatusNode->RemoveTarget(this);
    if (DTransportNode* transport = Transport(); transport && transport != &mDummy)
        transport->RemoveTarget(this);
}

void DRiffTimeline::WatchTransport(DTransportNode* transport) {
    DTransportNode* old = Transport();
    // A transport that is also the control's Target() stays registered here, since that link is
    // still in use. The new transport must be set before TransportChanged, which reads it through
    // Transport().
    if (old && old != &mDummy && old != Target()) old->RemoveTarget(this);
    SetTransport(transport);
    TransportChanged();
}

void DRiffTimeline::TargetChanged() {
    auto* transport = dynamic_cast<DTransportNode*>(Target());
    if (!transport) {
        WatchTransport(&mDummy);
        return;
    }
    // Clears mRunning and the timer while the former transport is still set, so that its running
    // state does not carry over to the new one.
    if (Transport()) Stopped();
    WatchTransport(transport);
    // The new transport may already be moving when it becomes the target, so its present state is
    // read here instead of waiting for a notice.
    if (transport->IsPlaying())
        Playing();
    else if (transport->IsRecording())
        Recording();
    else if (transport->IsStopped())
        Stopped();
    Invalidate();
}

void DRiffTimeline::TargetReleased(DNode* node) {
    if (node && node == Transport()) {
        DPanelControl::TargetReleased(node);
        WatchTransport(&mDummy);
        return;
    }
    if (node && node == mStatusNode) {
        // Forgetting the node keeps the destructor from calling RemoveTarget on it later; the
        // empty text takes the overlay off.
        mStatusNode = nullptr;
        SetStatusText(DString());
        return;
    }
    DPanelControl::TargetReleased(node);
}

void DRiffTimeline::SetStatusText(const DString& text) {
    mStatusText = text;
    Invalidate();
}

void DRiffTimeline::Notify(DMessagePtr message) {
    DString text;
    // A status change is recognised by the node's path as the item name. The message goes on to
    // the transport handler in either case.
    if (mStatusNode && message->FindString(mStatusNode->Path(), text)) SetStatusText(text);
    HandleTransportMessage(*message);
}

void DRiffTimeline::AttachedToWindow() {
    DPanelControl::Build();
    LoadFrame(DPanelResource::kVisual, 0, mImage);
    const DString resources = DPath::ResourcesPath();
    if (DPath::Exists(resources + "riff_recorder_wallpaper.png") &&
        DPath::Exists(resources + "riff_timeline_wallpaper.png"))
        mWallpaper.LoadFromPath(resources + "riff_timeline_wallpaper.png");
    // The bitmaps take the skin image's size in pixels, at least 1 by 1 so that a missing image
    // still gives valid contexts.
    const int width = std::max(1, mImage.Width()), height = std::max(1, mImage.Height());
    mBackground = std::make_unique<DBitmapContext>(width, height, Context().get(), 1.0f, 1.0f);
    mComposite = std::make_unique<DBitmapContext>(width, height, Context().get(), 1.0f, 1.0f);
    const float scale = Context() ? Context()->Scale().x : 1.0f;
    mBarFont.SetFamily("AauxMedium");
    // The font is used inside a bitmap of scale 1, so its size is worked out in pixels: a frame
    // height of 2 at scale 12 gives 1.1 * 12 = 13.2, cut to 13.
    mBarFont.SetSize(std::trunc((Frame().height * 0.6f - 0.1f) * scale));
    font.SetSize(1.2f);
    if (!Transport()) WatchTransport(&mDummy);
    // A transport set before attaching had no bitmap to draw into, so the grid is drawn here even
    // when WatchTransport was not called just above.
    DrawBackground();
    // The playhead moves only while the transport runs: a stopped riff leaves the window
    // nothing to tick for.
    SetViewTimer(mRunning);
    DNode* status = nullptr;
    if (!mStatusNode && FindNode(".app.status", status) && dynamic_cast<DStringNode*>(status)) {
        mStatusNode = status;
        status->AddTarget(this);
        // Takes the node's current text at once, replacing the initial one; later changes come
        // through Notify.
        mStatusText = static_cast<DStringNode*>(status)->Value();
    }
}

void DRiffTimeline::RefreshLocked() {
    DTransportNode* transport = Transport();
    mLocked = transport && transport->IsLengthLocked();
}

void DRiffTimeline::DrawBackground() {
    if (!mBackground) return;
    DBitmapContext& image = *mBackground;
    const float x = 0, W = float(image.Width()), H = float(image.Height());
    DClipState state;
    // With blending off the transparent fill replaces the old pixels; blended, it would leave the
    // previous grid in place.
    state.blend = false;
    state.fillColor = {0, 0, 0, 0};
    image.PushClip(state);
    image.FillRect(0, 0, W, H);
    image.PopClip();
    if (mWallpaper.IsLoaded())
        image.DrawBitmapPart(mWallpaper, mWallpaper.Bounds(), {0, 0, W, H}, 1.0f);
    DTransportNode* transport = Transport();
    if (!transport) return;
    const int64_t numerator = std::max<int64_t>(1, transport->BeatsPerBar());
    const int64_t ticks = transport->TickPosition();
    const int64_t quarters = ticks / kTicksPerQuarter;
    const int64_t bars =
        std::max<int64_t>(1, mLocked ? kLockedWindowBars : transport->LengthInBars());
    const int64_t beats = bars * numerator;
    const int64_t loopBeats = transport->LengthInBeats();
    // True while the position is at least half a window from both ends of the loop. With 4 beats
    // per bar the window has 32 beats, so following starts at quarter 16; the grid then slides
    // under a playhead held at the centre.
    const bool following = mLocked && quarters >= beats / 2 && quarters <= loopBeats - beats / 2;
    DClipState line;
    line.penColor = DColor::Black();
    line.penWidth = 1.0f;
    line.fillColor = DColor::Black();
    image.PushClip(line);
    if (mLocked || transport->LengthInBars() <= 16) {
        const float m = (W - 1) / float(beats);
        // Shifts the grid left by the part of the quarter already played: 7680 of 15360 ticks with
        // m = 20 moves it 10 pixels.
        const float o = following ? float(ticks % kTicksPerQuarter) / kTicksPerQuarter * m : 0.0f;
        for (int64_t i = 0; i <= beats; ++i) {
            const float xi = std::trunc(x + float(i) * m - o);
            image.FillRect(xi, std::trunc(H * 2 / 3), 1, H - 1 - std::trunc(H * 2 / 3));
        }
    }
    const float p = (W - 1) / float(bars);
    // Long loops get fewer lines and numbers: 200 bars use a step of 8 and show 1, 9, 17 and so
    // on, while 32 bars still show each one.
    int64_t step = 1;
    if (!mLocked) {
        const int64_t loopBars = transport->LengthInBars();
        if (loopBars > 256)
            step = 16;
        else if (loopBars > 128)
            step = 8;
        else if (loopBars > 32)
            step = 4;
    }
    const float g = following ? float(ticks % (numerator * kTicksPerQuarter)) /
                                    float(numerator * kTicksPerQuarter) * p
                              : 0.0f;
    for (int64_t c = 0; c <= bars; c += step) {
        const float xc = std::trunc(x + float(c) * p - g);
        image.FillRect(xc, 0, 1, H - 1);
        if (mLocked) continue;
        image.DrawTextClipped(DString(long(c + 1)), xc + 1, 0, W - xc - 1, H, mBarFont, 0);
        if (c == 0 && transport->LengthInBars() <= 15)
            image.DrawTextClipped("BAR", xc + 1, 0, W - xc - 1, H * 0.5f - 0.1f, mBarFont, 0);
    }
    image.PopClip();
}

void DRiffTimeline::UpdatePlayhead() {
    DTransportNode* transport = Transport();
    if (!transport) return;
    const double position = double(transport->TickPosition());
    float x;
    bool moved;
    if (!mLocked) {
        const double length = double(std::max<int64_t>(1, transport->LengthInTicks()));
        x = float(position / length) * Frame().width;
        // Moves of 0.1 or less are not repainted, and mPlayheadX keeps its old value, so slow
        // movement adds up until it crosses the threshold.
        moved = std::fabs(x - mPlayheadX) > 0.1f;
    } else {
        const double window = double(
            kLockedWindowBars * std::max<int64_t>(1, transport->BeatsPerBar()) * kTicksPerQuarter);
        const double length = double(transport->LengthInTicks());
        const double fraction =
            (window / 2 < position && position < length - window) ? 0.5 : position / window;
        x = float(fraction) * Frame().width;
        // Repaints even when x is unchanged, because the grid scrolls while the playhead rests at
        // the centre.
        moved = true;
    }
    if (!moved) return;
    mPlayheadX = x;
    Invalidate();
}

void DRiffTimeline::TimerTick() { UpdatePlayhead(); }

void DRiffTimeline::Draw(const DRect& part) {
    DTransportNode* transport = Transport();
    if (transport && transport->IsLengthLocked()) {
        mLocked = true;
        // The locked grid depends on the current position, so it is rebuilt for each paint; the
        // unlocked one is reused until a notice redraws it.
        DrawBackground();
    } else {
        mLocked = false;
    }
    if (transport && mBackground && mComposite) {
        // Cleared first: copying a see-through background would leave the last playhead.
        DClipState copy;
        copy.blend = false;
        copy.fillColor = {0, 0, 0, 0};
        mComposite->PushClip(copy);
        mComposite->FillRect(0, 0, float(mComposite->Width()), float(mComposite->Height()));
        mComposite->PopClip();
        mComposite->DrawBitmapAt(*mBackground, 0, 0);
        const float scale = Context() ? Context()->Scale().x : 1.0f;
        // mPlayheadX is in view units and the composite in pixels; rounding to a whole pixel keeps
        // the three one-pixel columns sharp.
        const float px = std::floor(mPlayheadX * scale + 0.5f);
        const float bottom = (Frame().height - 0.2f) * (Context() ? Context()->Scale().y : 1.0f);
        const DColor colours[3] = {{120, 120, 120, 255}, {180, 180, 180, 255}, DColor::Black()};
        for (int i = 0; i < 3; ++i) {
            DClipState pen;
            pen.fillColor = colours[i];
            mComposite->PushClip(pen);
            mComposite->FillRect(px + float(i), 0, 1, bottom);
            mComposite->PopClip();
        }
    }
    if (mComposite && Context()) {
        const DRect source = Context()->ScaleRect(part);
        DrawBitmap(*mComposite, source, part, 1.0f);
    }
    if (mStatusText.empty()) return;
    const DRect f = Bounds();
    DClipState state = FrameState();
    state.fillColor = {0, 0, 0, uint8_t(mRunning ? 120 : 180)};
    PushState(state);
    DrawFill(f);
    PopState();
    const DRect inset{f.left + 0.2f, f.top + 0.2f, f.width - 0.4f, f.height - 0.4f};
    const int32_t progress = RiffTimelineProgress(mStatusText);
    if (progress >= 0) {
        state.fillColor = {255, 255, 0, 80};
        PushState(state);
        DrawFill({inset.left, inset.top, float(progress) * 0.01f * inset.width, inset.height});
        PopState();
    }
    state.penColor = DColor::Yellow();
    state.fillColor = DColor::Yellow();
    PushState(state);
    DrawText(mStatusText, {f.left + 0.4f, f.top + 0.4f, f.width - 0.8f, f.height - 0.8f}, false, 0);
    PopState();
}

void DRiffTimeline::MouseDown(const DPoint& point, int32_t buttons) {
    DTransportNode* transport = Transport();
    // A click is mapped over the whole loop length, which fits the ruler only while unlocked. A
    // quarter of the way across 8 bars of 4 quarters gives tick 122880 of 491520.
    if (!transport || !transport->IsStopped() || mLocked || Frame().width <= 0) return;
    transport->SetTickPosition(
        int64_t(std::trunc(double(transport->LengthInTicks()) * (point.x / Frame().width))));
    UpdatePlayhead();
    Invalidate();
}

void DRiffTimeline::TransportChanged() {
    // mLocked must be current before the grid is drawn, as it decides the number of bars, the step
    // and whether numbers appear.
    RefreshLocked();
    DrawBackground();
}

void DRiffTimeline::TimeSignatureChanged(int64_t, int64_t) {
    RefreshLocked();
    DrawBackground();
    Invalidate();
}

void DRiffTimeline::LengthChanged(int64_t) {
    RefreshLocked();
    DrawBackground();
    Invalidate();
}

void DRiffTimeline::Stopped() {
    // Done before the timer stops, so that the playhead rests at the final position and not at
    // that of the last tick.
    UpdatePlayhead();
    Invalidate();
    mRunning = false;
    SetViewTimer(false);
}

void DRiffTimeline::Running() {
    const bool already = mRunning;
    mRunning = true;
    // Without a window only mRunning is set, and AttachedToWindow starts the timer from it.
    if (!already && Window()) SetViewTimer(true);
}

}  // namespace quillfen
