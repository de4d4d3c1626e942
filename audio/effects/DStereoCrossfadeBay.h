#pragma once
// Mixes two stereo sources A and B with an equal-power law set by "fade": gA = cos(fade × π/2),
// gB = sin(fade × π/2). The node's range stops at 0.5, where both sources sound at 0.7071, so B
// never replaces A (the drummer blends its dry kit with its room this way).
//
// Threads: Process runs on the audio thread and reads "fade" (an atomic) once per block; Prepare
// and ReleaseBuffers on the thread that sets the graph up.

#include <array>
#include <memory>

#include "audio/graph/DBay.h"
#include "audio/graph/DControlFloatNode.h"

namespace quillfen {

class DStereoCrossfadeBay : public DBay {
public:
    explicit DStereoCrossfadeBay(const DString& name);
    ~DStereoCrossfadeBay() override;

    void Prepare(DMessage& setup) override;
    void ReleaseBuffers() override;
    void PropagateFrameCount() override;
    void Process() override;

    DControlFloatNode& Fade() { return *mFade; }
    DAudioPort* Import(int index) const { return mImports[size_t(index)].get(); }
    DAudioPort* Left() const { return mLeft.get(); }
    DAudioPort* Right() const { return mRight.get(); }

private:
    // LeftA, RightA, LeftB, RightB.
    std::array<std::unique_ptr<DAudioPort>, 4> mImports;
    std::unique_ptr<DAudioPort> mLeft;
    std::unique_ptr<DAudioPort> mRight;
    std::unique_ptr<DControlFloatNode> mFade;
    std::array<std::unique_ptr<TDSP::TBuffer>, 4> mFallback;
    std::unique_ptr<TDSP::TBuffer> mOutLeft;
    std::unique_ptr<TDSP::TBuffer> mOutRight;
};

}  // namespace quillfen
