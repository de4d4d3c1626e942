#pragma once
// Musical time: sample counts against ticks (15360 per quarter note) at a tempo in milli-BPM,
// always counted in quarter notes whatever the time-signature denominator. Every conversion is
// done in double precision and truncated toward zero, so that positions computed by different
// owners (riffs, the song player, the REX player) agree to the tick.

#include <cstdint>

#include "core/DString.h"

namespace quillfen {

class DPPQConverter {
public:
    static constexpr int64_t kTicksPerQuarter = 15360;

    explicit DPPQConverter(int64_t tempo = 120000, float sampleRate = 44100.0f)
        : mTempo(tempo), mSampleRate(sampleRate) {}
    virtual ~DPPQConverter() = default;

    // A subclass may keep tempo and rate elsewhere (the transport keeps them in child nodes);
    // the conversions reach them only through these four.
    virtual void SetTempo(int64_t tempo) { mTempo = tempo; }
    virtual int64_t Tempo() const { return mTempo; }
    virtual void SetSampleRate(float rate) { mSampleRate = rate; }
    virtual float SampleRate() const { return mSampleRate; }

    int64_t ToPPQ(int64_t samples) const;
    int64_t FromPPQ(int64_t ticks) const;

private:
    int64_t mTempo;
    float mSampleRate;
};

// The length arithmetic of a riff, shared by the transport and by anyone who needs a length
// without a transport at hand.
namespace MusicalTime {
int64_t LengthInTicks(int64_t bars, int64_t numerator, int64_t denominator);
double LengthInSeconds(int64_t bars, int64_t numerator, int64_t denominator, int64_t tempo);
int64_t LengthInSamples(int64_t bars, int64_t numerator, int64_t denominator, int64_t tempo,
                        float sampleRate);
// Bars that fit in a sample count (whole beats, then whole bars).
int64_t BarsInSamples(int64_t samples, int64_t numerator, int64_t denominator, int64_t tempo,
                      float sampleRate);
// "mm:ss.s" with at least two digits of minutes.
DString FormatTime(double seconds);
// Saturating double to 64-bit conversion: truncates toward zero, maps NaN to 0.
int64_t TruncateToInt64(double v);
}  // namespace MusicalTime

}  // namespace quillfen
