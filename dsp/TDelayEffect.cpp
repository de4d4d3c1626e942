#include "dsp/TDelayEffect.h"
#include "platform/cpu/Cpu.h"

#include <algorithm>
#include <bit>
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
// The run kernels below are inlined whole into the form built for AVX processors (the same
// operations in three-operand encodings) as into the plain one.
#define LM_RUN_KERNEL inline __attribute__((always_inline))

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

// The curve shapers' chains of two channels side by side in the low lanes of SSE registers: each
// lane takes TWaveShaper::CurveSteps' float operations in their order, so each channel gets the
// samples its own chain would give; only the reads from the tables go lane by lane. Valid when
// both curves exist, interpolate alike and stay within 2^22 entries (the rounding of the curve's
// reader is then the shift alone).
bool PairsInLanes(const TWaveShaper::CurveSteps* shapes) {
    return shapes[0].curve.table && shapes[1].curve.table &&
           shapes[0].curve.interpolate == shapes[1].curve.interpolate &&
           shapes[0].curve.last < 4194304.0f && shapes[1].curve.last < 4194304.0f;
}

class CurvePairInLanes {
public:
    LM_RUN_KERNEL explicit CurvePairInLanes(const TWaveShaper::CurveSteps* shapes)
        : mB0(Pair(shapes, &TBiquadFilter::Stepper::b0)),
          mB1(Pair(shapes, &TBiquadFilter::Stepper::b1)),
          mB2(Pair(shapes, &TBiquadFilter::Stepper::b2)),
          mA1(Pair(shapes, &TBiquadFilter::Stepper::a1)),
          mA2(Pair(shapes, &TBiquadFilter::Stepper::a2)),
          mZ1(Pair(shapes, &TBiquadFilter::Stepper::z1)),
          mZ2(Pair(shapes, &TBiquadFilter::Stepper::z2)),
          mMinimum(_mm_setr_ps(shapes[0].curve.minimum, shapes[1].curve.minimum, 0.0f, 0.0f)),
          mInverseStep(
              _mm_setr_ps(shapes[0].curve.inverseStep, shapes[1].curve.inverseStep, 0.0f, 0.0f)),
          mLast(_mm_setr_ps(shapes[0].curve.last, shapes[1].curve.last, 0.0f, 0.0f)),
          mC(_mm_setr_ps(shapes[0].dcBlocker.coefficient, shapes[1].dcBlocker.coefficient, 0.0f,
                         0.0f)),
          mState(_mm_setr_ps(shapes[0].dcBlocker.state, shapes[1].dcBlocker.state, 0.0f, 0.0f)),
          mTable{shapes[0].curve.table, shapes[1].curve.table},
          mInterpolate(shapes[0].curve.interpolate) {}

    // x0 and x1 the channels' samples, y in pairs.
    LM_RUN_KERNEL void Run(const float* x0, const float* x1, float (*y)[2], uint32_t count) {
        const __m128 zero = _mm_setzero_ps(), half = _mm_set1_ps(0.5f);
        const __m128 guard = _mm_set1_ps(1e-10f);
        const __m128 shift = _mm_set1_ps(12582912.0f), nearly = _mm_set1_ps(0.49f);
        __m128 z1 = mZ1, z2 = mZ2, state = mState;
        alignas(16) int32_t index[4];
        for (uint32_t i = 0; i < count; ++i) {
            const __m128 in = _mm_unpacklo_ps(_mm_load_ss(x0 + i), _mm_load_ss(x1 + i));
            // The anti-alias biquad.
            const __m128 filtered = _mm_add_ps(_mm_mul_ps(mB0, in), z1);
            z1 = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(mB1, in), _mm_mul_ps(mA1, filtered)), z2);
            z2 = _mm_sub_ps(_mm_mul_ps(mB2, in), _mm_mul_ps(mA2, filtered));
            // The curve: a position beyond the last entry reads the last, below 0 (or not a
            // number) the first; the entry below by rounding.
            __m128 p = _mm_mul_ps(_mm_sub_ps(filtered, mMinimum), mInverseStep);
            p = _mm_min_ps(_mm_and_ps(_mm_cmpge_ps(p, zero), p), mLast);
            const __m128 rounded = _mm_sub_ps(_mm_add_ps(_mm_sub_ps(p, nearly), shift), shift);
            _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_cvttps_epi32(rounded));
            __m128 shaped = Gather(index[0], index[1]);
            if (mInterpolate) {
                const __m128 next = Gather(index[0] + 1, index[1] + 1);
                shaped = _mm_add_ps(shaped,
                                    _mm_mul_ps(_mm_sub_ps(next, shaped), _mm_sub_ps(p, rounded)));
            }
            // The DC blocker's high-pass.
            const __m128 v = _mm_sub_ps(shaped, _mm_mul_ps(mC, state));
            const __m128 allpass = _mm_add_ps(state, _mm_mul_ps(mC, v));
            state = _mm_sub_ps(_mm_add_ps(v, guard), guard);
            _mm_storel_pi(reinterpret_cast<__m64*>(y[i]),
                          _mm_mul_ps(_mm_sub_ps(allpass, shaped), half));
        }
        mZ1 = z1;
        mZ2 = z2;
        mState = state;
    }

    LM_RUN_KERNEL void Store(TWaveShaper::CurveSteps* shapes) const {
        alignas(16) float lanes[3][4];
        _mm_store_ps(lanes[0], mZ1);
        _mm_store_ps(lanes[1], mZ2);
        _mm_store_ps(lanes[2], mState);
        for (uint32_t l = 0; l < 2; ++l) {
            shapes[l].antialias.z1 = lanes[0][l];
            shapes[l].antialias.z2 = lanes[1][l];
            shapes[l].dcBlocker.state = lanes[2][l];
        }
    }

