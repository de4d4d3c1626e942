// One pass of the tube amp per sample: input gain, anti-denormal noise, preamp, tone filters,
// drive clipper, cabinet and output stage. Owned by the audio thread while processing; knob
// and rate changes are applied by its owner between blocks.
#pragma once

#include "plugins/tubeamp/Filters.h"
#include "plugins/tubeamp/TubePreamp.h"

namespace Emberamp {

enum Knob { kGain, kBass, kMids, kTreble, kPresence, kDrive, kKnobCount };

// Linear gain of a knob's dB sweep from lo to hi.
inline double dbSweep(double lo, double hi, double v) { return std::pow(10.0, (lo + (hi - lo) * v) * 0.05); }

class AmpChain {
 public:
  AmpChain();
  void setSampleRate(double fs);
  // v in 0..1; re-tunes the knob's stage.
  void setKnob(int knob, double v);
  double process(double x) {
    x *= inputGain_;
    if (x == 0.0) x = noise_.next() * 1e-6;
    x = preamp_.process(x);
    x = bass_.process(x);
    x = mids_.process(x);
    x = treble_.process(x);
    x = presence_.process(x) * 0.316;
    x = clip(x * driveGain_, 0.5);
    x = cabinet_.process(x);
    return output_.process(x);
  }

  double inputGain() const { return inputGain_; }
  double driveGain() const { return driveGain_; }
  const ShelfFilter& bass() const { return bass_; }
  const PeakFilter& mids() const { return mids_; }
  const PeakFilter& treble() const { return treble_; }
  const ShelfFilter& presence() const { return presence_; }
  const TubePreamp& preamp() const { return preamp_; }
  const CabinetFilter& cabinet() const { return cabinet_; }

 private:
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
};

}  // namespace Emberamp
