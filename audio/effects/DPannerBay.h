#pragma once
// Places a layer in the stereo field with a balance law: the side the sound moves towards stays
// at unity and the other follows a quarter cosine over a 100-point table (no centre dip; the table
// is read at the integer part of the position, so pan -0.5 gives cos(-0.5152 π/2), not cos(π/4)).
//
// Threads: the two gain tables are shared by every panner; they are built once, by the first
// EffectInit (off the audio thread), and only read afterwards.

#include "audio/effects/DEffectBay.h"
#include "dsp/TLookupTable.h"

namespace quillfen {

class DPannerBay : public DEffectBay {
public:
    explicit DPannerBay(const DString& name);
    DPannerBay(const DPannerBay& other);
    ~DPannerBay() override;

    DPannerBay* Clone() const override { return new DPannerBay(*this); }
    void EffectInit(int64_t maxFrames, float samplingRate, DMessagePtr setup) override;
    void EffectProcess(TDSP::TBuffer* const* inputs, TDSP::TBuffer* const* outputs,
                       TDSP::TBuffer* const* controls, int32_t, int32_t, uint32_t frames,
                       int32_t ramped) override;

    // The law's gains at a pan value, as the shared tables give them.
    static float LeftGain(float pan);
    static float RightGain(float pan);

private:
    void Build();

    const TDSP::TLookupTable* mLeftGains = nullptr;
    const TDSP::TLookupTable* mRightGains = nullptr;
};

}  // namespace quillfen