private:
    LM_RUN_KERNEL static __m128 Pair(const TWaveShaper::CurveSteps* shapes,
                                     float TBiquadFilter::Stepper::*field) {
        return _mm_setr_ps(shapes[0].antialias.*field, shapes[1].antialias.*field, 0.0f, 0.0f);
    }
    LM_RUN_KERNEL __m128 Gather(int32_t first, int32_t second) const {
        return _mm_unpacklo_ps(_mm_load_ss(mTable[0] + first), _mm_load_ss(mTable[1] + second));
    }

    __m128 mB0, mB1, mB2, mA1, mA2, mZ1, mZ2;
    __m128 mMinimum, mInverseStep, mLast, mC, mState;
    const float* mTable[2];
    bool mInterpolate;
};

// One or two channels with curve shapers at a steady delay, in runs of up to kCurveRun samples.
// Sample i of a run that reads its taps at delays of at least i reads only samples written
// before the run, so the feedback waits a run rather than a sample: the taps of the whole run are
// read first, then the shaper's chain runs over them (its filters' states are the only recursions
// left, a pair's chains side by side in SSE lanes), then the outputs and the line's writes. Each
// sample takes StepSample's float operations in their order (four samples at a time in SSE lanes
// where no recursion binds them). A run ends before the first sample with a nearer tap; from a
// run shorter than kShortestRun on, the rest of the block runs a sample at a time.
constexpr uint32_t kCurveRun = 64;
constexpr uint32_t kShortestRun = 4;

// Two neighbouring samples of a line, p[0] and p[1], in the low lanes.
LM_RUN_KERNEL __m128 LoadNeighbours(const float* p) {
    return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p)));
}

