// The tube amp's small filters and waveshaper: everything of the chain that works sample by
// sample with a few doubles of state. All are owned by the audio thread once processing runs;
// coefficient changes come through AmpChain, which applies them between blocks.
#pragma once

#include "plugins/tubeamp/FirKernel.h"

#include <cmath>
#include <cstdint>

namespace Emberamp {

constexpr double kPi = 3.14159265358979323846;

// Soft clipper: linear inside +-knee, then a hyperbola that meets it with slope 1 and tends to
// +-1. knee must lie in (0, 1).
inline double clip(double u, double knee) {
    if (u > knee) return (u - knee * knee) / (u + 1.0 - 2.0 * knee);
    if (u < -knee) return (u + knee * knee) / (1.0 - 2.0 * knee - u);
    return u;
}

// RANROT-W: 17 pairs of 32-bit words, lag 10, rotations 19 and 27. Its exact sequence is part
// of the sound (it seeds the filters' anti-denormal floor), so it is kept bit for bit.
class NoiseSource {
public:
    NoiseSource();
    std::uint32_t draw();
    double uniform();  // [0, 1)
    double next() { return (uniform() - 0.5) * 2.0 * amplitude_; }

private:
    static std::uint32_t rotl(std::uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }
    std::uint32_t words_[17][2];
    int p1_ = 0;
    int p2_ = 10;
    double amplitude_ = 1.0;
};

// Bilinear designs prewarped at their own frequency: omega = 2 pi f, K = omega / tan(pi f / fs).
// A frequency at or above Nyquist would turn K negative and the section unstable, so a design
// never places it above kHighestFraction of the rate (a host may choose any rate). Each keeps its
// parameters so one can change without the others.
constexpr double kHighestFraction = 0.45;

struct FilterState {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

// The direct-form recursion y = b0 x + b1 x1 + b2 x2 + a1 y1 + a2 y2 over a block in place, with
// the state held in locals (the block could alias it otherwise).
inline void biquadBlock(double b0, double b1, double b2, double a1, double a2, FilterState& state,
                        double* x, int n) {
    FilterState s = state;
    for (int i = 0; i < n; ++i) {
        const double in = x[i];
        const double y = b0 * in + b1 * s.x1 + b2 * s.x2 + a1 * s.y1 + a2 * s.y2;
        s.x2 = s.x1;
        s.x1 = in;
        s.y2 = s.y1;
        s.y1 = y;
        x[i] = y;
    }
    state = s;
}

class ShelfFilter {
public:
    enum class Kind { Low, High };
    explicit ShelfFilter(Kind kind) : kind_(kind) { design(); }
    void setGain(double a) {
        gain_ = a;
        design();
    }
    void setFrequency(double f) {
        frequency_ = f;
        design();
    }
    void setQ(double q) {
        q_ = q;
        design();
    }
    void setSampleRate(double fs) {
        rate_ = fs;
        design();
    }
    double process(double x) {
        process(&x, 1);
        return x;
    }
    void process(double* x, int n) { biquadBlock(b0_, b1_, b2_, a1_, a2_, s_, x, n); }
    void reset() { s_ = {}; }
    double gain() const { return gain_; }
    // Magnitude of the digital response at frequency f, for checks.
    double magnitude(double f) const;

private:
    void design();
    Kind kind_;
    double gain_ = 1.0, frequency_ = 1000.0, q_ = 0.7071, rate_ = 44100.0;
    double b0_ = 1, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0;
    FilterState s_;
};

class PeakFilter {
public:
    PeakFilter() { design(); }
    void setGain(double a) {
        gain_ = a;
        design();
    }
    void setFrequency(double f) {
        frequency_ = f;
        design();
    }
    void setQ(double q) {
        q_ = q;
        design();
    }
    void setSampleRate(double fs) {
        rate_ = fs;
        design();
    }
    double process(double x) {
        process(&x, 1);
        return x;
    }
    void process(double* x, int n) { biquadBlock(b0_, -a1_, b2_, a1_, a2_, s_, x, n); }
    void reset() { s_ = {}; }
    double gain() const { return gain_; }
    double magnitude(double f) const;

private:
    void design();
    double gain_ = 1.0, frequency_ = 11025.0, q_ = 1.0, rate_ = 44100.0;
    double b0_ = 1, b2_ = 0, a1_ = 0, a2_ = 0;
    FilterState s_;
};

class LowPassSection {
public:
    // Starts at rest: a charged start would put a click of several times full scale at the front
    // of every new instance.
    LowPassSection(double f, double q) : frequency_(f), q_(q) { design(); }
    void setSampleRate(double fs) {
        rate_ = fs;
        design();
    }
    double process(double x) {
        process(&x, 1);
        return x;
    }
    void process(double* x, int n) { biquadBlock(b0_, b1_, b0_, a1_, a2_, s_, x, n); }
    void reset() { s_ = {}; }
    double magnitude(double f) const;

private:
    void design();
    double frequency_, q_, rate_ = 44100.0;
    double b0_ = 1, b1_ = 0, a1_ = 0, a2_ = 0;
    FilterState s_;
};

// Three low-pass sections: y = w_b * S2(S1(x)) + w_a * S3(S1(x)); S2 runs even while its weight
// is 0, so its state stays that of a running filter.
class OutputFilter {
public:
    OutputFilter();
    void setSampleRate(double fs) {
        s1_.setSampleRate(fs);
        s2_.setSampleRate(fs);
        s3_.setSampleRate(fs);
    }
    double process(double x) {
        const double a = s1_.process(x);
        const double b = s2_.process(a);
        const double c = s3_.process(a);
        return weightB_ * b + weightA_ * c;
    }
    // In place; scratch holds at least n doubles.
    void process(double* x, double* scratch, int n);
    void reset() {
        s1_.reset();
        s2_.reset();
        s3_.reset();
    }
    double magnitude(double f) const { return s1_.magnitude(f) * s3_.magnitude(f); }

private:
    LowPassSection s1_, s2_, s3_;
    double weightA_ = 1.0, weightB_ = 0.0;
};

// The cabinet: a linear-phase 256-tap set chosen by the rate band, applied a block at a time.
class CabinetFilter {
public:
    static constexpr int kTaps = 256;
    static constexpr int kChunk = 64;  // longest piece processed at once; longer blocks are cut
    CabinetFilter() : fir_(firKernel()) {}
    static int bandForRate(double fs);
    void setSampleRate(double fs) { band_ = bandForRate(fs); }
    int band() const { return band_; }
    double process(double x) {
        process(&x, 1);
        return x;
    }
    void process(double* x, int n);  // in place
    void reset();
    static const double* taps(int band);

private:
    // The last kTaps - 1 inputs, then the block being filtered (and the kernel's padding).
    double history_[kTaps - 1 + kChunk + kFirPadding] = {};
    double out_[kChunk + kFirPadding] = {};
    FirFunction fir_;
    int band_ = 0;
};

}  // namespace Emberamp
