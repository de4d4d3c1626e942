#include "dsp/TDelayEffect.h"

#include <algorithm>
#include <cmath>
#include <new>

#include <emmintrin.h>

namespace TDSP {

TDelayEffect::TDelayEffect(float samplingRate, float maxDelayMs, const DString& name)
    : TDSPObject(name), mSamplingRate(samplingRate) {
    const float samples = std::max(0.0f, maxDelayMs * samplingRate * 0.001f);
    mCentre = mPreviousCentre = static_cast<uint32_t>(
        maxDelayMs * samplingRate * 0.0005f > 0 ? maxDelayMs * samplingRate * 0.0005f : 0);
    // Room for the taps and the feedback write beyond the longest delay asked for.
    mDelay = std::make_unique<TDelay>(static_cast<uint32_t>(samples) + 2, samplingRate,
                                      TDelay::kLinear, "Delay");
}

void TDelayEffect::SetDelayTime(float ms) {
    mPreviousDepth = mDepth;
    mPreviousCentre = mCentre;
    mDepth = std::max(0.0f, ms * 0.001f * mSamplingRate);
    mCentre = 16 + static_cast<uint32_t>(mDepth / 2.0f);
}

namespace {
// One block of the effect on the raw line, in the order of TDelay's own reads and writes (the
// same clamping and interpolation, so the same samples): the taps are read before the sample
// is written, and the modulated tap lies at least 16 samples back. kGlide sweeps the centre tap
// and the depth; Shape takes the modulated tap to the wet signal.
struct Taps {
    float* line;
    uint32_t mask;
    uint32_t write;
    float longest;  // the delay that TDelay's clamp allows

