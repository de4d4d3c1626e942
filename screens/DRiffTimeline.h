#pragma once
// The riff recorder's bar ruler: the current riff's loop as bars and beats over a wallpaper, a
// playhead at the loop transport's position, and, while the application reports a long
// operation in its "status" node, a dark overlay with that text and, for a text ending in a
// number and "%", a progress bar. A click while the transport is stopped moves the loop
// position. While the transport's length is locked (the 960-bar song layers riff) it shows a
// window of 8 bars that follows the position, without bar numbers.
//
// The grid is drawn into a background image in pixels; each paint copies it into a composite
// image, adds the playhead and copies the damaged part to the window.
//
// Threads: the main window's thread only; transport and status notices arrive as messages.

#include <memory>

#include "audio/graph/DTransportNode.h"
#include "audio/graph/DTransportWatcher.h"
#include "ui/framework/DBitmapContext.h"
#include "ui/framework/DPanelControl.h"

namespace quillfen {

class DRiffTimeline : public DPanelControl, public DTransportWatcher {
public:
    static constexpr int64_t kTicksPerQuarter = 15360;
    static constexpr int64_t kLockedWindowBars = 8;

    DRiffTimeline(const DString& name, DPanelResourcePtr resource, int32_t index);
    ~DRiffTimeline() override;

    void SetStatusText(const DString& text);
    const DString& StatusText() const { return mStatusText; }
    float PlayheadX() const { return mPlayheadX; }
    bool IsLocked() const { return mLocked; }
    // The background image (pixels), for the tests.
    const DBitmapContext* Background() const { return mBackground.get(); }

    void TargetReleased(DNode* node) override;
    void Notify(DMessagePtr message) override;
    void AttachedToWindow() override;
    void Draw(const DRect& part) override;
    void MouseDown(const DPoint& point, int32_t buttons) override;
    void TimerTick() override;
    void TargetChanged() override;

    void TransportChanged() override;
    void TimeSignatureChanged(int64_t numerator, int64_t denominator) override;
    void LengthChanged(int64_t bars) override;
    void Stopped() override;
    void Playing() override { Running(); }
    void Recording() override { Running(); }

    void DrawBackground();
    void UpdatePlayhead();

private:
    // Playing or recording: the playhead's timer runs.
    void Running();
    void WatchTransport(DTransportNode* transport);
    void RefreshLocked();

    DTransportNode mDummy{"dummy", 44100.0f, true, 960};
    DBitmap mImage;
    DBitmap mWallpaper;
    std::unique_ptr<DBitmapContext> mBackground;
    std::unique_ptr<DBitmapContext> mComposite;
    DFont mBarFont;
    DString mStatusText = "STARTING UP...";
    DNode* mStatusNode = nullptr;
    bool mRunning = false;
    bool mLocked = false;
    float mPlayheadX = 0;
};

}  // namespace quillfen
