// The oversampled three-stage tube preamp: up to twice the host rate, high-pass, tube stage A,
// network N1, stage B, N2, stage C, tone network N3, and back to the host rate. One output
// sample per input sample; no allocation, fixed 32-entry rings.
#pragma once

#include <array>

namespace Emberamp {

// A tube stage: a clipper (knee 0.9) with gain G in a feedback loop whose low-pass state s
// follows the output; integrated with one Runge-Kutta step per internal sample.
class TubeStage {
 public:
  TubeStage(double gain, double feedbackDb, double corner);
  void setSampleRate(double fs);
  double process(double x);
  double state() const { return s_; }

 private:
  double transfer(double x, double s) const { return clipKnee((x - k_ * s) * gain_); }
  static double clipKnee(double u);
  double gain_, feedbackDb_, corner_;
  double k_ = 0.0, h_ = 0.0;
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
  double process(double x) {
    const double y = b_[0] * x + b_[1] * x_[0] + b_[2] * x_[1] + b_[3] * x_[2] + a_[0] * y_[0] +
                     a_[1] * y_[1] + a_[2] * y_[2];
    x_[2] = x_[1]; x_[1] = x_[0]; x_[0] = x;
    y_[2] = y_[1]; y_[1] = y_[0]; y_[0] = y;
    return y;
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
  static constexpr int kRing = 32;
  TubePreamp();
  static RateBand bandForRate(double fs);
  void setSampleRate(double fs);
  const RateBand& band() const { return band_; }
  double internalRate() const { return band_.baseRate * band_.factor; }
  double process(double x);

  // Exposed for checks of the networks and stages.
  const Network& network(int i) const { return i == 0 ? n1_ : i == 1 ? n2_ : n3_; }
  static const double* interpolationTaps(int band);
  static const double* decimationTaps(int band);
  static TubeStage makeStage(char which);
  static Network makeNetwork(int which);

 private:
  double cascade(double v);
  RateBand band_{};
  const double* interp_ = nullptr;
  const double* decim_ = nullptr;
  double input_[kRing] = {};
  double output_[kRing] = {};
  int inPos_ = 0, outPos_ = 0;
  // Input high-pass at 500 Hz
  double hpG_ = 0, hpK_ = 0, hpX1_ = 0, hpY1_ = 0;
  TubeStage a_, b_, c_;
  Network n1_, n2_, n3_;
};

}  // namespace Emberamp