    float At(uint32_t delay) const { return line[(write - delay) & mask]; }
    float Interpolated(float delay) const {
        const float d = !(delay >= 0.0f) ? 0.0f : (delay > longest ? longest : delay);
        const uint32_t i = static_cast<uint32_t>(d);
        const float f = d - static_cast<float>(i);
        return f * At(i + 1) + (1.0f - f) * At(i);
    }
};

// The block's signals and levels, and the sweep of the centre tap and the depth (fixed unless
// gliding).
struct Block {
    const float* x;
    const float* m;
    float* y;
    uint32_t n;
    float wet, dry, feedback, modulatedLongest;
};
struct Sweep {
    uint32_t fixedCentre;
    float centre, centreStep, depth, depthStep;
};

template <bool kGlide, typename Shape>
inline void StepSample(Taps& t, Shape& shape, const Block& b, Sweep& s, uint32_t i) {
    const float c = kGlide ? t.Interpolated(s.centre) : t.At(s.fixedCentre);
    const float tap = s.depth * b.m[i] + 16.0f;
    const float wet = shape(t.Interpolated(tap < b.modulatedLongest ? tap : b.modulatedLongest));
    const float input = b.x[i];
    b.y[i] = b.wet * wet + b.dry * c;
    t.line[++t.write & t.mask] = GuardDenormal(wet * b.feedback + input);
    if (kGlide) {
        s.centre += s.centreStep;
        s.depth += s.depthStep;
    }
}

// One or two channels a sample at a time, everything the loop carries copied into locals and
// back: through the references, every store to an output or a line could alias the states, and
// each sample would wait on their reloads. Two channels in one loop overlap their recursions.
template <bool kGlide, typename Shape, uint32_t kChannels>
void RunBlock(Taps* taps, Shape* shapers, const Block* blocks, Sweep* sweeps) {
    Taps t0 = taps[0], t1 = taps[kChannels - 1];
    Shape shape0 = shapers[0], shape1 = shapers[kChannels - 1];
    const Block b0 = blocks[0], b1 = blocks[kChannels - 1];
    Sweep s0 = sweeps[0], s1 = sweeps[kChannels - 1];
    for (uint32_t i = 0; i < b0.n; ++i) {
        StepSample<kGlide>(t0, shape0, b0, s0, i);
        if constexpr (kChannels == 2) StepSample<kGlide>(t1, shape1, b1, s1, i);
    }
    taps[0] = t0;
    shapers[0] = shape0;
    sweeps[0] = s0;
    if constexpr (kChannels == 2) {
        taps[1] = t1;
        shapers[1] = shape1;
        sweeps[1] = s1;
    }
}

// The shaper sits inside the feedback recursion (the shaped tap is written back into the line),
// so it runs a sample at a time; a curve shaper's chain runs with its state in locals.
struct Unshaped {
    float operator()(float x) const { return x; }
};
struct Shaped {
    TWaveShaper* shaper;
    float operator()(float x) const { return shaper->ProcessSample(x); }
};

// Two channels with curve shapers at a steady delay, the two side by side in the low lanes of
// SSE registers: each lane takes StepSample's float operations (TWaveShaper::CurveSteps and the
// taps' clamps and interpolation) in their order, so each channel gets the same samples; only the
// reads from the lines and the tables go lane by lane. Valid when both curves exist, interpolate
// alike and stay within 2^22 entries (the rounding of the curve's reader is then the shift alone).
bool PairsInLanes(const TWaveShaper::CurveSteps* shapes) {
    return shapes[0].curve.table && shapes[1].curve.table &&
           shapes[0].curve.interpolate == shapes[1].curve.interpolate &&
           shapes[0].curve.last < 4194304.0f && shapes[1].curve.last < 4194304.0f;
}

void RunCurvePairInLanes(Taps* taps, TWaveShaper::CurveSteps* shapes, const Block* blocks,
                         const Sweep* sweeps) {
    auto pair = [](float a, float b) { return _mm_setr_ps(a, b, 0.0f, 0.0f); };
    Taps t[2] = {taps[0], taps[1]};
    const Block b0 = blocks[0], b1 = blocks[1];
    const TBiquadFilter::Stepper& f0 = shapes[0].antialias;
    const TBiquadFilter::Stepper& f1 = shapes[1].antialias;
    const TLookupTable::Reader& r0 = shapes[0].curve;
    const TLookupTable::Reader& r1 = shapes[1].curve;
    const __m128 bb0 = pair(f0.b0, f1.b0), bb1 = pair(f0.b1, f1.b1), bb2 = pair(f0.b2, f1.b2);
    const __m128 a1 = pair(f0.a1, f1.a1), a2 = pair(f0.a2, f1.a2);
    __m128 z1 = pair(f0.z1, f1.z1), z2 = pair(f0.z2, f1.z2);
    const __m128 minimum = pair(r0.minimum, r1.minimum);
    const __m128 inverseStep = pair(r0.inverseStep, r1.inverseStep);
    const __m128 last = pair(r0.last, r1.last);
    const bool interpolate = r0.interpolate;
    const __m128 c = pair(shapes[0].dcBlocker.coefficient, shapes[1].dcBlocker.coefficient);
    __m128 state = pair(shapes[0].dcBlocker.state, shapes[1].dcBlocker.state);
    const __m128 depth = pair(sweeps[0].depth, sweeps[1].depth);
    const __m128 modulatedLongest = pair(b0.modulatedLongest, b1.modulatedLongest);
    const __m128 longest = pair(t[0].longest, t[1].longest);
    const __m128 wetLevel = pair(b0.wet, b1.wet), dryLevel = pair(b0.dry, b1.dry);
    const __m128 feedback = pair(b0.feedback, b1.feedback);
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f);
    const __m128 sixteen = _mm_set1_ps(16.0f), guard = _mm_set1_ps(1e-10f);
    const __m128 shift = _mm_set1_ps(12582912.0f), nearly = _mm_set1_ps(0.49f);
    const uint32_t centre[2] = {sweeps[0].fixedCentre, sweeps[1].fixedCentre};
    const float* table[2] = {r0.table, r1.table};
    auto select = [](__m128 mask, __m128 a, __m128 b) {
        return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
    };
    alignas(16) int32_t index[4];
    alignas(16) float out[4];
    for (uint32_t i = 0; i < b0.n; ++i) {
        const __m128 dry = pair(t[0].At(centre[0]), t[1].At(centre[1]));
        __m128 tap = _mm_add_ps(_mm_mul_ps(depth, _mm_set1_ps(b0.m[i])), sixteen);
        tap = _mm_min_ps(tap, modulatedLongest);  // tap < longest ? tap : longest
        // Taps::Interpolated: not a number or below 0 reads 0, beyond the clamp reads it.
        const __m128 d = _mm_and_ps(_mm_cmpge_ps(tap, zero), _mm_min_ps(tap, longest));
        const __m128i whole = _mm_cvttps_epi32(d);
        const __m128 f = _mm_sub_ps(d, _mm_cvtepi32_ps(whole));
        _mm_store_si128(reinterpret_cast<__m128i*>(index), whole);
        const uint32_t k0 = static_cast<uint32_t>(index[0]), k1 = static_cast<uint32_t>(index[1]);
        const __m128 after = pair(t[0].At(k0 + 1), t[1].At(k1 + 1));
        const __m128 before = pair(t[0].At(k0), t[1].At(k1));
        const __m128 x = _mm_add_ps(_mm_mul_ps(f, after), _mm_mul_ps(_mm_sub_ps(one, f), before));
        // The anti-alias biquad.
        const __m128 y = _mm_add_ps(_mm_mul_ps(bb0, x), z1);
        z1 = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(bb1, x), _mm_mul_ps(a1, y)), z2);
        z2 = _mm_sub_ps(_mm_mul_ps(bb2, x), _mm_mul_ps(a2, y));
        // The curve: a position beyond the last entry reads the last, below 0 (or not a number)
        // the first; the entry below by rounding.
        __m128 p = _mm_mul_ps(_mm_sub_ps(y, minimum), inverseStep);
        p = select(_mm_cmpgt_ps(p, last), last, select(_mm_cmpge_ps(p, zero), p, zero));
        const __m128 rounded = _mm_sub_ps(_mm_add_ps(_mm_sub_ps(p, nearly), shift), shift);
        _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_cvttps_epi32(rounded));
        __m128 shaped = pair(table[0][index[0]], table[1][index[1]]);
        if (interpolate) {
            const __m128 next = pair(table[0][index[0] + 1], table[1][index[1] + 1]);
            shaped =
                _mm_add_ps(shaped, _mm_mul_ps(_mm_sub_ps(next, shaped), _mm_sub_ps(p, rounded)));
        }
        // The DC blocker's high-pass.
        const __m128 v = _mm_sub_ps(shaped, _mm_mul_ps(c, state));
        const __m128 allpass = _mm_add_ps(state, _mm_mul_ps(c, v));
        state = _mm_sub_ps(_mm_add_ps(v, guard), guard);
        const __m128 wet = _mm_mul_ps(_mm_sub_ps(allpass, shaped), half);
        const __m128 input = pair(b0.x[i], b1.x[i]);
        _mm_store_ps(out, _mm_add_ps(_mm_mul_ps(wetLevel, wet), _mm_mul_ps(dryLevel, dry)));
        b0.y[i] = out[0];
        b1.y[i] = out[1];
        const __m128 fed = _mm_add_ps(_mm_mul_ps(wet, feedback), input);
        _mm_store_ps(out, _mm_sub_ps(_mm_add_ps(fed, guard), guard));
        t[0].line[++t[0].write & t[0].mask] = out[0];
        t[1].line[++t[1].write & t[1].mask] = out[1];
    }
    alignas(16) float values[4];
    auto lane = [&](__m128 v, uint32_t l) {
        _mm_store_ps(values, v);
        return values[l];
    };
    for (uint32_t l = 0; l < 2; ++l) {
        taps[l] = t[l];
        shapes[l].antialias.z1 = lane(z1, l);
        shapes[l].antialias.z2 = lane(z2, l);
        shapes[l].dcBlocker.state = lane(state, l);
    }
}

