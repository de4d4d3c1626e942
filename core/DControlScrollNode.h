#pragma once

#include "core/DControlNode.h"

namespace quillfen {

// The shared state of a scroll bar: a position and a size. Views with scrollers move it; other
// views follow it.
class DControlScrollNode : public DControlNode {
public:
    static constexpr int32_t kPositionChanged = 777;
    static constexpr int32_t kSizeChanged = 778;

    explicit DControlScrollNode(const DString& name);
    ~DControlScrollNode() override;

    float Position() const { return mPosition; }
    float Size() const { return mSize; }
    float LineStep() const { return mLineStep; }
    float PageStep() const { return mPageStep; }
    void SetLineStep(float v) { mLineStep = v; }
    void SetPageStep(float v) { mPageStep = v; }

    void SetPosition(float x);
    void SetSize(float x);

    void StoreState(DMessage& message) const override;
    void RestoreState(const DMessage& message) override;

private:
    void SendScroll(int32_t what);

    float mPosition = 0.0f;
    float mSize = 1.0f;
    float mLineStep = 1.0f;
    float mPageStep = 1.0f;
};

}  // namespace quillfen
