#include "dsp/TFeedbackDelayNetwork.h"
#include "platform/cpu/Cpu.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include <emmintrin.h>
#include <xmmintrin.h>

namespace TDSP {

namespace {
// Processors that run AVX take the eight-line damping in one register.
bool EightLinesInOneRegister() {
    static const bool usable =
        quillfen::platform::HasCpuFeature(quillfen::platform::CpuFeature::Avx);
    return usable;
}
}  // namespace

TFeedbackDelayNetwork::TFeedbackDelayNetwork(uint32_t lineCount, const float* delayTimesMs,
                                             uint32_t blockSize, float samplingRate,
                                             const DString& name)
    : TDSPObject(name),
      mSamplingRate(samplingRate),
      mLineCount(std::clamp(lineCount, 1u, kMaxLines)),
      mEightLinesInOneRegister(EightLinesInOneRegister()) {
    mInputGains.fill(1.0f);
    mLineGains.fill(1.0f);
    mOutputGains.fill(1.0f);
    for (uint32_t i = 0; i < mLineCount; ++i)
        mDelayLengths[i] =
            std::max(1u, static_cast<uint32_t>(samplingRate * delayTimesMs[i] * 0.001f));
    SetBlockSize(blockSize);
}

TFeedbackDelayNetwork::~TFeedbackDelayNetwork() = default;

void TFeedbackDelayNetwork::Chunking(uint32_t blockSize) {
    const uint32_t b = std::max(blockSize, 1u);
    uint32_t shortest = 1000000;
    for (uint32_t i = 0; i < mLineCount; ++i) shortest = std::min(shortest, mDelayLengths[i]);
    if (b < shortest) {
        mChunkCount = 1;
        mChunkSize = b;
    } else {
        mChunkCount = (b + shortest - 1) / shortest;
        while (b % mChunkCount) ++mChunkCount;
        mChunkSize = b / mChunkCount;
    }
}

// Work buffers keep a capacity above the chunk size, so resizing them to a shorter last chunk
// and back never reallocates.
std::unique_ptr<TBuffer> TFeedbackDelayNetwork::ChunkBuffer(const char* name) const {
    std::unique_ptr<TBuffer> b(CreateTBuffer(mChunkSize + 4, mSamplingRate, name));
    if (!b || b->Size() != mChunkSize + 4) throw std::bad_alloc();
    b->Resize(mChunkSize);
    return b;
}

// Each line holds its delay plus one chunk; a line too short for a new chunk size is remade.
void TFeedbackDelayNetwork::EnsureLines() {
    for (uint32_t i = 0; i < mLineCount; ++i) {
        const uint32_t needed = mDelayLengths[i] + mChunkSize;
        if (!mLines[i] || mLines[i]->Length() < needed)
            mLines[i] =
                std::make_unique<TDelay>(needed, mSamplingRate, TDelay::kHold, "FDN DelayLine");
        mLineOutputs[i] = ChunkBuffer("TempBuffer");
    }
    for (auto& chunk : mInputChunks) chunk = ChunkBuffer("");
    mMix = ChunkBuffer("");
    mSum = ChunkBuffer("");
}

void TFeedbackDelayNetwork::SetBlockSize(uint32_t size) {
    Chunking(size);
    EnsureLines();
}

void TFeedbackDelayNetwork::Reset() {
    for (uint32_t i = 0; i < mLineCount; ++i) {
        mLines[i]->Reset();
        if (mDamping[i]) mDamping[i]->Reset();
        if (mLowpass[i]) mLowpass[i]->Reset();
        mLowpassLow[i] = mLowpassBand[i] = 0.0f;
        if (mConvolvers[i]) mConvolvers[i]->Reset();
    }
}

void TFeedbackDelayNetwork::SetDelayLengths(const uint32_t* samples) {
    for (uint32_t i = 0; i < mLineCount; ++i) {
        const uint32_t longest = mLines[i]->Length() - mChunkSize;
        mDelayLengths[i] = std::clamp(samples[i], mChunkSize, longest);
    }
}

void TFeedbackDelayNetwork::SetDelayTimes(const float* ms) {
    uint32_t samples[kMaxLines];
    for (uint32_t i = 0; i < mLineCount; ++i)
        samples[i] = static_cast<uint32_t>(std::max(0.0f, mSamplingRate * ms[i] * 0.001f));
    SetDelayLengths(samples);
}

void TFeedbackDelayNetwork::SetFeedbackMatrix(const float* values) {
    for (uint32_t i = 0; i < mLineCount; ++i)
        for (uint32_t j = 0; j < mLineCount; ++j)
            mFeedbackMatrix[i][j] = values[i * mLineCount + j];
    mUniformBlocks = mLineCount % 4 == 0;
    for (uint32_t b = 0; b < mLineCount / 4; ++b) {
        mBlockDiagonal[b] = mFeedbackMatrix[4 * b][4 * b];
        mBlockOff[b] = mFeedbackMatrix[4 * b][4 * b + 1];
    }
    for (uint32_t i = 0; i < mLineCount && mUniformBlocks; ++i)
        for (uint32_t j = 0; j < mLineCount; ++j) {
            const float expected = i / 4 != j / 4 ? 0.0f
                                   : i == j       ? mBlockDiagonal[i / 4]
                                                  : mBlockOff[i / 4];
            if (mFeedbackMatrix[i][j] != expected) mUniformBlocks = false;
        }
}

void TFeedbackDelayNetwork::SetInputGains(const float* v) {
    std::copy(v, v + mLineCount, mInputGains.begin());
}
void TFeedbackDelayNetwork::SetAllInputGains(float g) {
    std::fill(mInputGains.begin(), mInputGains.begin() + mLineCount, g);
}
void TFeedbackDelayNetwork::SetLineGains(const float* v) {
    std::copy(v, v + mLineCount, mLineGains.begin());
}
void TFeedbackDelayNetwork::SetAllLineGains(float g) {
    std::fill(mLineGains.begin(), mLineGains.begin() + mLineCount, g);
}
void TFeedbackDelayNetwork::SetOutputGains(const float* v) {
    std::copy(v, v + kMaxLines, mOutputGains.begin());
}
void TFeedbackDelayNetwork::SetAllOutputGains(float g) { mOutputGains.fill(g); }

// A damping low-pass's coefficient, formed when its cutoff is set rather than every chunk.
float TFeedbackDelayNetwork::DampingCoefficient(float hz) const {
    return TFirstOrderFilter::CoefficientFor(mSamplingRate > 0.0f ? hz / mSamplingRate : 0.5f);
}

void TFeedbackDelayNetwork::SetDampingFrequencies(const float* hz) {
    for (uint32_t i = 0; i < mLineCount; ++i) {
        if (hz[i] == 0.0f) {
            mDamping[i].reset();
            mDampingOn[i] = false;
            mDampingFrequencies[i] = 0.0f;
        } else {
            if (!mDamping[i]) mDamping[i] = std::make_unique<TFirstOrderFilter>("");
            mDampingFrequencies[i] = hz[i];
            mDampingCoefficients[i] = DampingCoefficient(hz[i]);
            mDampingOn[i] = true;
        }
    }
}
void TFeedbackDelayNetwork::SetAllDampingFrequencies(float hz) {
    float all[kMaxLines];
    std::fill(all, all + kMaxLines, hz);
    for (uint32_t i = 0; i < mLineCount; ++i) {
        if (!mDamping[i]) mDamping[i] = std::make_unique<TFirstOrderFilter>("");
        mDampingFrequencies[i] = hz;
        mDampingCoefficients[i] = DampingCoefficient(hz);
        mDampingOn[i] = true;
    }
}
void TFeedbackDelayNetwork::ClearDamping() {
    for (uint32_t i = 0; i < kMaxLines; ++i) {
        mDamping[i].reset();
        mDampingOn[i] = false;
        mDampingFrequencies[i] = 0.0f;
    }
}

// A line low-pass's coefficients, formed when its cutoff is set rather than every chunk.
void TFeedbackDelayNetwork::LowpassCoefficients(uint32_t line) {
    constexpr float kQ = 1.2f;
    mLowpassCoefficient[line] = mLowpass[line]->Coefficient(mLowpassFrequencies[line]);
    mLowpassDamping[line] = mLowpass[line]->Damping(mLowpassFrequencies[line], kQ);
}

void TFeedbackDelayNetwork::SetLowpassFrequencies(const float* hz) {
    for (uint32_t i = 0; i < mLineCount; ++i) {
        if (hz[i] == 0.0f) {
            mLowpass[i].reset();
            mLowpassOn[i] = false;
            mLowpassFrequencies[i] = 0.0f;
        } else {
            if (!mLowpass[i]) {
                mLowpass[i] = std::make_unique<TParametricFilter>(mSamplingRate, "");
                mLowpassLow[i] = mLowpassBand[i] = 0.0f;
            }
            mLowpassFrequencies[i] = hz[i];
            LowpassCoefficients(i);
            mLowpassOn[i] = true;
        }
    }
}
void TFeedbackDelayNetwork::SetAllLowpassFrequencies(float hz) {
    for (uint32_t i = 0; i < mLineCount; ++i) {
        if (!mLowpass[i]) {
            mLowpass[i] = std::make_unique<TParametricFilter>(mSamplingRate, "");
            mLowpassLow[i] = mLowpassBand[i] = 0.0f;
        }
        mLowpassFrequencies[i] = hz;
        LowpassCoefficients(i);
        mLowpassOn[i] = true;
    }
}
void TFeedbackDelayNetwork::ClearLowpass() {
    for (uint32_t i = 0; i < kMaxLines; ++i) {
        mLowpass[i].reset();
        mLowpassOn[i] = false;
        mLowpassFrequencies[i] = 0.0f;
        mLowpassLow[i] = mLowpassBand[i] = 0.0f;
    }
}

void TFeedbackDelayNetwork::SetFeedbackConvolvers(const TBuffer* const* impulses) {
    for (uint32_t i = 0; i < mLineCount; ++i) {
        mConvolvers[i].reset();
        mConvolverOn[i] = false;
        if (impulses[i]) {
            mConvolvers[i] = CreateTConvolver(*impulses[i], mChunkSize, 0, "feedback");
            mConvolverOn[i] = mConvolvers[i] != nullptr;
        }
    }
}
void TFeedbackDelayNetwork::ClearFeedbackConvolvers() {
    for (uint32_t i = 0; i < kMaxLines; ++i) {
        mConvolvers[i].reset();
        mConvolverOn[i] = false;
    }
}

// In TFeedbackDelayNetworkAVX.cpp: DampLanes<2> in one AVX register, the same values; false where
// the build has no AVX.
bool DampEightLinesAVX(float* const* y, const float* coefficients, float* state, uint32_t n);

namespace {
// Samples whose exponent field is zero (denormals and signed zeros) become +0; every other value
// passes unchanged. A mask, not a branch: lines decaying into the denormal range cost no more
// than loud ones.
inline __m128 FlushedLanes(__m128 x) {
    const __m128i exponent = _mm_and_si128(_mm_castps_si128(x), _mm_set1_epi32(0x7F800000));
    return _mm_andnot_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(exponent, _mm_setzero_si128())), x);
}

