#pragma once
// Level meters. DMeter shows one frame of a film of visual frames for its node's level: it keeps
// the highest level reported since the last view-timer tick and moves its display on each tick
// with a limited rise and a linear fall, mapping the level to a frame linearly or through a table
// of decibel marks. DSweepMeter draws a bar centred in the control whose extents and opacity
// follow four values of its node.
//
// Threads: the window's thread; both start the view timer when attached and stop it when
// detached. A tick does arithmetic only and redraws only when the frame changes.

#include <map>
#include <vector>

#include "ui/framework/DPanelControl.h"

namespace quillfen {

class DMeter : public DPanelControl {
public:
    // A linear meter (fall 0.2, rise 1.0).
    DMeter(const DString& name, DPanelResourcePtr resource, int32_t index);
    // A mark meter: the i-th of n marks (decibels, rising) maps its amplitude to i / (n - 1).
    DMeter(const DString& name, DPanelResourcePtr resource, int32_t index,
           const std::vector<float>& marksDb, float rise, float fall);

    void TargetReleased(DNode* node) override { DView::TargetReleased(node); }
    void Notify(DMessagePtr message) override;
    void AttachedToWindow() override;
    void DetachedFromWindow() override;
    void Draw(const DRect& part) override;
    void TimerTick() override;
    void TargetChanged() override;
    float MarkPosition(float level) const;

    float DisplayedLevel() const { return mDisplayed; }
    float PendingLevel() const { return mPending; }
    int32_t Frame() const { return mFrame; }

private:
    void Take(const DMessage& message);
    void Tick(bool on);

    DBitmap mImage;
    int32_t mFrame = 0;
    bool mReload = true;
    int32_t mFrameCount = 0;
    float mPending = 0;
    float mDisplayed = 0;
    float mFall = 0.2f;
    float mRise = 1.0f;
    bool mUseMarks = false;
    bool mTicking = false;
    std::map<float, float> mMarks;
};

class DSweepMeter : public DPanelControl {
public:
    DSweepMeter(const DString& name, DPanelResourcePtr resource, int32_t index);

    void TargetReleased(DNode* node) override { DView::TargetReleased(node); }
    void Notify(DMessagePtr message) override;
    void AttachedToWindow() override;
    void DetachedFromWindow() override;
    void Draw(const DRect& part) override;
    void TimerTick() override;
    void TargetChanged() override {}

    // The bar's rectangle in bounds coordinates for the values held now.
    DRect Bar() const;

private:
    DBitmap mImage;
    float mRange = 0, mDepth = 0, mLeft = 0, mRight = 0;
    bool mChanged = true;
};

}  // namespace quillfen
