#pragma once
// The level overview of one layer's audio under its gain automation: a column per block of 256
// frames, as loud as the block, over the layer panel's background, with the loop's playhead. The
// automation view is its child and shares its window of the loop.
//
// The file is read by an analysis looper of its own, started on the first timer tick after the
// view is shown and bound. The looper appends levels under its lock; the view copies each new
// level once into its own list (on the window thread, under that lock) and paints only from its
// copy, so the painter never reads what the looper writes. Release (and the destructor) tell
// the analysis to quit and wait for it a bounded time (kReleaseWaitMicroseconds); an analysis
// stuck in a read is freed later (DAnalysisRelease.h).
//
// Threads: everything here runs on the window's thread; only the analysis runs on its own.

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/riffs/DAudioFileAnalysisLooper.h"
#include "ui/framework/DBitmap.h"
#include "ui/framework/DBitmapContext.h"
#include "ui/framework/DView.h"

namespace quillfen {

class DControlAutoFloatNode;
class DTransportNode;

class DWaveformView : public DView {
public:
    using Entry = DAudioFileAnalysisLooper::Level;

    static constexpr int32_t kBlockFrames = 256;
    static constexpr int64_t kReleaseWaitMicroseconds = 500000;
    // Level of the top of the view; the bottom is this many dB below it.
    static constexpr float kLevelRange = -36.0f;
    static constexpr DColor kOverviewColor{39, 116, 178, 255};

    DWaveformView(const DString& name, const DRect& frame, const DString& path,
                  int64_t sampleOffset, const DBitmap& background);
    ~DWaveformView() override;

    void Shown() override;
    void Hidden() override;
    void Draw(const DRect& part) override;
    void TimerTick() override;
    void TargetChanged() override;
    // Before the layer goes: stops the analysis (bounded wait) and forgets the node.
    virtual void Release();

    DControlAutoFloatNode* AutomationNode() const { return mNode; }
    // The levels copied so far, in file order.
    const std::vector<Entry>& Entries() const { return mEntries; }
    bool HasAnalysis() const { return mAnalysis != nullptr; }
    // The analysis has been started and its thread has not ended.
    bool IsAnalysing() const;
    int64_t WindowStart() const { return mWindowStart; }
    int64_t WindowEnd() const { return mWindowEnd; }

private:
    DTransportNode* Transport() const;
    void StartAnalysis();
    // Copies the levels the analysis appended since the last call; answers whether any came.
    bool TakeNewEntries();
    void RedrawOverview();
    void DrawOverview();
    void DrawPlayhead();

    DControlAutoFloatNode* mNode = nullptr;
    DString mPath;
    int64_t mSampleOffset;
    DBitmap mBackground;
    std::unique_ptr<DAudioFileAnalysisLooper> mAnalysis;
    std::vector<Entry> mEntries;
    std::unique_ptr<DBitmapContext> mOverview;
    // Columns of the overview image already drawn.
    size_t mOverviewColumns = 0;
    bool mRedrawOverview = true;
    int64_t mWindowStart = 0;
    int64_t mWindowEnd = 0;
    int64_t mLastPosition = 0;
};

}  // namespace quillfen
