/*
 * Shows node levels as film frames or as a bar, with messages and painting decoupled by the view
 * timer. In DMeter, Take gathers the peak in mPending, TimerTick moves mDisplayed towards it and
 * chooses a frame, and Draw loads that frame if it changed. In DSweepMeter, Notify stores the
 * values and raises a flag, a tick asks for a repaint, and Draw clears the flag.
 */
#include "ui/controls/DMeter.h"

#include <algorithm>
#include <cmath>

#include "ui/framework/DWindow.h"

namespace quillfen {

DMeter::DMeter(const DString& name, DPanelResourcePtr resource, int32_t index)
    : DPanelControl(name, std::move(resource), index) {}

DMeter::DMeter(const DString& name, DPanelResourcePtr resource, int32_t index,
               const std::vector<float>& marksDb, float rise, float fall)
    : DPanelControl(name, std::move(resource), index), mFall(fall), mRise(rise), mUseMarks(true) {
    const size_t n = marksDb.size();
    for (size_t i = 0; i < n; ++i) {
        // A table of fewer than two marks maps every level below its mark to 0.
        const float position = n > 1 ? float(i) / float(n - 1) : 1.0f;
        // Decibels become amplitude as 10^(dB/20), so marks of -20 and 0 are stored as 0.1 -> 0
        // and 1.0 -> 1. Of two equal marks the later one replaces the earlier.
        mMarks[std::pow(10.0f, marksDb[i] * 0.05f)] = position;
    }
}

void DMeter::AttachedToWindow() {
    Build();
    if (Resource() && Window())
        Resource()->PrepareImages(Index(), DPanelResource::kVisual,
                                  Window()->CreateGraphicsContext());
    LoadFrame(DPanelResource::kVisual, 0, mImage);
    mFrameCount = FrameCount(DPanelResource::kVisual);
    // A level may have arrived before there was a window, when Tick refused to start; the timer is
    // started for it here.
    Tick(mPending > 0 || mDisplayed > 0);
}

void DMeter::DetachedFromWindow() { Tick(false); }

// A meter ticks only while it has a level to show or to let fall: at rest (silence shown as
// silence) its window has nothing to wake for.
void DMeter::Tick(bool on) {
    // mTicking mirrors the timer's state, so repeated calls do not touch the timer. A start
    // without a window is not recorded, which lets AttachedToWindow try again.
    if (on == mTicking || (on && !Window())) return;
    mTicking = on;
    SetViewTimer(on);
}

void DMeter::Take(const DMessage& message) {
    float level = 0;
    // Only a higher level replaces the pending one, so a short peak between two ticks is not lost.
    if (message.FindFloat(TargetPath(), level) && level > mPending) mPending = level;
    if (mPending > 0) Tick(true);
}

void DMeter::Notify(DMessagePtr message) {
    if (message) Take(*message);
}

void DMeter::TargetChanged() {
    if (!Target()) return;
    DMessage state(kRestoreStateMessage);
    Target()->StoreState(state);
    Take(state);
}

float DMeter::MarkPosition(float x) const {
    // upper_bound finds the first mark strictly above x, so a level exactly on a mark gets that
    // mark's position. With 0.1 -> 0 and 1.0 -> 1, a level of 0.55 gives 0.5. Map keys are
    // distinct, so b - a is not zero.
    auto above = mMarks.upper_bound(x);
    if (above == mMarks.end()) return 1.0f;
    if (above == mMarks.begin()) return 0.0f;
    auto below = std::prev(above);
    const float a = below->first, pa = below->second, b = above->first, pb = above->second;
    return pa + (x - a) / (b - a) * (pb - pa);
}

void DMeter::TimerTick() {
    float t = 0;
    // The fall comes first: with a fall of 0.2, a display of 0.5 drops to 0.3, and one at or below
    // 0.2 drops to 0. A display above 1 falls from 1.
    if (mDisplayed > 1) {
        t = 1 - mFall;
    } else if (mDisplayed > mFall) {
        t = mDisplayed - mFall;
    }
    // From t = 0.3 with a rise of 0.1, a peak of 0.8 shows 0.4 now and stays pending; with a rise
    // of 1.0 it is reached at once and cleared. A peak below t also stays pending until the fall
    // meets it.
    if (mPending >= t) {
        const float t2 = t + mRise;
        if (t2 >= mPending) {
            t = mPending;
            mPending = 0;
        } else {
            t = t2;  // the peak waits for the next ticks
        }
        if (mPending > 1) mPending = 1;
    }
    if (t == mDisplayed) {
        // The timer stops only when nothing is shown and nothing waits; Take starts it again.
        if (t == 0 && mPending == 0) Tick(false);
        return;
    }
    mDisplayed = t;
    const float last = float(mFrameCount - 1);
    float p = 0;
    if (mUseMarks) {
        p = MarkPosition(t) * last;
    } else {
        p = t * last;
        if (p <= 0) p = 0;
        if (p >= float(mFrameCount)) p = last;
    }
    // The fraction is cut off: 11 frames and a linear level of 0.35 give 3.5, so frame 3. The
    // outer max keeps the index at 0 when the film has no frames.
    const int32_t frame = std::max(0, std::min(int32_t(p), mFrameCount - 1));
    if (frame == mFrame) return;
    mFrame = frame;
    // The loading is left to Draw, so several frame changes between two paints load one image.
    mReload = true;
    Invalidate();
}

void DMeter::Draw(const DRect&) {
    if (mReload) {
        LoadFrame(DPanelResource::kVisual, mFrame, mImage);
        mReload = false;
    }
    DrawBitmapAt(mImage, Bounds().left, Bounds().top);
}

// --- DSweepMeter -------------------------------------------------------------------------------

DSweepMeter::DSweepMeter(const DString& name, DPanelResourcePtr resource, int32_t index)
    : DPanelControl(name, std::move(resource), index) {}

void DSweepMeter::AttachedToWindow() {
    Build();
    LoadFrame(DPanelResource::kVisual, 0, mImage);
    SetViewTimer(true);
}

void DSweepMeter::DetachedFromWindow() { SetViewTimer(false); }

void DSweepMeter::Notify(DMessagePtr message) {
    if (!message) return;
    if (!Target()) {
        mRange = mDepth = mLeft = mRight = 0;
        return;
    }
    const DString& path = TargetPath();
    struct Field {
        const char* suffix;
        float* value;
    } fields[] = {
        {".range", &mRange}, {".depth", &mDepth}, {".leftValue", &mLeft}, {".rightValue", &mRight}};
    for (const Field& f : fields) {
        if (message->FindFloat(path + f.suffix, *f.value)) mChanged = true;
    }
}

void DSweepMeter::TimerTick() {
    if (mChanged) Invalidate();
}

DRect DSweepMeter::Bar() const {
    DRect r = Bounds();
    // Worked example: bounds of 104 by 10 at the origin leave an inner width of 100 after the
    // margin of 2. With range 1, left 0.5 and right 0.2 the bar reaches 25 left and 10 right of
    // the centre, so it starts at 27 and is 35 wide.
    const float m = r.height * 0.2f;
    r = {r.left + m, r.top + m, r.width - 2 * m, r.height - 2 * m};
    const float l = r.width * (mLeft * mRange) * 0.5f;
    return {r.left + r.width * 0.5f - l, r.top, l + r.width * (mRight * mRange) * 0.5f, r.height};
}

void DSweepMeter::Draw(const DRect&) {
    DrawBitmapAt(mImage, Bounds().left, Bounds().top);
    DClipState state = FrameState();
    // Depth 0 gives an opacity of 75 and depth 1 gives 225; the clamp comes before the narrowing
    // to 8 bits, where a larger value would wrap.
    state.fillColor = {46, 179, 127, uint8_t(std::clamp(int(mDepth * 150 + 75), 0, 255))};
    PushState(state);
    DrawFill(Bar());
    PopState();
    mChanged = false;
}

}  // namespace quillfen