void FlushDenormals(float* y, uint32_t n) {
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(y + i, FlushedLanes(_mm_loadu_ps(y + i)));
    for (; i < n; ++i) _mm_store_ss(y + i, FlushedLanes(_mm_load_ss(y + i)));
}

// Runs a recursion over up to eight lines in place, side by side, their samples flushed of
// denormals as they are loaded: four samples of four lines at a time are turned so that a register
// holds one sample of each line of a group, stepped, and turned back. Every group goes through the
// same loop, so the recursions of all the lines overlap: each alone is a long serial chain.
// four(group, x0, x1, x2, x3) steps a group over four samples in place, one(group, x) over one;
// the group comes as a constant so that each group's state stays in registers.
template <uint32_t Group, typename Four>
inline void TurnFour(float* const* y, uint32_t i, Four& four) {
    constexpr std::integral_constant<uint32_t, Group> g;
    float* const* l = y + 4 * Group;
    __m128 r0 = FlushedLanes(_mm_loadu_ps(l[0] + i)), r1 = FlushedLanes(_mm_loadu_ps(l[1] + i));
    __m128 r2 = FlushedLanes(_mm_loadu_ps(l[2] + i)), r3 = FlushedLanes(_mm_loadu_ps(l[3] + i));
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    four(g, r0, r1, r2, r3);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    // Unused lanes share one buffer: the used lanes are stored last.
    _mm_storeu_ps(l[3] + i, r3);
    _mm_storeu_ps(l[2] + i, r2);
    _mm_storeu_ps(l[1] + i, r1);
    _mm_storeu_ps(l[0] + i, r0);
}

