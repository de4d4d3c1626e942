#pragma once
// Three-band distortion: each channel split at two crossovers into low, mid and high bands; each
// band optionally driven into its own shaper (a fuzz, a tube curve, or a pitch shaper that adds
// an octave or an interval), optionally compressed with both channels linked, scaled by its level
// and summed. A 6 kHz roll-off follows when the mid or the high band is distorted. With every band
// off, no compression and unity levels the bands add back to the input.
//
// Threads: shapes, crossovers and compressions are applied off the audio thread with the gate held
// (shapers are rebuilt; pitch shapers also when the block length changes); the band switches are
// read on the audio thread from copies the notices keep.

#include <array>
#include <atomic>
#include <memory>

#include "audio/effects/DEffectBay.h"
#include "dsp/TBiquadFilter.h"
#include "dsp/TCompressor.h"
#include "dsp/TSpectrumSplitter.h"
#include "dsp/TWaveShaper.h"

namespace quillfen {

class DDistortionBay : public DEffectBay {
public:
    explicit DDistortionBay(const DString& name);
    ~DDistortionBay() override;

    DDistortionBay* Clone() const override;
    void Notify(DMessagePtr message) override;
    void EffectInit(int64_t maxFrames, float samplingRate, DMessagePtr setup) override;
    void EffectRelease(DMessagePtr message) override;
    void EffectReset() override;
    void EffectSetFrameCount(uint32_t frames) override;
    void EffectProcess(TDSP::TBuffer* const* inputs, TDSP::TBuffer* const* outputs,
                       TDSP::TBuffer* const* controls, int32_t, int32_t, uint32_t frames,
                       int32_t ramped) override;

    DControlStringNode& Shape(int band) { return *mShape[size_t(band)]; }
    DControlStringNode& On(int band) { return *mOn[size_t(band)]; }
    DControlFloatNode& LowCrossover() { return *mLowCrossover; }
    DControlFloatNode& HighCrossover() { return *mHighCrossover; }
    DControlFloatNode& Compression(int band) { return *mCompression[size_t(band)]; }
    bool CompressorInactive(int band) const { return mCompressorInactive[size_t(band)]; }
    const TDSP::TWaveShaper* Shaper(int band, int channel) const {
        return mShapers[size_t(band)][size_t(channel)].get();
    }
    const TDSP::TCompressor* Compressor(int band) const { return mCompressors[size_t(band)].get(); }

protected:
    void EffectRebuild() override;

private:
    void UpdateCrossovers();
    void UpdateCompressors();
    void RebuildShapers(int band);

    std::array<std::unique_ptr<DControlStringNode>, 3> mShape;
    std::array<std::unique_ptr<DControlStringNode>, 3> mOn;
    std::unique_ptr<DControlFloatNode> mLowCrossover;
    std::unique_ptr<DControlFloatNode> mHighCrossover;
    std::array<std::unique_ptr<DControlFloatNode>, 3> mCompression;
    std::array<std::atomic<bool>, 3> mBandOn{};
    std::array<bool, 3> mCompressorInactive{true, true, true};
    float mRate = 0.0f;
    uint32_t mBlock = 0;
    std::array<std::unique_ptr<TDSP::TSpectrumSplitter>, 2> mLowSplit;
    std::array<std::unique_ptr<TDSP::TSpectrumSplitter>, 2> mHighSplit;
    // Per channel: low, mid, high, scratch.
    std::array<std::array<std::unique_ptr<TDSP::TBuffer>, 4>, 2> mBands;
    std::array<std::unique_ptr<TDSP::TBiquadFilter>, 2> mRollOff;
    std::array<std::array<std::unique_ptr<TDSP::TWaveShaper>, 2>, 3> mShapers;
    std::array<std::unique_ptr<TDSP::TCompressor>, 3> mCompressors;
};

}  // namespace quillfen
