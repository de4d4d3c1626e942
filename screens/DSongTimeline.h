#pragma once
// The song panel's timeline: the song playlist as coloured blocks laid end to end under a time
// ruler, with the song transport's playhead over both. Riff bricks dragged onto it insert their
// riff at the nearest block boundary; a block dragged along moves to another boundary, dragged
// out of the timeline it leaves the song; a press in the ruler seeks the song (and resumes
// playing at release if it was playing). The right end always shows 88200 samples beyond the
// longer of the song and the playlist.
//
// The blocks and the ruler are drawn into an off-screen image in pixels whenever the song or
// the display changes; each paint copies the damaged part and draws the playhead over it.
//
// Threads: the main window's thread only; switcher and transport notices arrive as messages.

#include <memory>

#include "audio/graph/DTransportWatcher.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "ui/framework/DBitmapContext.h"
#include "ui/framework/DPanelControl.h"

namespace quillfen {

class DSongTimeline : public DPanelControl, public DTransportWatcher {
public:
    static constexpr int64_t kTailSamples = 88200;
    static constexpr int32_t kRiffDrag = 2306;
    static constexpr int32_t kRestorePlaylist = 2570;

    DSongTimeline(const DString& name, DPanelResourcePtr resource, int32_t index);
    ~DSongTimeline() override;

    // A ruler mark's time as minutes and seconds, "0:04", "12:30".
    static DString RulerTime(double seconds);

    int64_t DisplayLength() const { return mDisplayLength; }
    const DRiffPlaylist& Playlist() const { return mPlaylist; }
    float PlayheadX() const { return mPlayheadX; }
    bool IsSeeking() const { return mSeeking; }
    int64_t SnappedPosition() const { return mSnapped; }
    const DBitmapContext* Image() const { return mImage.get(); }
    // Pixels of the timeline image for a sample position, and back.
    float XForSamples(int64_t samples) const;
    int64_t SamplesForX(float x) const;

    void Handle(DMessagePtr message) override;
    void TargetReleased(DNode* node) override;
    void Notify(DMessagePtr message) override { HandleTransportMessage(*message); }
    void AttachedToWindow() override;
    void Draw(const DRect& part) override;
    void MouseDown(const DPoint& point, int32_t buttons) override;
    void MouseUp(const DPoint& point, int32_t buttons) override;
    void MouseMoved(const DPoint& point, int32_t buttons) override;
    void MouseEntered(const DPoint& point, int32_t buttons, DMessagePtr message) override;
    void MouseExited(const DPoint& point, int32_t buttons, DMessagePtr message) override;
    void TimerTick() override;
    void TargetChanged() override;

    void TransportChanged() override { Refresh(); }
    void TimeSignatureChanged(int64_t, int64_t) override { Refresh(); }
    void Stopped() override;

    void RecomputeDisplayLength();
    void DrawTimelineImage();
    // True when the playhead moved by more than 0.1 view units.
    bool UpdatePlayhead();

private:
    void Refresh();
    void PostPosition(float x);
    void Snap(const DPoint& point);
    void ClearDrag();
    void Redraw();
    DRiffSwitcher* Switcher() const { return dynamic_cast<DRiffSwitcher*>(Target()); }
    std::shared_ptr<DBitmapContext> BlockImage(DRiffBay* riff);

    DRiffPlaylist mPlaylist;
    int64_t mDisplayLength = kTailSamples;
    std::unique_ptr<DBitmapContext> mImage;
    DBitmap mControlImage;
    float mPlayheadX = 0;
    DFont mRulerFont, mBlockFont, mHintFont;
    bool mSeeking = false;
    bool mWasPlaying = false;
    bool mEntryPressed = false;
    bool mMovingEntry = false;
    bool mRiffOver = false;
    DRiffBay* mRiff = nullptr;
    int64_t mPressedStart = 0;
    int64_t mSnapped = 0;
    float mGhostX = 0;
};

}  // namespace quillfen
