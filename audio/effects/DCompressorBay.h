#pragma once
// A stereo compressor with one gain computed from the sum of both channels (the image stays put),
// automatic make-up gain from threshold and ratio, and a program-dependent release ("program").
// "meter" shows 1 minus the block's least-reduced gain (0 when any sample passed unreduced).
//
// Threads: attack, release and threshold are pushed into the compressor on the audio thread each
// block (plain stores); a ratio change rebuilds its gain table off the audio thread.

#include <atomic>
#include <memory>

#include "audio/effects/DEffectBay.h"
#include "dsp/TCompressor.h"

namespace quillfen {

class DCompressorBay : public DEffectBay {
public:
    explicit DCompressorBay(const DString& name);
    DCompressorBay(const DCompressorBay& other);
    ~DCompressorBay() override;

    DCompressorBay* Clone() const override { return new DCompressorBay(*this); }
    void Notify(DMessagePtr message) override;
    void RestoreValues(const DMessage& message) override;
    // The meter never marks the song modified; other descendants keep their flags.
    void SetChangeTracking(bool on) override;
    void EffectInit(int64_t maxFrames, float samplingRate, DMessagePtr setup) override;
    void EffectRelease(DMessagePtr message) override;
    void EffectReset() override;
    void EffectProcess(TDSP::TBuffer* const* inputs, TDSP::TBuffer* const* outputs,
                       TDSP::TBuffer* const* controls, int32_t, int32_t, uint32_t frames,
                       int32_t ramped) override;
    virtual void SetProgram(bool on);

    DControlFloatNode& Attack() { return *mAttack; }
    DControlFloatNode& Release() { return *mRelease; }
    DControlFloatNode& Threshold() { return *mThreshold; }
    DControlFloatNode& Ratio() { return *mRatio; }
    DControlFloatNode& Meter() { return *mMeter; }
    DControlStringNode& Program() { return *mProgramNode; }
    bool IsProgram() const { return mProgram.load(); }
    const TDSP::TCompressor* Compressor() const { return mCompressor.get(); }

protected:
    void EffectRebuild() override;

private:
    void Build();

    std::unique_ptr<DControlFloatNode> mAttack;
    std::unique_ptr<DControlFloatNode> mRelease;
    std::unique_ptr<DControlFloatNode> mThreshold;
    std::unique_ptr<DControlFloatNode> mRatio;
    std::unique_ptr<DControlFloatNode> mMeter;
    std::unique_ptr<DControlStringNode> mProgramNode;
    std::atomic<bool> mProgram{false};
    std::unique_ptr<TDSP::TCompressor> mCompressor;
};

}  // namespace quillfen