template <uint32_t Group, typename Step>
inline void TurnOne(float* const* y, uint32_t i, Step& step) {
    constexpr std::integral_constant<uint32_t, Group> g;
    float* const* l = y + 4 * Group;
    alignas(16) float out[4];
    _mm_store_ps(out, step(g, FlushedLanes(_mm_setr_ps(l[0][i], l[1][i], l[2][i], l[3][i]))));
    for (uint32_t lane = 4; lane-- > 0;) l[lane][i] = out[lane];
}

template <uint32_t Groups, typename Four, typename One>
void TurnedLanes(float* const* y, uint32_t n, Four four, One one) {
    static_assert(Groups == 1 || Groups == 2);
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        TurnFour<0>(y, i, four);
        if constexpr (Groups == 2) TurnFour<1>(y, i, four);
    }
    for (; i < n; ++i) {
        TurnOne<0>(y, i, one);
        if constexpr (Groups == 2) TurnOne<1>(y, i, one);
    }
}

// The damping low-pass of TFirstOrderFilter, four lines to an SSE register, each line the values
// its filter would give it alone within float rounding. The states are cleared of denormals once
// a chunk rather than at every sample, which keeps the recursion short.
template <uint32_t Groups>
void DampLanes(float* const* y, const float* c, float* state, uint32_t n) {
    const __m128 half = _mm_set1_ps(0.5f);
    __m128 k[Groups], s[Groups];
    for (uint32_t g = 0; g < Groups; ++g) {
        k[g] = _mm_loadu_ps(c + 4 * g);
        s[g] = _mm_loadu_ps(state + 4 * g);
    }
    auto one = [&](auto g, __m128 x) {
        const __m128 v = _mm_sub_ps(x, _mm_mul_ps(k[g], s[g]));
        const __m128 a = _mm_add_ps(s[g], _mm_mul_ps(k[g], v));
        s[g] = v;
        return _mm_mul_ps(_mm_add_ps(a, x), half);
    };
    // Four steps at once as in TFeedbackDelayNetworkAVX.cpp, in the same operations (so the same
    // values whichever form runs): the input's part of v = x − k·v runs ahead of the state, which
    // enters each step through its power (−k)^(m+1), one multiply-add deep.
    __m128 w[Groups][4];
    for (uint32_t g = 0; g < Groups; ++g) {
        const __m128 k2 = _mm_mul_ps(k[g], k[g]);
        w[g][0] = _mm_sub_ps(_mm_setzero_ps(), k[g]);
        w[g][1] = k2;
        w[g][2] = _mm_mul_ps(w[g][0], k2);
        w[g][3] = _mm_mul_ps(k2, k2);
    }
    auto four = [&](auto g, __m128& x0, __m128& x1, __m128& x2, __m128& x3) {
        const __m128 kg = k[g], sg = s[g];
        const __m128 p1 = _mm_sub_ps(x1, _mm_mul_ps(kg, x0));
        const __m128 p2 = _mm_sub_ps(x2, _mm_mul_ps(kg, p1));
        const __m128 p3 = _mm_sub_ps(x3, _mm_mul_ps(kg, p2));
        const __m128 v0 = _mm_add_ps(x0, _mm_mul_ps(w[g][0], sg));
        const __m128 v1 = _mm_add_ps(p1, _mm_mul_ps(w[g][1], sg));
        const __m128 v2 = _mm_add_ps(p2, _mm_mul_ps(w[g][2], sg));
        const __m128 v3 = _mm_add_ps(p3, _mm_mul_ps(w[g][3], sg));
        x0 = _mm_mul_ps(_mm_add_ps(_mm_add_ps(sg, _mm_mul_ps(kg, v0)), x0), half);
        x1 = _mm_mul_ps(_mm_add_ps(_mm_add_ps(v0, _mm_mul_ps(kg, v1)), x1), half);
        x2 = _mm_mul_ps(_mm_add_ps(_mm_add_ps(v1, _mm_mul_ps(kg, v2)), x2), half);
        x3 = _mm_mul_ps(_mm_add_ps(_mm_add_ps(v2, _mm_mul_ps(kg, v3)), x3), half);
        s[g] = v3;
    };
    TurnedLanes<Groups>(y, n, four, one);
    for (uint32_t g = 0; g < Groups; ++g) _mm_storeu_ps(state + 4 * g, FlushedLanes(s[g]));
}