// The taps of one channel's run: the centre tap into dry, the interpolated modulated tap into
// tapped. Gives how many leading samples of the run read before it.
LM_RUN_KERNEL uint32_t ReadRunTaps(const Taps& line, const Block& b, const Sweep& sweep,
                                   uint32_t at, uint32_t count, float* dry, float* tapped) {
    const uint32_t centre = sweep.fixedCentre;
    count = std::min(count, centre + 1);
    uint32_t i = 0;
    // The same clamps as Taps::Interpolated, as selects: min(a, b) is a < b ? a : b (b when a is
    // not a number).
    const __m128 depth = _mm_set1_ps(sweep.depth), sixteen = _mm_set1_ps(16.0f);
    const __m128 modulatedLongest = _mm_set1_ps(b.modulatedLongest);
    const __m128 longest = _mm_set1_ps(line.longest);
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128i mask = _mm_set1_epi32(static_cast<int32_t>(line.mask));
    const __m128i ones = _mm_set1_epi32(1), fours = _mm_set1_epi32(4);
    __m128i steps = _mm_setr_epi32(0, 1, 2, 3);
    __m128i writes = _mm_add_epi32(_mm_set1_epi32(static_cast<int32_t>(line.write)), steps);
    alignas(16) int32_t before[4], after[4];
    const float* l = line.line;
    for (; i + 4 <= count; i += 4) {
        __m128 tap = _mm_add_ps(_mm_mul_ps(depth, _mm_loadu_ps(b.m + at + i)), sixteen);
        tap = _mm_min_ps(tap, modulatedLongest);
        const __m128 d = _mm_and_ps(_mm_cmpge_ps(tap, zero), _mm_min_ps(tap, longest));
        const __m128i k = _mm_cvttps_epi32(d);
        const __m128 fraction = _mm_sub_ps(d, _mm_cvtepi32_ps(k));
        const __m128i back = _mm_sub_epi32(writes, k);
        const __m128i sooner = _mm_and_si128(back, mask);
        _mm_store_si128(reinterpret_cast<__m128i*>(before), sooner);
        // At(k + 1) lies just below At(k) unless At(k) is the line's first sample: one load for
        // the two, the pairs then parted into the lanes.
        __m128 later, earlier;
        if (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(sooner, _mm_setzero_si128()))) == 0) {
            const __m128 p01 =
                _mm_movelh_ps(LoadNeighbours(l + before[0] - 1), LoadNeighbours(l + before[1] - 1));
            const __m128 p23 =
                _mm_movelh_ps(LoadNeighbours(l + before[2] - 1), LoadNeighbours(l + before[3] - 1));
            later = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
            earlier = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
        } else {
            _mm_store_si128(reinterpret_cast<__m128i*>(after),
                            _mm_and_si128(_mm_sub_epi32(back, ones), mask));
            later = _mm_setr_ps(l[after[0]], l[after[1]], l[after[2]], l[after[3]]);
            earlier = _mm_setr_ps(l[before[0]], l[before[1]], l[before[2]], l[before[3]]);
        }
        _mm_storeu_ps(tapped + i, _mm_add_ps(_mm_mul_ps(fraction, later),
                                             _mm_mul_ps(_mm_sub_ps(one, fraction), earlier)));
        // The centre tap is steady: four samples in a row of the line unless it wraps.
        const uint32_t centred = (line.write + i - centre) & line.mask;
        if (centred + 4 <= line.mask + 1) {
            _mm_storeu_ps(dry + i, _mm_loadu_ps(line.line + centred));
        } else {
            for (uint32_t j = 0; j < 4; ++j) dry[i + j] = line.line[(centred + j) & line.mask];
        }
        const int near = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(k, steps)));
        if (near != 0) return i + static_cast<uint32_t>(std::countr_zero(unsigned(near)));
        writes = _mm_add_epi32(writes, fours);
        steps = _mm_add_epi32(steps, fours);
    }
    for (; i < count; ++i) {
        const uint32_t write = line.write + i;
        dry[i] = line.At(centre - i);
        float tap = sweep.depth * b.m[at + i] + 16.0f;
        tap = tap < b.modulatedLongest ? tap : b.modulatedLongest;
        const float d = !(tap >= 0.0f) ? 0.0f : (tap > line.longest ? line.longest : tap);
        const uint32_t k = static_cast<uint32_t>(d);
        const float fraction = d - static_cast<float>(k);
        tapped[i] = fraction * line.line[(write - k - 1) & line.mask] +
                    (1.0f - fraction) * line.line[(write - k) & line.mask];
        if (k < i) return i;
    }
    return count;
}

// Four samples of channel c out of pairs.
LM_RUN_KERNEL __m128 RunChannel(const float (*pair)[2], uint32_t c) {
    const __m128 first = _mm_loadu_ps(pair[0]), second = _mm_loadu_ps(pair[2]);
    return c == 0 ? _mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0))
                  : _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1));
}

