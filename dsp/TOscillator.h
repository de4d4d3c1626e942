#pragma once
// Low-frequency waveforms and noise between a minimum and a maximum: sine, square, triangle,
// rising and falling ramps, white, pink and brown noise, and random steps once per cycle. The
// stepped and cornered shapes pass a one-pole low-pass (10 Hz unless changed) so they reach the
// buffer rounded. Every oscillator has its own random generator (a 64-bit permuted congruential
// generator, period 2^64, seeded per object), so oscillators neither share nor disturb any
// process-wide random state. One thread at a time; nothing allocates after construction.

#include <cstdint>
#include <memory>

#include "dsp/TBiquadFilter.h"
#include "dsp/TFirstOrderFilter.h"

namespace TDSP {

enum TWaveform : int32_t {
    kSineWave = 0,
    kSquareWave = 1,
    kTriangleWave = 2,
    kSawToothWave = 3,
    kRevSawWave = 4,
    kWhiteNoise = 5,
    kPinkNoise = 6,
    kBrownNoise = 7,
    kRandomSteps = 8,
};

// The generator: PCG-XSH-RR 64/32.
class TRandom {
public:
    explicit TRandom(uint64_t seed);
    uint32_t Next() {
        uint64_t old = mState;
        mState = old * 6364136223846793005ULL + mIncrement;
        uint32_t shifted = static_cast<uint32_t>(((old >> 18u) ^ old) >> 27u);
        uint32_t rotation = static_cast<uint32_t>(old >> 59u);
        return (shifted >> rotation) | (shifted << ((32u - rotation) & 31u));
    }
    // Uniform in [0, 1).
    float Uniform() { return static_cast<float>(Next() >> 8) * (1.0f / 16777216.0f); }

private:
    uint64_t mState;
    uint64_t mIncrement;
};

class TOscillator : public TDSPObject {
public:
    TOscillator(int32_t type, float minimum, float maximum, const DString& name);
    TOscillator(const TOscillator&) = delete;
    TOscillator& operator=(const TOscillator&) = delete;

    void Reset() override;
    virtual void SetFrequency(float hz) { mFrequency = hz; }
    virtual void SetPhase(float cycles);
    virtual void SetType(int32_t type) { mType = type; }
    virtual float GetPhase() const { return mPhase; }
    virtual float GetFrequency() const { return mFrequency; }
    virtual void SetSmoothingFrequency(float hz) { mSmoothingFrequency = hz; }
    virtual void Generate(TBuffer& buffer, float phase);
    virtual void Generate(TBuffer& buffer);
    // A fixed seed for reproducible noise (tests).
    void Seed(uint64_t seed) { mRandom = TRandom(seed); }
    static bool UnitTest();

protected:
    int32_t mType;
    float mMinimum;
    float mMaximum;
    float mFrequency = 1.0f;
    double mPhase = 0.0;
    float mSmoothingFrequency = 10.0f;
    float mHeldValue = 0.0f;
    float mBrownRate = 0.0f;
    TRandom mRandom;
    std::unique_ptr<TFirstOrderFilter> mPinkFilter;
    std::unique_ptr<TBiquadFilter> mBrownFilter;
};

// Made on SSE processors; its output is that of TOscillator.
class TOscillatorSSE : public TOscillator {
public:
    using TOscillator::TOscillator;
};

std::unique_ptr<TOscillator> CreateTOscillator(int32_t type, float minimum, float maximum,
                                               const DString& name);

}  // namespace TDSP
