#include "dsp/TPhaser.h"

#include <new>

namespace TDSP {

TPhaser::TPhaser(const DString& name) : TDSPObject(name) {
    for (auto& stage : mStages) stage = std::make_unique<TFirstOrderFilter>("");
}

void TPhaser::Reset() {
    for (auto& stage : mStages) stage->Reset();
}

void TPhaser::Process(const TBuffer& in, TBuffer& modulation, TBuffer& out) {
    const uint32_t n = in.Size();
    const TKernels& k = out.Kernels();
    float* m = modulation.Data();
    k.MultiplyScalar(m, m, mHighFrequency - mLowFrequency, n);
    for (uint32_t stage = 0; stage < mStages.size(); ++stage) {
        const float offset = static_cast<float>(stage + 1) * mLowFrequency;
        k.AddScalar(m, m, offset, n);
        if (stage == 0) mStages[stage]->Allpass(modulation, in, out);
        else mStages[stage]->Allpass(modulation, out);
        k.AddScalar(m, m, -offset, n);
        k.MultiplyScalar(m, m, 2.0f, n);
    }
    k.MultiplyScalar(out.Data(), out.Data(), mWetLevel, n);
    k.AccumulateScalar(out.Data(), in.Data(), mDryLevel, n);
}

TPhaser* CreateTPhaser(const DString& name) {
    try {
        return new TPhaser(ObjectName(name, "TDelayEffect"));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace TDSP