enum class ShapeKind { kNone, kCurve, kOwn };
ShapeKind KindOf(const TWaveShaper* shaper) {
    return !shaper                       ? ShapeKind::kNone
           : shaper->StepsThroughCurve() ? ShapeKind::kCurve
                                         : ShapeKind::kOwn;
}

template <bool kGlide, uint32_t kChannels>
void Run(Taps* t, TWaveShaper* const* shapers, const Block* b, Sweep* s) {
    switch (KindOf(shapers[0])) {
        case ShapeKind::kNone: {
            Unshaped shape[2];
            RunBlock<kGlide, Unshaped, kChannels>(t, shape, b, s);
            break;
        }
        case ShapeKind::kCurve: {
            TWaveShaper::CurveSteps shape[2] = {shapers[0]->MakeCurveSteps(),
                                                shapers[kChannels - 1]->MakeCurveSteps()};
            if (kChannels == 2 && !kGlide && PairsInLanes(shape))
                RunCurvePairInLanes(t, shape, b, s);
            else
                RunBlock<kGlide, TWaveShaper::CurveSteps, kChannels>(t, shape, b, s);
            for (uint32_t c = 0; c < kChannels; ++c) shapers[c]->Adopt(shape[c]);
            break;
        }
        case ShapeKind::kOwn: {
            Shaped shape[2] = {{shapers[0]}, {shapers[kChannels - 1]}};
            RunBlock<kGlide, Shaped, kChannels>(t, shape, b, s);
            break;
        }
    }
}
}  // namespace