// The state-variable low-pass of TParametricFilter::Run, four lines to a register in float, each
// line the values that filter would give it alone within float rounding. With the state
// s = (low, band) a step is s' = A·s + B·x, A = [[1, f], [−f, k]], k = 1 − f·(f + damping),
// B = (0, f), and the output is the new low. Four samples come at once from A's powers: the
// outputs y_m = (A^{m+1}·s)_low + Σ_{p<m} (A^{m−p}·B)_low·x_p, and the band four steps on, so the
// recursion runs once per four samples. The powers are formed per line in double.
template <uint32_t Groups>
void LowpassLanes(float* const* y, const double* f, const double* damping, float* lowState,
                  float* bandState, uint32_t n) {
    enum : uint32_t { kFromLow = 0, kFromBand = 4, kLowIn = 8, kBandIn = 12, kBandFromLow = 16 };
    enum : uint32_t { kBandFromBand = 17, kF = 18, kK = 19, kCoefficients = 20 };
    __m128 c[Groups][kCoefficients];
    __m128 low[Groups], band[Groups];
    for (uint32_t g = 0; g < Groups; ++g) {
        alignas(16) float lanes[kCoefficients][4];
        for (uint32_t lane = 0; lane < 4; ++lane) {
            const double fl = f[4 * g + lane];
            const double k = 1.0 - fl * (fl + damping[4 * g + lane]);
            double row[2] = {1.0, 0.0};    // (A^m)_low, a row
            double band4[2] = {0.0, 1.0};  // (A^m)_band, a row
            double column[2] = {0.0, fl};  // A^m·B
            for (uint32_t m = 0; m < 4; ++m) {
                lanes[kLowIn + m][lane] = static_cast<float>(column[0]);
                lanes[kBandIn + m][lane] = static_cast<float>(column[1]);
                const double c0 = column[0] + fl * column[1];
                column[1] = -fl * column[0] + k * column[1];
                column[0] = c0;
                const double r0 = row[0] - fl * row[1];
                row[1] = fl * row[0] + k * row[1];
                row[0] = r0;
                lanes[kFromLow + m][lane] = static_cast<float>(row[0]);
                lanes[kFromBand + m][lane] = static_cast<float>(row[1]);
                const double b0 = band4[0] - fl * band4[1];
                band4[1] = fl * band4[0] + k * band4[1];
                band4[0] = b0;
            }
            lanes[kBandFromLow][lane] = static_cast<float>(band4[0]);
            lanes[kBandFromBand][lane] = static_cast<float>(band4[1]);
            lanes[kF][lane] = static_cast<float>(fl);
            lanes[kK][lane] = static_cast<float>(k);
        }
        for (uint32_t i = 0; i < kCoefficients; ++i) c[g][i] = _mm_load_ps(lanes[i]);
        low[g] = _mm_loadu_ps(lowState + 4 * g);
        band[g] = _mm_loadu_ps(bandState + 4 * g);
    }
    auto four = [&](auto g, __m128& x0, __m128& x1, __m128& x2, __m128& x3) {
        const __m128* k = c[g];
        const __m128 l = low[g], b = band[g];
        auto state = [&](uint32_t fromLow, uint32_t fromBand) {
            return _mm_add_ps(_mm_mul_ps(k[fromLow], l), _mm_mul_ps(k[fromBand], b));
        };
        const __m128 in1 = _mm_mul_ps(k[kLowIn + 1], x0);
        const __m128 in2 = _mm_add_ps(_mm_mul_ps(k[kLowIn + 1], x1), _mm_mul_ps(k[kLowIn + 2], x0));
        const __m128 in3 =
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(k[kLowIn + 1], x2), _mm_mul_ps(k[kLowIn + 2], x1)),
                       _mm_mul_ps(k[kLowIn + 3], x0));
        const __m128 bandIn =
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(k[kBandIn], x3), _mm_mul_ps(k[kBandIn + 1], x2)),
                       _mm_add_ps(_mm_mul_ps(k[kBandIn + 2], x1), _mm_mul_ps(k[kBandIn + 3], x0)));
        x0 = state(kFromLow, kFromBand);
        x1 = _mm_add_ps(in1, state(kFromLow + 1, kFromBand + 1));
        x2 = _mm_add_ps(in2, state(kFromLow + 2, kFromBand + 2));
        x3 = _mm_add_ps(in3, state(kFromLow + 3, kFromBand + 3));
        band[g] = _mm_add_ps(bandIn, state(kBandFromLow, kBandFromBand));
        low[g] = x3;
    };
    auto one = [&](auto g, __m128 x) {
        const __m128 fl = c[g][kF];
        const __m128 nextLow = _mm_add_ps(low[g], _mm_mul_ps(fl, band[g]));
        band[g] = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(c[g][kK], band[g]), _mm_mul_ps(fl, low[g])),
                             _mm_mul_ps(fl, x));
        low[g] = nextLow;
        return nextLow;
    };
    TurnedLanes<Groups>(y, n, four, one);
    for (uint32_t g = 0; g < Groups; ++g) {
        _mm_storeu_ps(lowState + 4 * g, FlushedLanes(low[g]));
        _mm_storeu_ps(bandState + 4 * g, FlushedLanes(band[g]));
    }
}