// A run's outputs and line writes for channel c from wet at [sample][channel] and its dry; pairs
// when both channels' wet entries are filled (four samples at a time out of the pairs).
LM_RUN_KERNEL void WriteRun(Taps& t, const Block& b, uint32_t at, uint32_t count, uint32_t c,
                            bool pairs, const float (*wet)[2], const float* dry) {
    uint32_t i = 0;
    if (pairs) {
        const __m128 wetLevel = _mm_set1_ps(b.wet), dryLevel = _mm_set1_ps(b.dry);
        const __m128 feedback = _mm_set1_ps(b.feedback), guard = _mm_set1_ps(1e-10f);
        for (; i + 4 <= count; i += 4) {
            const __m128 w = RunChannel(wet + i, c), d = _mm_loadu_ps(dry + i);
            const __m128 input = _mm_loadu_ps(b.x + at + i);  // before the output: it may be it
            _mm_storeu_ps(b.y + at + i,
                          _mm_add_ps(_mm_mul_ps(wetLevel, w), _mm_mul_ps(dryLevel, d)));
            const __m128 fed =
                _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(w, feedback), input), guard), guard);
            const uint32_t first = (t.write + 1) & t.mask;
            if (first + 4 <= t.mask + 1) {
                _mm_storeu_ps(t.line + first, fed);
                t.write += 4;
            } else {
                alignas(16) float lanes[4];
                _mm_store_ps(lanes, fed);
                for (float v : lanes) t.line[++t.write & t.mask] = v;
            }
        }
    }
    for (; i < count; ++i) {
        const float input = b.x[at + i];  // before the output, which may be the input
        b.y[at + i] = b.wet * wet[i][c] + b.dry * dry[i];
        t.line[++t.write & t.mask] = GuardDenormal(wet[i][c] * b.feedback + input);
    }
}

template <uint32_t kChannels>
LM_RUN_KERNEL void RunCurveInRuns(Taps* taps, TWaveShaper::CurveSteps* shapes, const Block* blocks,
                                  Sweep* sweeps) {
    const uint32_t n = blocks[0].n;
    Taps t[kChannels];
    for (uint32_t c = 0; c < kChannels; ++c) t[c] = taps[c];
    // The chains' states by name, so that they stay in registers.
    TWaveShaper::CurveSteps shape0 = shapes[0], shape1 = shapes[kChannels - 1];
    const bool inLanes = kChannels == 2 && PairsInLanes(shapes);
    CurvePairInLanes lanes(shapes);
    uint32_t at = 0;
    while (at < n) {
        uint32_t count = std::min(kCurveRun, n - at);
        float dry[kChannels][kCurveRun], tapped[kChannels][kCurveRun], wet[kCurveRun][2];
        for (uint32_t c = 0; c < kChannels; ++c)
            count = ReadRunTaps(t[c], blocks[c], sweeps[c], at, count, dry[c], tapped[c]);
        if (count < std::min(kShortestRun, n - at)) break;
        if (inLanes) {
            lanes.Run(tapped[0], tapped[kChannels - 1], wet, count);
        } else {
            for (uint32_t i = 0; i < count; ++i) {
                wet[i][0] = shape0(tapped[0][i]);
                if constexpr (kChannels == 2) wet[i][1] = shape1(tapped[1][i]);
            }
        }
        for (uint32_t c = 0; c < kChannels; ++c)
            WriteRun(t[c], blocks[c], at, count, c, kChannels == 2, wet, dry[c]);
        at += count;
    }
    for (uint32_t c = 0; c < kChannels; ++c) taps[c] = t[c];
    shapes[0] = shape0;
    if constexpr (kChannels == 2) shapes[1] = shape1;
    if (inLanes) lanes.Store(shapes);
    if (at == n) return;
    Block rest[kChannels];
    for (uint32_t c = 0; c < kChannels; ++c) {
        rest[c] = blocks[c];
        rest[c].x += at;
        rest[c].m += at;
        rest[c].y += at;
        rest[c].n -= at;
    }
    RunBlock<false, TWaveShaper::CurveSteps, kChannels>(taps, shapes, rest, sweeps);
}

template <uint32_t kChannels>
__attribute__((target("avx"))) void RunCurveInRunsAVX(Taps* taps, TWaveShaper::CurveSteps* shapes,
                                                      const Block* blocks, Sweep* sweeps) {
    RunCurveInRuns<kChannels>(taps, shapes, blocks, sweeps);
}

// The tests force the generic family to run the plain form on a processor that has AVX.
bool RunsAVX() {
    static const bool usable =
        quillfen::platform::HasCpuFeature(quillfen::platform::CpuFeature::Avx);
    return usable && !IsGenericFamilyForced();
}
#undef LM_RUN_KERNEL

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
            if (!kGlide && RunsAVX())
                RunCurveInRunsAVX<kChannels>(t, shape, b, s);
            else if (!kGlide)
                RunCurveInRuns<kChannels>(t, shape, b, s);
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
