#include "dsp/TOscillator.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <new>

#include <xmmintrin.h>

namespace TDSP {

TRandom::TRandom(uint64_t seed) : mState(0), mIncrement((seed << 1u) | 1u) {
    Next();
    mState += seed ^ 0x853c49e6748fea9bULL;
    Next();
}

namespace {
// sin(2π·t) for t in [-1/2, 1/2], within 2e-7: t is folded into [-1/4, 1/4] (where the sine
// mirrors about a quarter turn) and the angle's Taylor series taken to the 11th power, whose
// remainder at a quarter turn is below 6e-8.
inline float SineOfTurns(float t) {
    t = t > 0.25f ? 0.5f - t : t;
    t = t < -0.25f ? -0.5f - t : t;
    const float a = t * 6.28318530717958647f, a2 = a * a;
    const float series =
        1.0f +
        a2 * (-1.0f / 6.0f +
              a2 * (1.0f / 120.0f +
                    a2 * (-1.0f / 5040.0f + a2 * (1.0f / 362880.0f + a2 * (-1.0f / 39916800.0f)))));
    return a * series;
}

// middle + half · SineOfTurns(t) over a buffer in place, four at a time in SSE lanes with the
// same float operations (the folds as selects), so every value is the scalar one.
void SinesOfTurns(float* y, uint32_t n, float middle, float half) {
    const __m128 quarter = _mm_set1_ps(0.25f), minusQuarter = _mm_set1_ps(-0.25f);
    const __m128 halfTurn = _mm_set1_ps(0.5f), minusHalfTurn = _mm_set1_ps(-0.5f);
    const __m128 turn = _mm_set1_ps(6.28318530717958647f), one = _mm_set1_ps(1.0f);
    const __m128 c3 = _mm_set1_ps(-1.0f / 6.0f), c5 = _mm_set1_ps(1.0f / 120.0f);
    const __m128 c7 = _mm_set1_ps(-1.0f / 5040.0f), c9 = _mm_set1_ps(1.0f / 362880.0f);
    const __m128 c11 = _mm_set1_ps(-1.0f / 39916800.0f);
    const __m128 m = _mm_set1_ps(middle), h = _mm_set1_ps(half);
    auto select = [](__m128 mask, __m128 a, __m128 b) {
        return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
    };
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128 t = _mm_loadu_ps(y + i);
        t = select(_mm_cmpgt_ps(t, quarter), _mm_sub_ps(halfTurn, t), t);
        t = select(_mm_cmplt_ps(t, minusQuarter), _mm_sub_ps(minusHalfTurn, t), t);
        const __m128 a = _mm_mul_ps(t, turn), a2 = _mm_mul_ps(a, a);
        __m128 series = _mm_add_ps(c9, _mm_mul_ps(a2, c11));
        series = _mm_add_ps(c7, _mm_mul_ps(a2, series));
        series = _mm_add_ps(c5, _mm_mul_ps(a2, series));
        series = _mm_add_ps(c3, _mm_mul_ps(a2, series));
        series = _mm_add_ps(one, _mm_mul_ps(a2, series));
        _mm_storeu_ps(y + i, _mm_add_ps(m, _mm_mul_ps(h, _mm_mul_ps(a, series))));
    }
    for (; i < n; ++i) y[i] = middle + half * SineOfTurns(y[i]);
}

// Distinct seeds for oscillators made in the same microsecond.
uint64_t FreshSeed() {
    static std::atomic<uint64_t> counter{0};
    const uint64_t now =
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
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
            // The phases are laid out first, as the nearest turn in [-1/2, 1/2], and then turned
            // into sines in a loop free of calls and carried state.
            for (uint32_t i = 0; i < n; ++i) {
                y[i] = static_cast<float>(phase < 0.5 ? phase : phase - 1.0);
                phase += inc;
                if (phase >= 1.0 || phase < 0.0) phase -= std::floor(phase);
            }
            const float middle = min + range * 0.5f, half = range * 0.5f;
            SinesOfTurns(y, n, middle, half);
            break;
        }
        case kRandomSteps: {
            for (uint32_t i = 0; i < n; ++i) {
                phase -= std::floor(phase);
                y[i] = mHeldValue;
                phase += inc;
                // The next step is drawn as the cycle completes, here and not at the next
                // sample: a cycle that ends on a block's last sample must not lose its step to
                // the wrap after the block.
                if (phase >= 1.0) mHeldValue = min + mRandom.Uniform() * range;
            }
            mPinkFilter->Lowpass(mSmoothingFrequency, buffer);
            break;
        }
        case kSquareWave:
        case kTriangleWave:
        case kSawToothWave:
        case kRevSawWave: {
            // The phases first, then the shape over them in a loop of its own.
            for (uint32_t i = 0; i < n; ++i) {
                y[i] = static_cast<float>(phase);
                phase += inc;
                if (phase >= 1.0 || phase < 0.0) phase -= std::floor(phase);
            }
            switch (mType) {
                case kSquareWave:
                    for (uint32_t i = 0; i < n; ++i) y[i] = y[i] < 0.5f ? max : min;
                    break;
                case kTriangleWave:
                    for (uint32_t i = 0; i < n; ++i)
                        y[i] = min + 2.0f * range * std::fabs(y[i] - 0.5f);
                    break;
                case kSawToothWave:
                    for (uint32_t i = 0; i < n; ++i) y[i] = min + range * y[i];
                    break;
                default:
                    for (uint32_t i = 0; i < n; ++i) y[i] = max - range * y[i];
                    break;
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

std::unique_ptr<TOscillator> CreateTOscillator(int32_t type, float minimum, float maximum,
                                               const DString& name) {
    try {
        if (UseSimdFamily())
            return std::make_unique<TOscillatorSSE>(type, minimum, maximum,
                                                    ObjectName(name, "TOscillatorSSE"));
        return std::make_unique<TOscillator>(type, minimum, maximum,
                                             ObjectName(name, "TOscillator"));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace TDSP
