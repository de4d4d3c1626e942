#include "dsp/TOscillator.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <new>

namespace TDSP {

TRandom::TRandom(uint64_t seed) : mState(0), mIncrement((seed << 1u) | 1u) {
    Next();
    mState += seed ^ 0x853c49e6748fea9bULL;
    Next();
}

namespace {
// Distinct seeds for oscillators made in the same microsecond.
uint64_t FreshSeed() {
    static std::atomic<uint64_t> counter{0};
    const uint64_t now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return now ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL);
}
}  // namespace

TOscillator::TOscillator(int32_t type, float minimum, float maximum, const DString& name)
    : TDSPObject(name),
      mType(type),
      mMinimum(minimum),
      mMaximum(maximum),
      mRandom(FreshSeed()),
      mPinkFilter(new TFirstOrderFilter("Pink")),
      mBrownFilter(new TBiquadFilter("Brown")) {
    mBrownFilter->SetLowpass(44100.0f, 1.0f, 0.5f);
    mBrownRate = 44100.0f;
}

void TOscillator::Reset() {
    SetPhase(0.0f);
    mPinkFilter->Reset();
    mBrownFilter->Reset();
}

void TOscillator::SetPhase(float cycles) { mPhase = cycles - std::floor(cycles); }

void TOscillator::Generate(TBuffer& buffer, float phase) {
    SetPhase(phase);
    Generate(buffer);
}

void TOscillator::Generate(TBuffer& buffer) {
    const uint32_t n = buffer.Size();
    const float rate = buffer.SamplingRate();
    const double inc = rate > 0.0f ? mFrequency / rate : 0.0;
    const float min = mMinimum, max = mMaximum, range = max - min;
    float* y = buffer.Data();
    double phase = mPhase;
    switch (mType) {
        case kSineWave: {
            // The angle of each sample is computed afresh from the phase: no drift over long runs.
            for (uint32_t i = 0; i < n; ++i) {
                y[i] = min + range * 0.5f + range * 0.5f * static_cast<float>(std::sin(2.0 * M_PI * phase));
                phase += inc;
                phase -= std::floor(phase);
            }
            break;
        }
        case kSquareWave:
        case kTriangleWave:
        case kSawToothWave:
        case kRevSawWave:
        case kRandomSteps: {
            for (uint32_t i = 0; i < n; ++i) {
                phase -= std::floor(phase);
                const float p = static_cast<float>(phase);
                switch (mType) {
                    case kSquareWave: y[i] = p < 0.5f ? max : min; break;
                    case kTriangleWave: y[i] = min + 2.0f * range * std::fabs(p - 0.5f); break;
                    case kSawToothWave: y[i] = min + range * p; break;
                    case kRevSawWave: y[i] = max - range * p; break;
                    default: y[i] = mHeldValue; break;
                }
                phase += inc;
                // The next step is drawn as the cycle completes, here and not at the next
                // sample: a cycle that ends on a block's last sample must not lose its step to
                // the wrap after the block.
                if (mType == kRandomSteps && phase >= 1.0) mHeldValue = min + mRandom.Uniform() * range;
            }
            mPinkFilter->Lowpass(mSmoothingFrequency, buffer);
            break;
        }
        case kWhiteNoise:
        case kPinkNoise:
        case kBrownNoise: {
            for (uint32_t i = 0; i < n; ++i) y[i] = min + range * mRandom.Uniform();
            if (mType == kPinkNoise) mPinkFilter->Lowpass(5.0f, buffer);
            if (mType == kBrownNoise) {
                if (rate > 0.0f && rate != mBrownRate) {
                    mBrownFilter->SetLowpass(rate, 1.0f, 0.5f);
                    mBrownRate = rate;
                }
                mBrownFilter->ProcessInPlace(buffer);
            }
            break;
        }
        default:
            break;
    }
    mPhase = phase - std::floor(phase);
}

bool TOscillator::UnitTest() {
    std::unique_ptr<TBuffer> output(CreateTBuffer(100, 10, "output"));
    std::unique_ptr<TOscillator> oscillator(CreateTOscillator(kSineWave, -1, 1, ""));
    oscillator->SetFrequency(1.0f);
    oscillator->Generate(*output);
    output->Dump();
    return true;
}

TOscillator* CreateTOscillator(int32_t type, float minimum, float maximum, const DString& name) {
    try {
        if (UseSimdFamily()) return new TOscillatorSSE(type, minimum, maximum, ObjectName(name, "TOscillatorSSE"));
        return new TOscillator(type, minimum, maximum, ObjectName(name, "TOscillator"));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace TDSP
