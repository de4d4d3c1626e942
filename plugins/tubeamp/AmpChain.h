// The tube amp: input gain, anti-denormal noise, preamp, tone filters, drive clipper, cabinet and
// output stage, run a block at a time stage by stage (each stage sees its samples in order, so the
// result is that of a per-sample pass whatever the block size). Owned by the audio thread while
// processing; knob and rate changes and reset are applied by its owner between blocks.
//
// Non-finite input never reaches a state: it counts as silence. A new chain, and a chain after
// reset, starts from rest and fades its output in over kFadeSeconds.
#pragma once

#include "plugins/tubeamp/Filters.h"
#include "plugins/tubeamp/TubePreamp.h"

namespace Emberamp {

enum Knob { kGain, kBass, kMids, kTreble, kPresence, kDrive, kKnobCount };

// Linear gain of a knob's dB sweep from lo to hi.
inline double dbSweep(double lo, double hi, double v) {
    return std::pow(10.0, (lo + (hi - lo) * v) * 0.05);
}

class AmpChain {
public:
    static constexpr int kChunk = 64;  // longest piece processed at once; longer blocks are cut
    static constexpr double kFadeSeconds = 0.02;
    AmpChain();
    void setSampleRate(double fs);
    // v in 0..1; re-tunes the knob's stage.
    void setKnob(int knob, double v);
    // In place.
    void process(double* x, int n) {
        for (int done = 0; done < n; done += kChunk)
            processChunk(x + done, n - done < kChunk ? n - done : kChunk);
    }
    double process(double x) {
        processChunk(&x, 1);
        return x;
    }
    // Back to the state of a new chain (knobs and rate kept): every filter at rest, the noise
    // source at its seed, the fade-in ahead.
    void reset();

    double inputGain() const { return inputGain_; }
    double driveGain() const { return driveGain_; }
    const ShelfFilter& bass() const { return bass_; }
    const PeakFilter& mids() const { return mids_; }
    const PeakFilter& treble() const { return treble_; }
    const ShelfFilter& presence() const { return presence_; }
    const TubePreamp& preamp() const { return preamp_; }
    const CabinetFilter& cabinet() const { return cabinet_; }

private:
    void processChunk(double* x, int n);
    NoiseSource noise_;
    TubePreamp preamp_;
    ShelfFilter bass_{ShelfFilter::Kind::Low};
    PeakFilter mids_;
    PeakFilter treble_;
    ShelfFilter presence_{ShelfFilter::Kind::High};
    double driveGain_ = 1.0;
    CabinetFilter cabinet_;
    OutputFilter output_;
    double inputGain_ = 1.0;
    int fadeLength_ = 1;
    int fadePosition_ = 0;  // samples since the start; the fade is over at fadeLength_
    double scratch_[kChunk] = {};
};

}  // namespace Emberamp
