/*
 * Sends a signal through six first-order allpass stages in series and adds the result, scaled by
 * the wet level, to the dry input. Process does one channel in scalar code and ProcessStereo two
 * in SSE lanes; both work in chunks of at most 64 samples, letting Coefficients turn that stretch
 * of the modulation buffer into cutoffs and then coefficients before the stages run. The
 * recursion's memory is kept in mStates between calls, and its first row serves both Process and
 * the first stereo channel.
 */
#include "dsp/TPhaser.h"

#include <algorithm>
#include <new>

#include <xmmintrin.h>

namespace TDSP {

// The returned table is ignored: asking for it here puts any work of its first use in construction
// instead of in the audio calls.
TPhaser::TPhaser(const DString& name) : TDSPObject(name) { TFirstOrderFilter::CoefficientTable(); }

void TPhaser::Reset() {
    for (auto& states : mStates) states.fill(0.0f);
}

namespace {
// Two channels side by side in the low lanes of an SSE register: the same float operations per
// lane as the scalar stage, so each channel gets the values it would get alone.
struct PairAllpass {
    __m128 state = _mm_setzero_ps();
    __m128 operator()(float coefficient, __m128 v) {
        const __m128 c = _mm_set1_ps(coefficient);
        const __m128 guard = _mm_set1_ps(1e-10f);
        const __m128 w = _mm_sub_ps(v, _mm_mul_ps(c, state));
        const __m128 a = _mm_add_ps(state, _mm_mul_ps(c, w));
        // Adding and subtracting 1e-10 rounds tiny values away, so a fading state reaches exact
        // zero instead of lingering in slow denormals: 1e-20 + 1e-10 is 1e-10 in float, and taking
        // 1e-10 off leaves 0. The output above needs the old state, so this assignment comes last.
        state = _mm_sub_ps(_mm_add_ps(w, guard), guard);
        return a;
    }
};
}  // namespace

// The stages' coefficients for a chunk. The cutoffs follow the modulation through the same
// float steps as ever (shift up, look up, shift back, double), and the buffer keeps their last
// value.
void TPhaser::Coefficients(float* m, uint32_t count, float inverseRate,
                           float (&coefficients)[kStages][kChunk]) const {
    const TLookupTable& table = TFirstOrderFilter::CoefficientTable();
    const float span = mHighFrequency - mLowFrequency;
    for (uint32_t i = 0; i < count; ++i) m[i] *= span;
    for (uint32_t stage = 0; stage < kStages; ++stage) {
        const float offset = static_cast<float>(stage + 1) * mLowFrequency;
        float* c = coefficients[stage];
        for (uint32_t i = 0; i < count; ++i) c[i] = m[i] + offset;
        table.LookUpScaled(c, inverseRate, c, count);
        // With low 200, high 1000 and a modulation of 0.5, m starts at 400: stage 0 gets a cutoff
        // of 600, stage 1 gets 800 + 400 = 1200, and stage 5 gets 12800 + 1200 = 14000. Adding and
        // removing the offset is no idle step, since its float rounding carries into the later
        // stages' cutoffs.
        for (uint32_t i = 0; i < count; ++i) m[i] = ((m[i] + offset) - offset) * 2.0f;
    }
}

void TPhaser::Process(const TBuffer& in, TBuffer& modulation, TBuffer& out) {
    const uint32_t n = in.Size();
    const float rate = in.SamplingRate();
    // A rate of zero gives a scale of zero instead of a division by zero.
    const float inverse = rate > 0.0f ? 1.0f / rate : 0.0f;
    const float* x = in.Data();
    float* m = modulation.Data();
    float* y = out.Data();
    static_assert(kStages == 6, "the stage loop below names six states");
    std::array<float, kStages>& states = mStates[0];
    // In chunks: the stages' coefficients for a chunk first, then the six stages one sample at a
    // time.
    float coefficients[kStages][kChunk];
    for (uint32_t at = 0; at < n; at += kChunk) {
        const uint32_t count = std::min(kChunk, n - at);
        Coefficients(m + at, count, inverse, coefficients);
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
        // Written back after each chunk, because the next one reloads its locals from here.
        states = {s0, s1, s2, s3, s4, s5};
    }
}

void TPhaser::ProcessStereo(const TBuffer& in0, const TBuffer& in1, TBuffer& modulation,
                            TBuffer& out0, TBuffer& out1) {
    const uint32_t n = std::min(in0.Size(), in1.Size());
    const float rate = in0.SamplingRate();
    const float inverse = rate > 0.0f ? 1.0f / rate : 0.0f;
    const float* x0 = in0.Data();
    const float* x1 = in1.Data();
    float* m = modulation.Data();
    float* y0 = out0.Data();
    float* y1 = out1.Data();
    PairAllpass stages[kStages];
    // Lane 0 carries the first channel and lane 1 the second; the upper two start at zero and are
    // fed zeros.
    for (uint32_t stage = 0; stage < kStages; ++stage)
        stages[stage].state = _mm_setr_ps(mStates[0][stage], mStates[1][stage], 0.0f, 0.0f);
    const __m128 wet = _mm_set1_ps(mWetLevel);
    const __m128 dry = _mm_set1_ps(mDryLevel);
    float coefficients[kStages][kChunk];
    for (uint32_t at = 0; at < n; at += kChunk) {
        const uint32_t count = std::min(kChunk, n - at);
        Coefficients(m + at, count, inverse, coefficients);
        for (uint32_t i = at; i < at + count; ++i) {
            const uint32_t k = i - at;
            const __m128 x = _mm_setr_ps(x0[i], x1[i], 0.0f, 0.0f);
            __m128 v = stages[0](coefficients[0][k], x);
            v = stages[1](coefficients[1][k], v);
            v = stages[2](coefficients[2][k], v);
            v = stages[3](coefficients[3][k], v);
            v = stages[4](coefficients[4][k], v);
            v = stages[5](coefficients[5][k], v);
            const __m128 y = _mm_add_ps(_mm_mul_ps(v, wet), _mm_mul_ps(x, dry));
            y0[i] = _mm_cvtss_f32(y);
            y1[i] = _mm_cvtss_f32(_mm_shuffle_ps(y, y, _MM_SHUFFLE(1, 1, 1, 1)));
        }
    }
    for (uint32_t stage = 0; stage < kStages; ++stage) {
        // _mm_store_ps needs a 16-byte aligned target.
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, stages[stage].state);
        mStates[0][stage] = lanes[0];
        mStates[1][stage] = lanes[1];
    }
}

// Running out of memory yields a null pointer, so the caller must check the result.
std::unique_ptr<TPhaser> CreateTPhaser(const DString& name) {
    try {
        return std::make_unique<TPhaser>(ObjectName(name, "TDelayEffect"));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace TDSP
