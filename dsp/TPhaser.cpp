#include "dsp/TPhaser.h"

#include <algorithm>
#include <new>

namespace TDSP {

TPhaser::TPhaser(const DString& name) : TDSPObject(name) { TFirstOrderFilter::CoefficientTable(); }

void TPhaser::Reset() { mStates.fill(0.0f); }

void TPhaser::Process(const TBuffer& in, TBuffer& modulation, TBuffer& out) {
    const uint32_t n = in.Size();
    const float rate = in.SamplingRate();
    const float inverse = rate > 0.0f ? 1.0f / rate : 0.0f;
    const TLookupTable& table = TFirstOrderFilter::CoefficientTable();
    const float* x = in.Data();
    float* m = modulation.Data();
    float* y = out.Data();
    const float span = mHighFrequency - mLowFrequency;
    float offsets[kStages];
    for (uint32_t stage = 0; stage < kStages; ++stage)
        offsets[stage] = static_cast<float>(stage + 1) * mLowFrequency;
    static_assert(kStages == 6, "the stage loop below names six states");
    std::array<float, kStages> states = mStates;
    // In chunks: the stages' cutoffs and coefficients for a chunk first, then the six stages one
    // sample at a time. The cutoffs follow the modulation through the same float steps as ever
    // (shift up, look up, shift back, double), and the buffer keeps their last value.
    constexpr uint32_t kChunk = 64;
    float coefficients[kStages][kChunk];
    for (uint32_t at = 0; at < n; at += kChunk) {
        const uint32_t count = std::min(kChunk, n - at);
        float* mc = m + at;
        for (uint32_t i = 0; i < count; ++i) mc[i] *= span;
        for (uint32_t stage = 0; stage < kStages; ++stage) {
            float* c = coefficients[stage];
            for (uint32_t i = 0; i < count; ++i) c[i] = mc[i] + offsets[stage];
            table.LookUpScaled(c, inverse, c, count);
            for (uint32_t i = 0; i < count; ++i)
                mc[i] = ((mc[i] + offsets[stage]) - offsets[stage]) * 2.0f;
        }
        const float* xc = x + at;
        float* yc = y + at;
        // The states by name, so that they stay in registers across the chunk.
        float s0 = states[0], s1 = states[1], s2 = states[2], s3 = states[3], s4 = states[4],
              s5 = states[5];
        auto allpass = [](float& state, float c, float v) {
            const float w = v - c * state;
            const float a = state + c * w;
            state = GuardDenormal(w);
            return a;
        };
        for (uint32_t i = 0; i < count; ++i) {
            float v = allpass(s0, coefficients[0][i], xc[i]);
            v = allpass(s1, coefficients[1][i], v);
            v = allpass(s2, coefficients[2][i], v);
            v = allpass(s3, coefficients[3][i], v);
            v = allpass(s4, coefficients[4][i], v);
            v = allpass(s5, coefficients[5][i], v);
            yc[i] = v * mWetLevel + xc[i] * mDryLevel;
        }
        states = {s0, s1, s2, s3, s4, s5};
    }
    mStates = states;
}

std::unique_ptr<TPhaser> CreateTPhaser(const DString& name) {
    try {
        return std::make_unique<TPhaser>(ObjectName(name, "TDelayEffect"));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace TDSP