bool TDelayEffect::Gliding() const { return mPreviousCentre != mCentre; }

template <uint32_t kChannels>
void TDelayEffect::ProcessChannels(TDelayEffect* const* effects, const TBuffer* const* ins,
                                   const TBuffer& modulation, TBuffer* const* outs) {
    Taps taps[kChannels];
    Block blocks[kChannels];
    Sweep sweeps[kChannels];
    TWaveShaper* shapers[kChannels];
    const bool glide = effects[0]->Gliding();
    for (uint32_t c = 0; c < kChannels; ++c) {
        TDelayEffect& e = *effects[c];
        TDelay& line = *e.mDelay;
        const uint32_t n = ins[c]->Size();
        taps[c] = {line.mLine.data(), line.mMask, line.mWriteIndex,
                   static_cast<float>(line.mLength > 1 ? line.mLength - 2 : 0)};
        blocks[c] = {ins[c]->Data(),  modulation.Data(),
                     outs[c]->Data(), n,
                     e.mWetLevel,     e.mDryLevel,
                     e.mFeedback,     static_cast<float>(line.Length() - 2)};
        shapers[c] = e.mShaper.get();
        const float steps = static_cast<float>(n ? n : 1);
        if (glide)
            sweeps[c] = {
                0, static_cast<float>(e.mPreviousCentre),
                (static_cast<float>(e.mCentre) - static_cast<float>(e.mPreviousCentre)) / steps,
                e.mPreviousDepth, (e.mDepth - e.mPreviousDepth) / steps};
        else
            sweeps[c] = {std::min(e.mCentre, line.Length() - 1), 0.0f, 0.0f, e.mDepth, 0.0f};
    }
    if (glide)
        Run<true, kChannels>(taps, shapers, blocks, sweeps);
    else
        Run<false, kChannels>(taps, shapers, blocks, sweeps);
    for (uint32_t c = 0; c < kChannels; ++c) {
        TDelayEffect& e = *effects[c];
        e.mDelay->mWriteIndex = taps[c].write;
        e.mPreviousDepth = glide ? sweeps[c].depth : e.mDepth;
        e.mPreviousCentre = e.mCentre;
    }
}

void TDelayEffect::Process(const TBuffer& in, const TBuffer& modulation, TBuffer& out) {
    TDelayEffect* self = this;
    const TBuffer* ins = &in;
    TBuffer* outs = &out;
    ProcessChannels<1>(&self, &ins, modulation, &outs);
}

void TDelayEffect::ProcessPair(TDelayEffect& other, const TBuffer& in, const TBuffer& otherIn,
                               const TBuffer& modulation, TBuffer& out, TBuffer& otherOut) {
    // A channel writing where the other reads (or where the sweep is) would see the other's
    // samples sooner side by side than one after the other.
    const bool crossed = out.Data() == otherIn.Data() || otherOut.Data() == in.Data() ||
                         out.Data() == modulation.Data() || otherOut.Data() == modulation.Data();
    if (&other == this || otherIn.Size() != in.Size() || Gliding() != other.Gliding() ||
        KindOf(mShaper.get()) != KindOf(other.mShaper.get()) || crossed) {
        Process(in, modulation, out);
        other.Process(otherIn, modulation, otherOut);
        return;
    }
    TDelayEffect* effects[2] = {this, &other};
    const TBuffer* ins[2] = {&in, &otherIn};
    TBuffer* outs[2] = {&out, &otherOut};
    ProcessChannels<2>(effects, ins, modulation, outs);
}

std::unique_ptr<TDelayEffect> CreateTDelayEffect(float samplingRate, float maxDelayMs,
                                                 const DString& name) {
    try {
        return std::make_unique<TDelayEffect>(samplingRate, maxDelayMs,
                                              ObjectName(name, "TDelayEffect"));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace TDSP
