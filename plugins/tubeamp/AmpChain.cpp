/*
 * Runs one channel of samples in place through a guitar amp: input gain, preamp, four tone
 * filters, a clipping drive stage, cabinet and output, then a fade-in. Knobs only change gains
 * between or inside these stages. The sample rate must reach every stage and also sets the fade's
 * length, while a reset clears the stages and starts the fade again.
 */
#include "plugins/tubeamp/AmpChain.h"

#include <algorithm>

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
    fadeLength_ = std::max(1, static_cast<int>(kFadeSeconds * fs));
}

void AmpChain::reset() {
    noise_ = NoiseSource();
    preamp_.reset();
    bass_.reset();
    mids_.reset();
    treble_.reset();
    presence_.reset();
    cabinet_.reset();
    output_.reset();
    fadePosition_ = 0;
}

void AmpChain::processChunk(double* x, int n) {
    for (int i = 0; i < n; ++i) {
        double v = x[i] * inputGain_;
        if (!std::isfinite(v)) v = 0.0;
        // A non-finite sample was just turned into zero, so it too is replaced by faint noise.
        if (v == 0.0) v = noise_.next() * 1e-6;
        x[i] = v;
    }
    preamp_.process(x, n);
    bass_.process(x, n);
    mids_.process(x, n);
    treble_.process(x, n);
    presence_.process(x, n);
    for (int i = 0; i < n; ++i) x[i] = clip(x[i] * 0.316 * driveGain_, 0.5);
    cabinet_.process(x, n);
    output_.process(x, scratch_, n);
    // The position carries over between chunks. Squaring the ramp gives a gain of 0.25 halfway
    // through.
    for (int i = 0; i < n && fadePosition_ < fadeLength_; ++i, ++fadePosition_) {
        const double ramp = static_cast<double>(fadePosition_) / fadeLength_;
        x[i] *= ramp * ramp;
    }
}

void AmpChain::setKnob(int knob, double v) {
    switch (knob) {
        case kGain:
            // The offset keeps the lowest setting from muting: 0 gives 0.02, 0.5 gives 0.52 and 1
            // gives 2.02.
            inputGain_ = 2.0 * v * v + 0.02;
            break;
        case kBass:
            bass_.setGain(dbSweep(-6.0, 6.0, v));
            break;
        case kMids:
            mids_.setGain(dbSweep(-12.0, 3.0, v));
            break;
        case kTreble:
            treble_.setGain(dbSweep(-3.0, 6.0, v));
            break;
        case kPresence:
            presence_.setGain(dbSweep(-12.0, 3.0, v));
            break;
        case kDrive:
            driveGain_ = dbSweep(0.0, 12.0, v);
            break;
        default:
            break;
    }
}

}  // namespace Emberamp
