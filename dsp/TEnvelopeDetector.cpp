/*
 * Runs each detection mode through one per-sample loop, Detect, which the public forms call with
 * their mode. The envelope carries over from block to block and is shared by the modes, so a
 * change of mode continues from the last level. The tracker also persists, but only the tracked
 * mode moves it.
 */
#include "dsp/TEnvelopeDetector.h"

#include <cmath>
#include <new>

namespace TDSP {

namespace {
// At 48000 Hz, 10 ms is 480 samples, so each step closes 1/480 of the gap; a zero rate gives 1.
float CoefficientOf(float rate, float ms) {
    const float samples = rate * ms * 0.001f;
    return samples > 1.0f ? 1.0f / samples : 1.0f;
}
}  // namespace

TEnvelopeDetector::TEnvelopeDetector(float attackMs, float releaseMs, float thresholdDb,
                                     const DString& name)
    : TDSPObject(name), mAttack(attackMs), mRelease(releaseMs) {
    SetThreshold(thresholdDb);
}

// Decibels of amplitude to a linear level: -20 dB gives 0.1.
void TEnvelopeDetector::SetThreshold(float db) { mThreshold = std::pow(10.0f, db * 0.05f); }

void TEnvelopeDetector::Detect(Mode mode, const TBuffer& in, TBuffer& out) {
    const float rate = in.SamplingRate();
    const float ca = CoefficientOf(rate, mAttack), cr = CoefficientOf(rate, mRelease);
    // A fixed time constant of 2.5 s (1 / 0.4) at usual rates.
    const float ct = rate > 0.0f ? std::fmin(0.4f / rate, 1.0f) : 1.0f;
    const float* x = in.Data();
    float* y = out.Data();
    float env = mState, tracker = mTracker;
    for (uint32_t i = 0, n = in.Size(); i < n; ++i) {
        // Read before y[i] is written, which lets both buffers be the same.
        const float level = mode == Mode::kPower ? x[i] * x[i] : std::fabs(x[i]);
        const float d = level - env;
        switch (mode) {
            case Mode::kPeak:
            case Mode::kPower:
                env += (level > env ? ca : cr) * d;
                break;
            case Mode::kFloored:
                // Release ignores the level: from 0, silence lifts the envelope towards the
                // threshold.
                env += level > env ? ca * d : cr * (mThreshold - env);
                break;
            case Mode::kTracked: {
                const float target = level > tracker ? level : mThreshold;
                tracker += ct * (target - tracker);
                // Uses the tracker already moved by this sample.
                env += level > env ? ca * d : cr * (tracker - env);
                break;
            }
        }
        y[i] = env;
    }
    mState = GuardDenormal(env);
    if (mode == Mode::kTracked) mTracker = GuardDenormal(tracker);
}

// A snapshot: mState stays put until Adopt.
TEnvelopeDetector::PeakStepper TEnvelopeDetector::MakePeakStepper(float rate) const {
    return {CoefficientOf(rate, mAttack), CoefficientOf(rate, mRelease), mState};
}

void TEnvelopeDetector::DetectPeak(const TBuffer& in, TBuffer& out) {
    Detect(Mode::kPeak, in, out);
}
void TEnvelopeDetector::DetectPeakTracked(const TBuffer& in, TBuffer& out) {
    Detect(Mode::kTracked, in, out);
}
void TEnvelopeDetector::DetectPeakFloored(const TBuffer& in, TBuffer& out) {
    Detect(Mode::kFloored, in, out);
}
void TEnvelopeDetector::DetectPower(const TBuffer& in, TBuffer& out) {
    Detect(Mode::kPower, in, out);
}

std::unique_ptr<TEnvelopeDetector> CreateTEnvelopeDetector(float attackMs, float releaseMs,
                                                           float thresholdDb, const DString& name) {
    return NewOrNull<TEnvelopeDetector>(attackMs, releaseMs, thresholdDb, name);
}

}  // namespace TDSP
