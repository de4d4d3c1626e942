#pragma once
// A five-band stereo equaliser: low cut, low shelf, peak, high shelf and high cut, each band set
// to one of a few frequencies or "off". The shelves design their filters at frequencies other
// than their labels (the low shelf at twice its label, the high shelf at 3000 ... 10125 Hz).
//
// Threads: a band's notice reprograms its filters off the audio thread with the gate held; the
// audio thread reads the bands' chosen indices cached there, never the string nodes.

#include <array>
#include <memory>

#include "audio/effects/DEffectBay.h"
#include "dsp/TBiquadFilter.h"

namespace quillfen {

class DEQBay : public DEffectBay {
public:
    static constexpr int kBands = 5;

    explicit DEQBay(const DString& name);
    DEQBay(const DEQBay& other);
    ~DEQBay() override;

    DEQBay* Clone() const override { return new DEQBay(*this); }
    void Notify(DMessagePtr message) override;
    void EffectInit(int64_t maxFrames, float samplingRate, DMessagePtr setup) override;
    void EffectRelease(DMessagePtr message) override;
    void EffectReset() override;
    void EffectProcess(TDSP::TBuffer* const* inputs, TDSP::TBuffer* const* outputs,
                       TDSP::TBuffer* const* controls, int32_t, int32_t, uint32_t frames,
                       int32_t ramped) override;
    // Programs both channels' filters of a band (0 to 4) from its nodes.
    virtual void SetupBand(int64_t band);

    DControlStringNode& Frequency(int band) { return *mFrequency[size_t(band)]; }
    // Low shelf, peak, high shelf.
    DControlFloatNode& Gain(int index) { return *mGain[size_t(index)]; }
    // The filter frequency a band's choice index designs at (0 for "off").
    static float DesignFrequency(int band, int index);
    static float PeakQ(float gainDb) { return 0.28f + std::abs(gainDb) * 0.007777777f; }
    const TDSP::TBiquadFilter* Filter(int band, int channel) const {
        return mFilters[size_t(band)][size_t(channel)].get();
    }

protected:
    void EffectRebuild() override;

private:
    void Build(const DEQBay* other);

    std::array<std::unique_ptr<DControlStringNode>, kBands> mFrequency;
    std::array<std::unique_ptr<DControlFloatNode>, 3> mGain;
    std::array<std::array<std::unique_ptr<TDSP::TBiquadFilter>, 2>, kBands> mFilters;
    std::array<int, kBands> mIndex{};
    float mRate = 0.0f;
};

}  // namespace quillfen