template <bool Four>
inline __m128 BlockLoad(const float* p) {
    if constexpr (Four)
        return _mm_loadu_ps(p);
    else
        return _mm_load_ss(p);
}

template <bool Four>
inline void BlockStore(float* p, __m128 v) {
    if constexpr (Four)
        _mm_storeu_ps(p, v);
    else
        _mm_store_ss(p, v);
}

// A channel's four lines under a uniform block of the matrix, gains broadcast.
struct UniformBlock {
    float* line[4];
    const float* in;
    float* out;
    __m128 lineGain[4];
    __m128 outGain[4];
    __m128 inGain[4];
    __m128 dry;
    __m128 ownMinusOff;
    __m128 off;
    bool dryOn;
};

// One step (four samples, or one in lane 0): the lines' outputs gained, summed into the channel
// in the order of the general stage, and each replaced by its next input, in·gain + (d − o)·line
// + o·Σ lines, which is that row within float rounding.
template <bool Four>
inline void UniformBlockStep(const UniformBlock& b, uint32_t i) {
    // Written out line by line: as loops over an array the four would live in memory.
    const __m128 l0 = _mm_mul_ps(BlockLoad<Four>(b.line[0] + i), b.lineGain[0]);
    const __m128 l1 = _mm_mul_ps(BlockLoad<Four>(b.line[1] + i), b.lineGain[1]);
    const __m128 l2 = _mm_mul_ps(BlockLoad<Four>(b.line[2] + i), b.lineGain[2]);
    const __m128 l3 = _mm_mul_ps(BlockLoad<Four>(b.line[3] + i), b.lineGain[3]);
    __m128 sum = _mm_add_ps(
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(l0, b.outGain[0]), _mm_mul_ps(l1, b.outGain[1])),
                   _mm_mul_ps(l2, b.outGain[2])),
        _mm_mul_ps(l3, b.outGain[3]));
    const __m128 x = BlockLoad<Four>(b.in + i);
    if (b.dryOn) sum = _mm_add_ps(sum, _mm_mul_ps(x, b.dry));
    BlockStore<Four>(b.out + i, sum);
    const __m128 shared = _mm_mul_ps(_mm_add_ps(_mm_add_ps(l0, l1), _mm_add_ps(l2, l3)), b.off);
    const __m128 own = b.ownMinusOff;
    BlockStore<Four>(b.line[0] + i, _mm_add_ps(_mm_mul_ps(x, b.inGain[0]),
                                               _mm_add_ps(_mm_mul_ps(l0, own), shared)));
    BlockStore<Four>(b.line[1] + i, _mm_add_ps(_mm_mul_ps(x, b.inGain[1]),
                                               _mm_add_ps(_mm_mul_ps(l1, own), shared)));
    BlockStore<Four>(b.line[2] + i, _mm_add_ps(_mm_mul_ps(x, b.inGain[2]),
                                               _mm_add_ps(_mm_mul_ps(l2, own), shared)));
    BlockStore<Four>(b.line[3] + i, _mm_add_ps(_mm_mul_ps(x, b.inGain[3]),
                                               _mm_add_ps(_mm_mul_ps(l3, own), shared)));
}
}  // namespace

