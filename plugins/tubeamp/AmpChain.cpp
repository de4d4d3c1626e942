#include "plugins/tubeamp/AmpChain.h"

namespace Emberamp {

AmpChain::AmpChain() {
  bass_.setFrequency(275.0);
  bass_.setQ(1.0);
  mids_.setFrequency(900.0);
  mids_.setQ(1.5);
  treble_.setFrequency(2000.0);
  treble_.setQ(0.7071);
  presence_.setFrequency(3000.0);
  presence_.setQ(0.9);
  setSampleRate(44100.0);
}

void AmpChain::setSampleRate(double fs) {
  preamp_.setSampleRate(fs);
  bass_.setSampleRate(fs);
  mids_.setSampleRate(fs);
  treble_.setSampleRate(fs);
  presence_.setSampleRate(fs);
  cabinet_.setSampleRate(fs);
  output_.setSampleRate(fs);
}

void AmpChain::setKnob(int knob, double v) {
  switch (knob) {
    case kGain: inputGain_ = 2.0 * v * v + 0.02; break;
    case kBass: bass_.setGain(dbSweep(-6.0, 6.0, v)); break;
    case kMids: mids_.setGain(dbSweep(-12.0, 3.0, v)); break;
    case kTreble: treble_.setGain(dbSweep(-3.0, 6.0, v)); break;
    case kPresence: presence_.setGain(dbSweep(-12.0, 3.0, v)); break;
    case kDrive: driveGain_ = dbSweep(0.0, 12.0, v); break;
    default: break;
  }
}

}  // namespace Emberamp
