/*
 * Draws a file's levels as columns in a cached image, then stretches the part that falls in the
 * current window over the view. The timer tick drives the work: it starts the analysis, copies new
 * levels, takes the window from the transport and invalidates when something changed. Draw copies
 * levels again, adds the missing columns to the image and paints it with the playhead.
 * mOverviewColumns counts the entries already in the image, so it goes back to zero whenever the
 * image or the entry list is discarded.
 */
#include "screens/DWaveformView.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "audio/graph/DControlAutoFloatNode.h"
#include "audio/graph/DTransportNode.h"
#include "ui/framework/DGraphicsContext.h"
#include "screens/DAnalysisRelease.h"
#include "screens/DBarGraphAutomationView.h"

namespace quillfen {

namespace {

constexpr int64_t kWaveformTicksPerQuarter = 15360;
constexpr int64_t kWaveformLockedWindowBars = 8;

// Only a regular file is handed to the analysis: opening a pipe or a device would block the
// window thread, which makes the looper.
bool WaveformIsRegularFile(const DString& path) {
    // With an error code the check answers false for a path it can't examine, where the other
    // overload would throw.
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(std::string(path.CStr()), error);
}

}  // namespace

DWaveformView::DWaveformView(const DString& name, const DRect& frame, const DString& path,
                             int64_t sampleOffset, const DBitmap& background)
    : DView(name, frame), mPath(path), mSampleOffset(sampleOffset), mBackground(background) {
    font.SetSize(2.0f);
    transparent = !mBackground.IsLoaded();
}

// A virtual call from a destructor runs this class's Release, not an override in a derived class.
DWaveformView::~DWaveformView() { Release(); }

DTransportNode* DWaveformView::Transport() const { return mNode ? mNode->Transport() : nullptr; }

bool DWaveformView::IsAnalysing() const { return mAnalysis && !mAnalysis->IsFinished(); }

// Showing and binding can come in either order: the timer starts here if the node is already set,
// and in TargetChanged if the view is already shown.
void DWaveformView::Shown() {
    if (mNode) SetViewTimer(true);
}

void DWaveformView::Hidden() { SetViewTimer(false); }

void DWaveformView::TargetChanged() {
    // A target of another type leaves mNode null. With the window at 0..0, DrawOverview and
    // DrawPlayhead return before they divide by its length.
    mNode = dynamic_cast<DControlAutoFloatNode*>(Target());
    mWindowStart = 0;
    mWindowEnd = 0;
    if (DTransportNode* transport = Transport()) mWindowEnd = transport->LengthInSamples();
    if (mNode && IsShown()) SetViewTimer(true);
    Invalidate();
}

// The timer stops first because a tick that finds no analysis starts a new one. The node is told
// to let go before ForgetTarget, while Target() still names it.
void DWaveformView::Release() {
    SetViewTimer(false);
    if (mAnalysis) ReleaseAnalysisWithin(std::move(mAnalysis), kReleaseWaitMicroseconds);
    mNode = nullptr;
    if (DNode* node = Target()) node->RemoveTarget(this);
    ForgetTarget();
}

void DWaveformView::StartAnalysis() {
    ReapReleasedAnalyses();
    // An unusable path still makes a looper, with an empty path, so mAnalysis is set and later
    // ticks don't start over.
    const DString path = WaveformIsRegularFile(mPath) ? mPath : DString();
    mAnalysis = std::make_unique<DAudioFileAnalysisLooper>(path, kBlockFrames, mSampleOffset);
    mEntries.clear();
    mOverview.reset();
    mOverviewColumns = 0;
    mAnalysis->Run();
    mRedrawOverview = true;
}

bool DWaveformView::TakeNewEntries() {
    // The list's size is the index of the first level still to copy, so mEntries must hold nothing
    // but copied levels, without gaps.
    return mAnalysis && mAnalysis->CopyLevelsFrom(mEntries.size(), mEntries) > 0;
}

void DWaveformView::TimerTick() {
    if (!mAnalysis) StartAnalysis();
    const bool grew = TakeNewEntries();
    // mRedrawOverview stays set while the analysis runs, so ticks keep repainting even when Draw
    // has already taken the new levels and grew is false.
    bool changed = mRedrawOverview || grew;
    if (DTransportNode* transport = Transport()) {
        const int64_t position = transport->SamplePosition();
        if (position != mLastPosition) {
            mLastPosition = position;
            changed = true;
        }
        int64_t start = 0, end = transport->LengthInSamples();
        if (transport->IsLengthLocked()) {
            const int64_t length = transport->FromPPQ(
                transport->BeatsPerBar() * kWaveformLockedWindowBars * kWaveformTicksPerQuarter);
            // The window is centred on the position but never starts before 0: with a length of
            // 800, position 1000 gives 600 to 1400 and position 100 gives 0 to 800.
            start = std::max<int64_t>(position - length / 2, 0);
            end = start + length;
        }
        if (start != mWindowStart || end != mWindowEnd) {
            mWindowStart = start;
            mWindowEnd = end;
            changed = true;
        }
    }
    if (!changed) return;
    Invalidate();
    for (DView* child : Subviews()) {
        if (auto* automation = dynamic_cast<DBarGraphAutomationView*>(child)) {
            automation->SetWindow(mWindowStart, mWindowEnd);
            automation->TimerTick();
        }
    }
}

void DWaveformView::RedrawOverview() {
    const DGraphicsContext* context = Context().get();
    const int height = context ? int(context->ScaleRect(Frame()).height) : int(Frame().height);
    if (height <= 0) return;
    // The image is made as wide as the analysis will go (one column per block and one for the
    // end), so that growing entries only add columns and the image is never copied.
    size_t capacity = mEntries.size();
    // Rounds up to whole blocks: 1000 frames make 4 blocks, so 5 columns. If the count turns out
    // larger later, the check below drops the narrower image and every column is drawn again.
    if (mAnalysis)
        capacity = std::max<size_t>(
            capacity, size_t((mAnalysis->FrameCount() + kBlockFrames - 1) / kBlockFrames) + 1);
    if (mOverview && (size_t(mOverview->Width()) < capacity || mOverview->Height() != height)) {
        mOverview.reset();
        mOverviewColumns = 0;
    }
    if (!mOverview) {
        if (capacity == 0) return;
        mOverview = std::make_unique<DBitmapContext>(int(capacity), height, context, 1.0f, 1.0f);
        mOverviewColumns = 0;
    }
    DClipState state;
    state.penColor = kOverviewColor;
    state.fillColor = kOverviewColor;
    state.penWidth = 1.0f;
    mOverview->PushClip(state);
    for (size_t i = mOverviewColumns; i < mEntries.size(); ++i) {
        // At height 100 a level of -18 gives 50, half the height; -40 gives 111 and is skipped; +3
        // gives -9, which is raised to 0 below.
        const float level = mEntries[i].second;
        // -inf (silence) and NaN leave the column empty; levels over 0 dB reach the top.
        const float top = std::floor(float(height) * level / kLevelRange);
        if (!(top <= float(height))) continue;
        const float y = std::max(top, 0.0f);
        mOverview->FillRect(float(i), y, 1.0f, float(height) + 1.0f - y);
    }
    mOverview->PopClip();
    mOverviewColumns = mEntries.size();
}

void DWaveformView::DrawOverview() {
    if (!mOverview || mEntries.size() <= 2) return;
    const int64_t first = mEntries.front().first;
    const int64_t last = mEntries.back().first;
    const int64_t windowLength = mWindowEnd - mWindowStart;
    if (last <= first || windowLength <= 0) return;
    const int64_t from = std::max(first, mWindowStart);
    const int64_t to = std::min(last, mWindowEnd);
    if (to <= from) return;
    const double columns = double(mEntries.size());
    const double span = double(last - first);
    const float width = Frame().width;
    DRect source;
    // The source is in image columns, the destination in view units. With 100 entries over samples
    // 0 to 25600, a window of 12800 to 38400 and a view 160 wide, columns 50 to 100 land on 0 to
    // 80, and the rest of the view stays without columns.
    source.left = float(std::floor(double(from - first) / span * columns + 0.5));
    source.width = float(std::floor(double(to - from) / span * columns + 0.5));
    source.top = 0.0f;
    source.height = float(mOverview->Height());
    if (source.width <= 0.0f) return;
    DRect destination;
    destination.left = float(double(from - mWindowStart) / double(windowLength) * width);
    destination.width = float(double(to - from) / double(windowLength) * width);
    destination.top = 0.0f;
    destination.height = Frame().height;
    DrawBitmap(*mOverview, source, destination, 1.0f);
}

void DWaveformView::DrawPlayhead() {
    const int64_t windowLength = mWindowEnd - mWindowStart;
    // Position 0, which is also the value before the first tick, shows no playhead.
    if (mLastPosition == 0 || windowLength <= 0) return;
    const float x =
        Frame().width * float(double(mLastPosition - mWindowStart) / double(windowLength));
    DClipState state = FrameState();
    state.penColor = {255, 255, 255, 255};
    state.penWidth = 0.1f;
    PushState(state);
    if (Context())
        Context()->DrawLine(ToWindow(DPoint{x, 0.3f}), ToWindow(DPoint{x, Frame().height - 0.1f}));
    PopState();
}

void DWaveformView::Draw(const DRect& part) {
    const DRect bounds = Bounds();
    if (mBackground.IsLoaded()) {
        DRect source = Context() ? Context()->ScaleRect(DRect{0, 0, bounds.width, bounds.height})
                                 : DRect{0, 0, bounds.width, bounds.height};
        source.width = std::min(source.width, float(mBackground.Width()));
        source.height = std::min(source.height, float(mBackground.Height()));
        DrawBitmap(mBackground, source, bounds, 1.0f);
    }
    if (mNode && mAnalysis) {
        // Asked before the copy: an analysis that ends in between has appended everything.
        const bool analysing = IsAnalysing();
        // A paint can come between two ticks, so the levels are brought up to date here too.
        TakeNewEntries();
        if (mRedrawOverview) {
            // One more full pass follows the end of the analysis.
            mRedrawOverview = analysing;
            RedrawOverview();
        }
        DrawOverview();
        DrawPlayhead();
    }
    if (IsAnalysing()) {
        static const DString kRendering("Rendering Overview ...");
        DClipState state = FrameState();
        state.fillColor = {255, 255, 255, 255};
        state.penColor = state.fillColor;
        PushState(state);
        // The text is drawn twice: white and shifted by 0.1 first, then in the overview colour on
        // top, so the white shows as an edge.
        DrawText(kRendering,
                 DRect{bounds.left + 0.1f, bounds.top + 0.1f, bounds.width, bounds.height}, true,
                 0);
        PopState();
        state.fillColor = kOverviewColor;
        state.penColor = kOverviewColor;
        PushState(state);
        DrawText(kRendering, bounds, true, 0);
        PopState();
    }
}

}  // namespace quillfen