// Lanes the given lines do not fill run on the mix buffer, free until the matrix stage, with a
// zero coefficient (they stay silent).
void TFeedbackDelayNetwork::SpareLanes(float** y, uint32_t frames) {
    mMix->Resize(frames);
    for (uint32_t l = 0; l < kMaxLines; ++l) y[l] = mMix->Data();
}

void TFeedbackDelayNetwork::DampLines(const uint32_t* lines, uint32_t lineCount, uint32_t frames) {
    if (lineCount == 0) return;
    float* y[kMaxLines];
    SpareLanes(y, frames);
    float c[kMaxLines] = {}, state[kMaxLines] = {};
    for (uint32_t l = 0; l < lineCount; ++l) {
        const uint32_t j = lines[l];
        y[l] = mLineOutputs[j]->Data();
        c[l] = mDampingCoefficients[j];
        state[l] = mDamping[j]->MakeStepper().state;
    }
    if (lineCount > 4 && mEightLinesInOneRegister && DampEightLinesAVX(y, c, state, frames)) {
        for (float& s : state) s = FlushDenormal(s);
    } else if (lineCount > 4)
        DampLanes<2>(y, c, state, frames);
    else
        DampLanes<1>(y, c, state, frames);
    for (uint32_t l = 0; l < lineCount; ++l) mDamping[lines[l]]->Adopt({c[l], state[l]});
}

