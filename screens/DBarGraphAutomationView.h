#pragma once
// The gain automation of one layer, drawn over its waveform and edited with the mouse: bars
// (one per key) for riffs of up to 7 bars, an area for longer ones. The left button paints
// values along the pointer's path; the right button drags one key up or down.
//
// The view draws from its own copy of the keys. An edit is posted to the automation node as a
// key change and reaches the copy only through the node's notice, so the copy may lag behind
// the pointer by one round trip.
//
// Threads: the window's thread only.

#include <cstdint>

#include "audio/graph/DTimeValueList.h"
#include "ui/framework/DView.h"

namespace quillfen {

class DControlAutoFloatNode;
class DTransportNode;

class DBarGraphAutomationView : public DView {
public:
    // Riffs longer than this many bars show the automation as an area.
    static constexpr int64_t kMostBarsForBars = 7;
    static constexpr int32_t kUpDownCursor = 9;
    static constexpr int32_t kRightButtonOnly = 2;

    DBarGraphAutomationView(const DString& name, const DRect& frame);
    ~DBarGraphAutomationView() override;

    void Notify(DMessagePtr message) override;
    void Hidden() override;
    void Draw(const DRect& part) override;
    void MouseDown(const DPoint& point, int32_t buttons) override;
    void MouseUp(const DPoint& point, int32_t buttons) override;
    void MouseMoved(const DPoint& point, int32_t buttons) override;
    void TimerTick() override;
    void TargetChanged() override;
    virtual void Release();

    // The part of the loop shown, in samples (set by the waveform view).
    void SetWindow(int64_t start, int64_t end);
    int64_t WindowStart() const { return mWindowStart; }
    int64_t WindowEnd() const { return mWindowEnd; }
    bool DrawsArea() const { return mArea; }
    bool IsEditing() const { return mEditing; }
    const DTimeValueList& Keys() const { return mKeys; }
    DControlAutoFloatNode* AutomationNode() const { return mNode; }

private:
    DTransportNode* Transport() const;
    void EndEdit();
    int64_t TimeAt(float x) const;
    float XOf(int64_t ticks, int64_t windowStartTicks, int64_t windowLengthTicks) const;
    void PostKey(int64_t time, float value);
    void Paint(const DPoint& point);
    void DrawBars(int64_t start, int64_t length);
    void DrawArea(int64_t start, int64_t length);

    DControlAutoFloatNode* mNode = nullptr;
    DTimeValueList mKeys;
    int64_t mWindowStart = 0;
    int64_t mWindowEnd = 0;
    bool mArea = false;
    bool mEditing = false;
    bool mDragging = false;
    DPoint mPrevious;
    float mPreviousValue = 0.0f;
    DPoint mPress;
    int64_t mGrabbedTime = 0;
    float mGrabbedValue = 0.0f;
};

}  // namespace quillfen
