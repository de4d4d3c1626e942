// The oversampled three-stage tube preamp: up to twice the host rate, high-pass, tube stage A,
// network N1, stage B, N2, stage C, tone network N3, and back to the host rate. One output
// sample per input sample; no allocation after construction.
//
// Blocks run stage by stage: the interpolation of the whole block (one FIR per phase), the
// cascade sample by sample, then the decimation (one FIR per phase stream). Only the cascade is a
// recursion; the filters around it run as vector code.
#pragma once

#include "plugins/tubeamp/Filters.h"
#include "plugins/tubeamp/FirKernel.h"

#include <array>

namespace Emberamp {

// A tube stage: a clipper (knee 0.9) with gain G in a feedback loop whose low-pass state s
// follows the output; integrated with one Runge-Kutta step per internal sample.
class TubeStage {
public:
    TubeStage(double gain, double feedbackDb, double corner);
    void setSampleRate(double fs);
    [[gnu::always_inline]] double process(double x) {
        // Without feedback the transfer does not depend on the state, and nothing else reads it.
        if (k_ == 0.0) return clipKnee(x * gain_);
        // The recursion through s is what the whole preamp waits on, so it is kept short: the input's
        // share of the clipper's argument is computed once, and h / 2 is a constant (scaling by a
        // power of two rounds as the product it replaces).
        const double s = s_, h = h_, halfH = halfH_, xG = x * gain_;
        const double k1 = (transfer(xG, s) - s) * halfH;
        const double k2 = (transfer(xG, s + k1) - (s + k1)) * halfH;
        const double k3 = (transfer(xG, s + k2) - (s + k2)) * h;
        const double k4 = transfer(xG, s + k3) - (s + k3);
        s_ = s + (k4 * halfH + 2.0 * k2 + k3 + k1) * kThird;
        return transfer(xG, s_);
    }
    void reset() { s_ = 0.0; }

private:
    // clip((x - k s) G) with x G given.
    double transfer(double xG, double s) const { return clipKnee(xG - kG_ * s); }
    static double clipKnee(double u) { return clip(u, 0.9); }
    static constexpr double kThird = 1.0 / 3.0;  // a multiply: a division here would lengthen the
                                                 // recursion the whole preamp waits on
    double gain_, feedbackDb_, corner_;
    double k_ = 0.0, h_ = 0.0;
    double kG_ = 0.0, halfH_ = 0.0;  // k G and h / 2
    double s_ = 0.0;
};

// A third-order passive network, given as its analog transfer function and discretised by the
// bilinear transform prewarped at 1 kHz.
class Network {
public:
    // numerator and denominator in ascending powers of s; both of degree <= 3.
    Network(std::array<double, 4> numerator, std::array<double, 4> denominator)
        : num_(numerator), den_(denominator) {}
    void setSampleRate(double fs);
    [[gnu::always_inline]] double process(double x) {
        const double y = b_[0] * x + b_[1] * x_[0] + b_[2] * x_[1] + b_[3] * x_[2] + a_[0] * y_[0] +
                         a_[1] * y_[1] + a_[2] * y_[2];
        x_[2] = x_[1];
        x_[1] = x_[0];
        x_[0] = x;
        y_[2] = y_[1];
        y_[1] = y_[0];
        y_[0] = y;
        return y;
    }
    void reset() {
        x_ = {};
        y_ = {};
    }
    double magnitude(double f) const;

private:
    std::array<double, 4> num_, den_;
    std::array<double, 4> b_{};  // b0..b3
    std::array<double, 3> a_{};  // a1..a3, added
    std::array<double, 3> x_{}, y_{};
    double rate_ = 88200.0;
};

struct RateBand {
    int factor;       // oversampling factor L
    double baseRate;  // the band's nominal host rate
    int index;        // row of the band's tables
};

class TubePreamp {
public:
    static constexpr int kRing = 32;   // taps of each oversampling table
    static constexpr int kChunk = 64;  // longest piece processed at once; longer blocks are cut
    TubePreamp();
    static RateBand bandForRate(double fs);
    void setSampleRate(double fs);
    const RateBand& band() const { return band_; }
    double internalRate() const { return band_.baseRate * band_.factor; }
    double process(double x) {
        process(&x, 1);
        return x;
    }
    void process(double* x, int n);  // in place
    void reset();

    // Exposed for checks of the networks and stages.
    const Network& network(int i) const { return i == 0 ? n1_ : i == 1 ? n2_ : n3_; }
    static const double* interpolationTaps(int band);
    static const double* decimationTaps(int band);
    static TubeStage makeStage(char which);
    static Network makeNetwork(int which);

private:
    static constexpr int kKept = kRing - 1;
    double cascade(double v) {
        const double hp = hpG_ * (v - hpX1_) + hpK_ * hpY1_;
        hpX1_ = v;
        hpY1_ = hp;
        return n3_.process(c_.process(n2_.process(b_.process(n1_.process(a_.process(hp))))));
    }
    void processChunk(double* x, int n);

    RateBand band_{};
    FirFunction fir_;
    // The tables split by phase: interpolation phase p takes interp[p + L k] against the input k
    // samples ago; decimation stream p (the cascade outputs of phase p) takes decim[L m + L - 1 - p]
    // against its value m host samples ago. Each has kRing / L taps.
    double interpPhase_[2][kRing] = {};
    double decimPhase_[2][kRing] = {};
    // Past inputs and past cascade outputs per phase, then the block (and the kernel's padding).
    double input_[kKept + kChunk + kFirPadding] = {};
    double stream_[2][kKept + kChunk + kFirPadding] = {};
    double interpolated_[2][kChunk + kFirPadding] = {};
    double decimated_[2][kChunk + kFirPadding] = {};
    // Input high-pass at 500 Hz
    double hpG_ = 0, hpK_ = 0, hpX1_ = 0, hpY1_ = 0;
    TubeStage a_, b_, c_;
    Network n1_, n2_, n3_;
};

}  // namespace Emberamp
