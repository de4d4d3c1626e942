#include "dsp/TFeedbackDelayNetwork.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <emmintrin.h>
#include <xmmintrin.h>

namespace TDSP {

TFeedbackDelayNetwork::TFeedbackDelayNetwork(uint32_t lineCount, const float* delayTimesMs,
                                             uint32_t blockSize, float samplingRate,
                                             const DString& name)
    : TDSPObject(name),
      mSamplingRate(samplingRate),
      mLineCount(std::clamp(lineCount, 1u, kMaxLines)) {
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

void TFeedbackDelayNetwork::SetDampingFrequencies(const float* hz) {
    for (uint32_t i = 0; i < mLineCount; ++i) {
        if (hz[i] == 0.0f) {
            mDamping[i].reset();
            mDampingOn[i] = false;
            mDampingFrequencies[i] = 0.0f;
        } else {
            if (!mDamping[i]) mDamping[i] = std::make_unique<TFirstOrderFilter>("");
            mDampingFrequencies[i] = hz[i];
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

namespace {
// TBuffer::FlushDenormals, four samples a step: the same sums in double, so the same floats.
void FlushDenormals(float* y, uint32_t n) {
    const double guard = 1e-10f;
    const __m128d g = _mm_set1_pd(guard);
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 x = _mm_loadu_ps(y + i);
        const __m128d lo = _mm_sub_pd(_mm_add_pd(_mm_cvtps_pd(x), g), g);
        const __m128d hi = _mm_sub_pd(_mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), g), g);
        _mm_storeu_ps(y + i, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
    }
    for (; i < n; ++i) y[i] = static_cast<float>((y[i] + guard) - guard);
}

// The state-variable low-pass of TParametricFilter::Run, four lines at a time in place, two to
// an SSE register: each line's recursion is a long serial chain, and side by side the chains
// overlap. The operations (in double) and their order per line are those of the filter, so each
// line gets the same values.
void LowpassFourLanes(float* const* y, const double* f, const double* damping, float* lowState,
                      float* bandState, uint32_t n) {
    __m128d low[2], band[2], fs[2], ds[2];
    for (int p = 0; p < 2; ++p) {
        low[p] = _mm_setr_pd(lowState[2 * p], lowState[2 * p + 1]);
        band[p] = _mm_setr_pd(bandState[2 * p], bandState[2 * p + 1]);
        fs[p] = _mm_loadu_pd(f + 2 * p);
        ds[p] = _mm_loadu_pd(damping + 2 * p);
    }
    auto step = [&](__m128 x) {
        const __m128d in[2] = {_mm_cvtps_pd(x), _mm_cvtps_pd(_mm_movehl_ps(x, x))};
        __m128 out[2];
        for (int p = 0; p < 2; ++p) {
            low[p] = _mm_add_pd(low[p], _mm_mul_pd(fs[p], band[p]));
            const __m128d high = _mm_sub_pd(_mm_sub_pd(in[p], low[p]), _mm_mul_pd(ds[p], band[p]));
            band[p] = _mm_add_pd(band[p], _mm_mul_pd(fs[p], high));
            out[p] = _mm_cvtpd_ps(low[p]);
        }
        return _mm_movelh_ps(out[0], out[1]);
    };
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128 r0 = _mm_loadu_ps(y[0] + i), r1 = _mm_loadu_ps(y[1] + i);
        __m128 r2 = _mm_loadu_ps(y[2] + i), r3 = _mm_loadu_ps(y[3] + i);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        r0 = step(r0);
        r1 = step(r1);
        r2 = step(r2);
        r3 = step(r3);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm_storeu_ps(y[3] + i, r3);
        _mm_storeu_ps(y[2] + i, r2);
        _mm_storeu_ps(y[1] + i, r1);
        _mm_storeu_ps(y[0] + i, r0);
    }
    alignas(16) float out[4];
    for (; i < n; ++i) {
        _mm_store_ps(out, step(_mm_setr_ps(y[0][i], y[1][i], y[2][i], y[3][i])));
        for (uint32_t l = 4; l-- > 0;) y[l][i] = out[l];
    }
    const __m128d g = _mm_set1_pd(1e-10);
    alignas(16) double values[2];
    for (int p = 0; p < 2; ++p) {
        _mm_store_pd(values, _mm_sub_pd(_mm_add_pd(low[p], g), g));
        lowState[2 * p] = static_cast<float>(values[0]);
        lowState[2 * p + 1] = static_cast<float>(values[1]);
        _mm_store_pd(values, _mm_sub_pd(_mm_add_pd(band[p], g), g));
        bandState[2 * p] = static_cast<float>(values[0]);
        bandState[2 * p + 1] = static_cast<float>(values[1]);
    }
}
}  // namespace

// The damping low-pass of TFirstOrderFilter (its coefficient table, recursion and denormal
// guard), four lines to an SSE register in place: the same float operations per lane, so each
// line gets the values its filter would give it alone.
void TFeedbackDelayNetwork::DampLines(const uint32_t* lines, uint32_t lineCount, uint32_t frames) {
    const __m128 guard = _mm_set1_ps(1e-10f);
    const __m128 half = _mm_set1_ps(0.5f);
    for (uint32_t first = 0; first < lineCount; first += 4) {
        const uint32_t lanes = std::min(4u, lineCount - first);
        // Unused lanes run on the mix buffer, free until the matrix stage.
        mMix->Resize(frames);
        float* y[4] = {mMix->Data(), mMix->Data(), mMix->Data(), mMix->Data()};
        alignas(16) float c[4] = {}, state[4] = {};
        for (uint32_t l = 0; l < lanes; ++l) {
            const uint32_t j = lines[first + l];
            y[l] = mLineOutputs[j]->Data();
            const float rate = mLineOutputs[j]->SamplingRate();
            c[l] = TFirstOrderFilter::CoefficientFor(rate > 0.0f ? mDampingFrequencies[j] / rate
                                                                 : 0.5f);
            state[l] = mDamping[j]->MakeStepper().state;
        }
        const __m128 k = _mm_load_ps(c);
        __m128 s = _mm_load_ps(state);
        auto step = [&](__m128 x) {
            const __m128 v = _mm_sub_ps(x, _mm_mul_ps(k, s));
            const __m128 a = _mm_add_ps(s, _mm_mul_ps(k, v));
            s = _mm_sub_ps(_mm_add_ps(v, guard), guard);
            return _mm_mul_ps(_mm_add_ps(a, x), half);
        };
        uint32_t i = 0;
        // Four samples of four lines at a time, turned so that a register holds one sample of
        // every line, and turned back.
        for (; i + 4 <= frames; i += 4) {
            __m128 r0 = _mm_loadu_ps(y[0] + i), r1 = _mm_loadu_ps(y[1] + i);
            __m128 r2 = _mm_loadu_ps(y[2] + i), r3 = _mm_loadu_ps(y[3] + i);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            r0 = step(r0);
            r1 = step(r1);
            r2 = step(r2);
            r3 = step(r3);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            _mm_storeu_ps(y[3] + i, r3);
            _mm_storeu_ps(y[2] + i, r2);
            _mm_storeu_ps(y[1] + i, r1);
            _mm_storeu_ps(y[0] + i, r0);
        }
        alignas(16) float out[4];
        for (; i < frames; ++i) {
            _mm_store_ps(out, step(_mm_setr_ps(y[0][i], y[1][i], y[2][i], y[3][i])));
            for (uint32_t l = 4; l-- > 0;) y[l][i] = out[l];
        }
        _mm_store_ps(state, s);
        for (uint32_t l = 0; l < lanes; ++l) mDamping[lines[first + l]]->Adopt({c[l], state[l]});
    }
}

void TFeedbackDelayNetwork::LowpassLines(const uint32_t* lines, uint32_t lineCount,
                                         uint32_t frames) {
    constexpr float kQ = 1.2f;
    for (uint32_t first = 0; first < lineCount; first += 4) {
        const uint32_t lanes = std::min(4u, lineCount - first);
        // Unused lanes run with a zero coefficient (they stay silent) on the mix buffer, free
        // until the matrix stage.
        mMix->Resize(frames);
        float* y[4] = {mMix->Data(), mMix->Data(), mMix->Data(), mMix->Data()};
        double f[4] = {}, damping[4] = {};
        float low[4] = {}, band[4] = {};
        for (uint32_t l = 0; l < lanes; ++l) {
            const uint32_t j = lines[first + l];
            y[l] = mLineOutputs[j]->Data();
            f[l] = mLowpass[j]->Coefficient(mLowpassFrequencies[j]);
            damping[l] = mLowpass[j]->Damping(mLowpassFrequencies[j], kQ);
            low[l] = mLowpassLow[j];
            band[l] = mLowpassBand[j];
        }
        LowpassFourLanes(y, f, damping, low, band, frames);
        for (uint32_t l = 0; l < lanes; ++l) {
            mLowpassLow[lines[first + l]] = low[l];
            mLowpassBand[lines[first + l]] = band[l];
        }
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
    for (uint32_t offset = 0; offset < frames; offset += c) {
        const uint32_t count = std::min(c, frames - offset);
        for (uint32_t channel = 0; channel < channels; ++channel)
            std::memcpy(mInputChunks[channel]->Data(), ins[channel] + offset,
                        count * sizeof(float));
        // Every line filters on its own, so the lines go through each stage together.
        uint32_t lowpassed[kMaxLines], damped[kMaxLines];
        uint32_t lowpassCount = 0, dampedCount = 0;
        for (uint32_t j = 0; j < heard; ++j) {
            TBuffer& line = *mLineOutputs[j];
            line.Resize(count);
            mLines[j]->ReadBlock(line.Data(), count, mDelayLengths[j] - count);
            FlushDenormals(line.Data(), count);
            if (mDampingOn[j]) damped[dampedCount++] = j;
            if (mLowpassOn[j]) lowpassed[lowpassCount++] = j;
        }
        DampLines(damped, dampedCount, count);
        LowpassLines(lowpassed, lowpassCount, count);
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
                k.AccumulateScalar(outs[channel] + offset, mInputChunks[channel]->Data(), mDryLevel,
                                   count);
        }
        for (uint32_t i = 0; i < mLineCount; ++i) {
            float* mix = mMix->Data();
            k.MultiplyScalar(mix, mInputChunks[std::min(i / perChannel, channels - 1)]->Data(),
                             mInputGains[i], count);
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
