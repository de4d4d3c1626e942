#pragma once
// The recirculating core of the echo and reverb effects: up to eight delay lines whose outputs
// are flushed of denormals, optionally damped (first-order low-pass), low-passed (state-variable)
// and convolved, weighted, summed into the output and fed back into every line's input through
// a mixing matrix (entry [i][j]: gain of line j's output into line i). The recursion runs in
// chunks no longer than the shortest line, and all line outputs of a chunk are formed before any
// line is written, so the matrix mixes one consistent set.
//
// The line filters run several lines to a register, four samples a step, their states flushed of
// denormals (a zero exponent field gives 0) once a chunk; so a filtered line equals its filter
// alone within float rounding. A matrix of uniform four-line blocks (Householder-like) is mixed
// through each block's sum rather than row by row, again within float rounding.
//
// Threads: one at a time. Setters that create or delete filters, convolvers or lines allocate
// and belong to set-up; Process allocates nothing.

#include <array>
#include <cstdint>
#include <memory>

#include "dsp/TConvolver.h"
#include "dsp/TDelay.h"
#include "dsp/TFirstOrderFilter.h"
#include "dsp/TParametricFilter.h"

namespace TDSP {

class TFeedbackDelayNetwork : public TDSPObject {
public:
    static constexpr uint32_t kMaxLines = 8;

    TFeedbackDelayNetwork(uint32_t lineCount, const float* delayTimesMs, uint32_t blockSize,
                          float samplingRate, const DString& name);
    TFeedbackDelayNetwork(const TFeedbackDelayNetwork&) = delete;
    TFeedbackDelayNetwork& operator=(const TFeedbackDelayNetwork&) = delete;
    ~TFeedbackDelayNetwork() override;

    void Reset() override;
    // New chunking for a new block size; lines grow when the chunk needs it.
    virtual void SetBlockSize(uint32_t size);
    void SetDryLevel(float gain) { mDryLevel = gain; }
    // Lengths are kept within what the lines hold and not below the chunk size.
    void SetDelayTimes(const float* ms);
    void SetDelayLengths(const uint32_t* samples);
    void SetFeedbackMatrix(const float* values);
    void SetInputGains(const float* values);
    void SetAllInputGains(float gain);
    void SetLineGains(const float* values);
    void SetAllLineGains(float gain);
    void SetOutputGains(const float* values);  // all eight
    void SetAllOutputGains(float gain);        // all eight
    void SetDampingFrequencies(const float* hz);
    void SetAllDampingFrequencies(float hz);
    void ClearDamping();
    void SetLowpassFrequencies(const float* hz);
    void SetAllLowpassFrequencies(float hz);
    void ClearLowpass();
    // One impulse per line (null: none).
    void SetFeedbackConvolvers(const TBuffer* const* impulses);
    void ClearFeedbackConvolvers();

    // channelCount channels: line j is fed from ins[j / (N / C)], channel k sums its lines.
    virtual void Process(TBuffer* const* ins, TBuffer* const* outs, uint32_t channelCount);
    virtual void Process(const TBuffer& in, TBuffer& out);

    uint32_t LineCount() const { return mLineCount; }
    uint32_t ChunkCount() const { return mChunkCount; }
    uint32_t ChunkSize() const { return mChunkSize; }
    uint32_t DelayLength(uint32_t line) const { return mDelayLengths[line]; }
    bool DampingOn(uint32_t line) const { return mDampingOn[line]; }
    float OutputGain(uint32_t line) const { return mOutputGains[line]; }

private:
    void Chunking(uint32_t blockSize);
    void EnsureLines();
    std::unique_ptr<TBuffer> ChunkBuffer(const char* name) const;
    void Run(const float* const* ins, float* const* outs, uint32_t channelCount, uint32_t frames);
    void MixUniformBlocks(uint32_t channels, const float* const* ins, float* const* outs,
                          uint32_t count);
    void SpareLanes(float** y, uint32_t frames);
    void DampLines(const uint32_t* lines, uint32_t lineCount, uint32_t frames);
    void LowpassLines(const uint32_t* lines, uint32_t lineCount, uint32_t frames);
    void LowpassCoefficients(uint32_t line);
    float DampingCoefficient(float hz) const;

    float mSamplingRate;
    uint32_t mLineCount;
    bool mEightLinesInOneRegister;  // asked of the processor at construction, off the audio thread
    uint32_t mChunkCount = 1;
    uint32_t mChunkSize = 1;
    std::array<std::unique_ptr<TDelay>, kMaxLines> mLines;
    std::array<std::unique_ptr<TBuffer>, kMaxLines> mLineOutputs;
    std::array<std::unique_ptr<TBuffer>, kMaxLines>
        mInputChunks;  // copies of inputs that are outputs
    std::unique_ptr<TBuffer> mMix;
    std::unique_ptr<TBuffer> mSum;
    float mDryLevel = 0.0f;
    std::array<uint32_t, kMaxLines> mDelayLengths{};
    float mFeedbackMatrix[kMaxLines][kMaxLines] = {};
    // Set when the matrix is zero but for blocks of four lines along its diagonal, each block one
    // value on its diagonal and one elsewhere (Householder-like): a line's next input then needs
    // its own output and its block's sum, not a whole row.
    bool mUniformBlocks = false;
    std::array<float, kMaxLines / 4> mBlockDiagonal{};
    std::array<float, kMaxLines / 4> mBlockOff{};
    std::array<float, kMaxLines> mInputGains;
    std::array<float, kMaxLines> mLineGains;
    std::array<float, kMaxLines> mOutputGains;
    std::array<float, kMaxLines> mDampingFrequencies{};
    std::array<float, kMaxLines> mDampingCoefficients{};
    std::array<std::unique_ptr<TFirstOrderFilter>, kMaxLines> mDamping;
    std::array<bool, kMaxLines> mDampingOn{};
    std::array<float, kMaxLines> mLowpassFrequencies{};
    std::array<double, kMaxLines> mLowpassCoefficient{};
    std::array<double, kMaxLines> mLowpassDamping{};
    // The filters give the coefficients; their recursion runs here, several lines side by side,
    // on these states (those of TParametricFilter after each chunk, the same values).
    std::array<std::unique_ptr<TParametricFilter>, kMaxLines> mLowpass;
    std::array<bool, kMaxLines> mLowpassOn{};
    std::array<float, kMaxLines> mLowpassLow{};
    std::array<float, kMaxLines> mLowpassBand{};
    std::array<std::unique_ptr<TConvolver>, kMaxLines> mConvolvers;
    std::array<bool, kMaxLines> mConvolverOn{};
};

std::unique_ptr<TFeedbackDelayNetwork> CreateTFeedbackDelayNetwork(uint32_t lineCount,
                                                                   const float* delayTimesMs,
                                                                   uint32_t blockSize,
                                                                   float samplingRate,
                                                                   const DString& name);

}  // namespace TDSP