void TFeedbackDelayNetwork::LowpassLines(const uint32_t* lines, uint32_t lineCount,
                                         uint32_t frames) {
    if (lineCount == 0) return;
    float* y[kMaxLines];
    SpareLanes(y, frames);
    double f[kMaxLines] = {}, damping[kMaxLines] = {};  // spare lanes: still, silent
    float low[kMaxLines] = {}, band[kMaxLines] = {};
    for (uint32_t l = 0; l < lineCount; ++l) {
        const uint32_t j = lines[l];
        y[l] = mLineOutputs[j]->Data();
        f[l] = mLowpassCoefficient[j];
        damping[l] = mLowpassDamping[j];
        low[l] = mLowpassLow[j];
        band[l] = mLowpassBand[j];
    }
    if (lineCount > 4)
        LowpassLanes<2>(y, f, damping, low, band, frames);
    else
        LowpassLanes<1>(y, f, damping, low, band, frames);
    for (uint32_t l = 0; l < lineCount; ++l) {
        mLowpassLow[lines[l]] = low[l];
        mLowpassBand[lines[l]] = band[l];
    }
}

// The whole output and matrix stage for four lines a channel under uniform blocks: one pass a
// channel instead of one a row. The next inputs take the lines' output buffers.
void TFeedbackDelayNetwork::MixUniformBlocks(uint32_t channels, const float* const* ins,
                                             float* const* outs, uint32_t count) {
    for (uint32_t channel = 0; channel < channels; ++channel) {
        UniformBlock b;
        for (uint32_t j = 0; j < 4; ++j) {
            const uint32_t line = 4 * channel + j;
            b.line[j] = mLineOutputs[line]->Data();
            b.lineGain[j] = _mm_set1_ps(mLineGains[line]);
            b.outGain[j] = _mm_set1_ps(mOutputGains[line]);
            b.inGain[j] = _mm_set1_ps(mInputGains[line]);
        }
        b.in = ins[channel];
        b.out = outs[channel];
        b.dry = _mm_set1_ps(mDryLevel);
        b.dryOn = mDryLevel != 0.0f;
        b.ownMinusOff = _mm_set1_ps(mBlockDiagonal[channel] - mBlockOff[channel]);
        b.off = _mm_set1_ps(mBlockOff[channel]);
        uint32_t i = 0;
        for (; i + 4 <= count; i += 4) UniformBlockStep<true>(b, i);
        for (; i < count; ++i) UniformBlockStep<false>(b, i);
        for (uint32_t j = 0; j < 4; ++j) mLines[4 * channel + j]->WriteBlock(b.line[j], count);
    }
}

