#pragma once
// Turns a signal into a level envelope with separate attack and release times (ms), in four
// modes: peak, power (mean square), peak falling towards a threshold level in release
// (floored), and peak releasing towards a slowly moving tracker (tracked). Coefficients are the
// reciprocal of the time in samples at the processed buffer's rate, taken afresh each block and
// capped at 1 (a time of 0 follows the signal at once). One thread at a time.

#include <cmath>
#include <memory>

#include "dsp/TBuffer.h"

namespace TDSP {

class TEnvelopeDetector : public TDSPObject {
public:
    TEnvelopeDetector(float attackMs, float releaseMs, float thresholdDb, const DString& name);
    TEnvelopeDetector(const TEnvelopeDetector&) = default;

    // The envelope to 0; the tracker keeps its value.
    void Reset() override { mState = 0.0f; }
    void SetAttack(float ms) { mAttack = ms; }
    void SetRelease(float ms) { mRelease = ms; }
    void SetThreshold(float db);

    // The one-buffer forms work in place; the two-buffer forms write one value per input sample.
    virtual void DetectPeak(TBuffer& buffer) { DetectPeak(buffer, buffer); }
    virtual void DetectPeak(const TBuffer& in, TBuffer& out);
    virtual void DetectPeakTracked(TBuffer& buffer) { DetectPeakTracked(buffer, buffer); }
    virtual void DetectPeakTracked(const TBuffer& in, TBuffer& out);
    virtual void DetectPeakFloored(TBuffer& buffer) { DetectPeakFloored(buffer, buffer); }
    virtual void DetectPeakFloored(const TBuffer& in, TBuffer& out);
    virtual void DetectPower(TBuffer& buffer) { DetectPower(buffer, buffer); }
    virtual void DetectPower(const TBuffer& in, TBuffer& out);

    // DetectPeak a sample at a time with the coefficients for a rate and the envelope copied out,
    // for a loop that runs other recursions beside it; Adopt takes the envelope back as
    // DetectPeak leaves it at the end of a block.
    struct PeakStepper {
        float attack;
        float release;
        float envelope;

        float operator()(float x) {
            const float level = std::fabs(x);
            const float d = level - envelope;
            envelope += (level > envelope ? attack : release) * d;
            return envelope;
        }
    };
    PeakStepper MakePeakStepper(float samplingRate) const;
    void Adopt(const PeakStepper& s) { mState = GuardDenormal(s.envelope); }

    float Envelope() const { return mState; }
    float Tracker() const { return mTracker; }
    float Threshold() const { return mThreshold; }
    static bool UnitTest() { return true; }

private:
    enum class Mode { kPeak, kPower, kFloored, kTracked };
    void Detect(Mode mode, const TBuffer& in, TBuffer& out);

    float mAttack;
    float mRelease;
    float mTracker = 0.0f;
    float mState = 0.0f;
    float mThreshold = 1.0f;
};

// An empty name stays empty.
std::unique_ptr<TEnvelopeDetector> CreateTEnvelopeDetector(float attackMs, float releaseMs,
                                                           float thresholdDb, const DString& name);

}  // namespace TDSP
