#include "dsp/TFeedbackDelayNetwork.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace TDSP {

TFeedbackDelayNetwork::TFeedbackDelayNetwork(uint32_t lineCount, const float* delayTimesMs, uint32_t blockSize,
                                             float samplingRate, const DString& name)
    : TDSPObject(name), mSamplingRate(samplingRate), mLineCount(std::clamp(lineCount, 1u, kMaxLines)) {
    mInputGains.fill(1.0f);
    mLineGains.fill(1.0f);
    mOutputGains.fill(1.0f);
    for (uint32_t i = 0; i < mLineCount; ++i)
        mDelayLengths[i] = std::max(1u, static_cast<uint32_t>(samplingRate * delayTimesMs[i] * 0.001f));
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
            mLines[i] = std::make_unique<TDelay>(needed, mSamplingRate, TDelay::kHold, "FDN DelayLine");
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
    for (uint32_t i = 0; i < mLineCount; ++i) samples[i] = static_cast<uint32_t>(std::max(0.0f, mSamplingRate * ms[i] * 0.001f));
    SetDelayLengths(samples);
}

void TFeedbackDelayNetwork::SetFeedbackMatrix(const float* values) {
    for (uint32_t i = 0; i < mLineCount; ++i)
        for (uint32_t j = 0; j < mLineCount; ++j) mFeedbackMatrix[i][j] = values[i * mLineCount + j];
}

void TFeedbackDelayNetwork::SetInputGains(const float* v) { std::copy(v, v + mLineCount, mInputGains.begin()); }
void TFeedbackDelayNetwork::SetAllInputGains(float g) { std::fill(mInputGains.begin(), mInputGains.begin() + mLineCount, g); }
void TFeedbackDelayNetwork::SetLineGains(const float* v) { std::copy(v, v + mLineCount, mLineGains.begin()); }
void TFeedbackDelayNetwork::SetAllLineGains(float g) { std::fill(mLineGains.begin(), mLineGains.begin() + mLineCount, g); }
void TFeedbackDelayNetwork::SetOutputGains(const float* v) { std::copy(v, v + kMaxLines, mOutputGains.begin()); }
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
            if (!mLowpass[i]) mLowpass[i] = std::make_unique<TParametricFilter>(mSamplingRate, "");
            mLowpassFrequencies[i] = hz[i];
            mLowpassOn[i] = true;
        }
    }
}
void TFeedbackDelayNetwork::SetAllLowpassFrequencies(float hz) {
    for (uint32_t i = 0; i < mLineCount; ++i) {
        if (!mLowpass[i]) mLowpass[i] = std::make_unique<TParametricFilter>(mSamplingRate, "");
        mLowpassFrequencies[i] = hz;
        mLowpassOn[i] = true;
    }
}
void TFeedbackDelayNetwork::ClearLowpass() {
    for (uint32_t i = 0; i < kMaxLines; ++i) {
        mLowpass[i].reset();
        mLowpassOn[i] = false;
        mLowpassFrequencies[i] = 0.0f;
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

void TFeedbackDelayNetwork::Run(const float* const* ins, float* const* outs, uint32_t channelCount, uint32_t frames) {
    const uint32_t channels = std::clamp(channelCount, 1u, mLineCount);
    const uint32_t perChannel = std::max(1u, mLineCount / channels);
    const uint32_t c = mChunkSize;
    const TKernels& k = mMix->Kernels();
    for (uint32_t offset = 0; offset < frames; offset += c) {
        const uint32_t count = std::min(c, frames - offset);
        for (uint32_t channel = 0; channel < channels; ++channel)
            std::memcpy(mInputChunks[channel]->Data(), ins[channel] + offset, count * sizeof(float));
        for (uint32_t channel = 0; channel < channels; ++channel) {
            for (uint32_t j = channel * perChannel; j < std::min(mLineCount, (channel + 1) * perChannel); ++j) {
                TBuffer& line = *mLineOutputs[j];
                line.Resize(count);
                mLines[j]->ReadBlock(line.Data(), count, mDelayLengths[j] - count);
                line.FlushDenormals();
                if (mDampingOn[j]) mDamping[j]->Lowpass(mDampingFrequencies[j], line);
                if (mLowpassOn[j]) mLowpass[j]->Lowpass(mLowpassFrequencies[j], 1.2f, line, line);
                if (mConvolverOn[j]) {
                    mMix->Resize(count);
                    mMix->Copy(line);
                    mConvolvers[j]->Process(*mMix, line);
                }
                mSum->Resize(count);
                if (mLineGains[j] != 1.0f) k.MultiplyScalar(line.Data(), line.Data(), mLineGains[j], count);
                if (j == channel * perChannel) k.MultiplyScalar(mSum->Data(), line.Data(), mOutputGains[j], count);
                else k.AccumulateScalar(mSum->Data(), line.Data(), mOutputGains[j], count);
            }
            std::memcpy(outs[channel] + offset, mSum->Data(), count * sizeof(float));
            if (mDryLevel != 0.0f) k.AccumulateScalar(outs[channel] + offset, mInputChunks[channel]->Data(), mDryLevel, count);
        }
        for (uint32_t i = 0; i < mLineCount; ++i) {
            float* mix = mMix->Data();
            k.MultiplyScalar(mix, mInputChunks[std::min(i / perChannel, channels - 1)]->Data(), mInputGains[i], count);
            for (uint32_t j = 0; j < mLineCount; ++j)
                if (mFeedbackMatrix[i][j] != 0.0f) k.AccumulateScalar(mix, mLineOutputs[j]->Data(), mFeedbackMatrix[i][j], count);
            mLines[i]->WriteBlock(mix, count);
        }
    }
}

void TFeedbackDelayNetwork::Process(TBuffer* const* ins, TBuffer* const* outs, uint32_t channelCount) {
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