void TFeedbackDelayNetwork::Run(const float* const* ins, float* const* outs, uint32_t channelCount,
                                uint32_t frames) {
    const uint32_t channels = std::clamp(channelCount, 1u, mLineCount);
    const uint32_t perChannel = std::max(1u, mLineCount / channels);
    // Lines beyond channels · perChannel feed no channel and are not read again: the matrix
    // mixes their last outputs.
    const uint32_t heard = std::min(mLineCount, channels * perChannel);
    const uint32_t c = mChunkSize;
    const TKernels& k = mMix->Kernels();
    bool uniform = mUniformBlocks && perChannel == 4 && heard == mLineCount;
    for (uint32_t j = 0; j < mLineCount; ++j) uniform = uniform && !mConvolverOn[j];
    // An input that is also an output is copied a chunk at a time before the chunk's output
    // overwrites it; others are read where they are.
    bool inputsAreOutputs = false;
    for (uint32_t channel = 0; channel < channels; ++channel)
        for (uint32_t other = 0; other < channels; ++other) {
            const auto in = reinterpret_cast<uintptr_t>(ins[channel]);
            const auto out = reinterpret_cast<uintptr_t>(outs[other]);
            if (in < out + frames * sizeof(float) && out < in + frames * sizeof(float))
                inputsAreOutputs = true;
        }
    for (uint32_t offset = 0; offset < frames; offset += c) {
        const uint32_t count = std::min(c, frames - offset);
        const float* chunkIns[kMaxLines];
        float* chunkOuts[kMaxLines];
        for (uint32_t channel = 0; channel < channels; ++channel) {
            chunkOuts[channel] = outs[channel] + offset;
            chunkIns[channel] = ins[channel] + offset;
            if (!inputsAreOutputs) continue;
            std::memcpy(mInputChunks[channel]->Data(), chunkIns[channel], count * sizeof(float));
            chunkIns[channel] = mInputChunks[channel]->Data();
        }
        // Every line filters on its own, so the lines go through each stage together.
        uint32_t lowpassed[kMaxLines], damped[kMaxLines];
        uint32_t lowpassCount = 0, dampedCount = 0;
        for (uint32_t j = 0; j < heard; ++j) {
            TBuffer& line = *mLineOutputs[j];
            line.Resize(count);
            mLines[j]->ReadBlock(line.Data(), count, mDelayLengths[j] - count);
            if (mDampingOn[j]) damped[dampedCount++] = j;
            if (mLowpassOn[j]) lowpassed[lowpassCount++] = j;
            // A filter flushes the lines it loads.
            if (!mDampingOn[j] && !mLowpassOn[j]) FlushDenormals(line.Data(), count);
        }
        DampLines(damped, dampedCount, count);
        LowpassLines(lowpassed, lowpassCount, count);
        if (uniform) {
            MixUniformBlocks(channels, chunkIns, chunkOuts, count);
            continue;
        }
        for (uint32_t channel = 0; channel < channels; ++channel) {
            for (uint32_t j = channel * perChannel;
                 j < std::min(mLineCount, (channel + 1) * perChannel); ++j) {
                TBuffer& line = *mLineOutputs[j];
                if (mConvolverOn[j]) {
                    mMix->Resize(count);
                    mMix->Copy(line);
                    mConvolvers[j]->Process(*mMix, line);
                }
                mSum->Resize(count);
                if (mLineGains[j] != 1.0f)
                    k.MultiplyScalar(line.Data(), line.Data(), mLineGains[j], count);
                if (j == channel * perChannel)
                    k.MultiplyScalar(mSum->Data(), line.Data(), mOutputGains[j], count);
                else
                    k.AccumulateScalar(mSum->Data(), line.Data(), mOutputGains[j], count);
            }
            std::memcpy(outs[channel] + offset, mSum->Data(), count * sizeof(float));
            if (mDryLevel != 0.0f)
                k.AccumulateScalar(outs[channel] + offset, chunkIns[channel], mDryLevel, count);
        }
        for (uint32_t i = 0; i < mLineCount; ++i) {
            float* mix = mMix->Data();
            k.MultiplyScalar(mix, chunkIns[std::min(i / perChannel, channels - 1)], mInputGains[i],
                             count);
            for (uint32_t j = 0; j < mLineCount; ++j)
                if (mFeedbackMatrix[i][j] != 0.0f)
                    k.AccumulateScalar(mix, mLineOutputs[j]->Data(), mFeedbackMatrix[i][j], count);
            mLines[i]->WriteBlock(mix, count);
        }
    }
}

void TFeedbackDelayNetwork::Process(TBuffer* const* ins, TBuffer* const* outs,
                                    uint32_t channelCount) {
    const float* inputs[kMaxLines] = {};
    float* outputs[kMaxLines] = {};
    const uint32_t channels = std::clamp(channelCount, 1u, mLineCount);
    for (uint32_t i = 0; i < channels; ++i) {
        inputs[i] = ins[i]->Data();
        outputs[i] = outs[i]->Data();
    }
    const uint32_t frames = ins[0]->Size();
    Run(inputs, outputs, channels, frames);
}

void TFeedbackDelayNetwork::Process(const TBuffer& in, TBuffer& out) {
    const float* input = in.Data();
    float* output = out.Data();
    Run(&input, &output, 1, in.Size());
}

std::unique_ptr<TFeedbackDelayNetwork> CreateTFeedbackDelayNetwork(uint32_t lineCount,
                                                                   const float* delayTimesMs,
                                                                   uint32_t blockSize,
                                                                   float samplingRate,
                                                                   const DString& name) {
    try {
        return std::make_unique<TFeedbackDelayNetwork>(lineCount, delayTimesMs, blockSize,
                                                       samplingRate,
                                                       ObjectName(name, "TFeedbackDelayNetwork"));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace TDSP
