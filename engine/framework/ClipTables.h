#pragma once
// The spline clip laws of the first-generation preamp models: a measured transfer curve (a
// generated table, or for EasyBass a formula sampled in code) played back as a cubic spline,
// with the model's input and output scales.
//
// Thread contract: a law is built when its clipper module is constructed (building allocates);
// copying it makes an independent law with the same curve (the oversampled variant holds its
// own). operator() is const, allocates nothing and takes no lock: the audio thread calls it for
// every frame.

#include <cstdint>
#include <span>

#include "engine/framework/Curve.h"

namespace AudioEngine::VL1 {

// What every spline clip law holds: its spline, and for the scaled laws the input scale that
// makes the slope at zero 1 and the output scale.
class ClipSplineBase {
 public:
  const AudioMath::SplineCubicDouble& Spline() const { return spline_; }
  float InputScale() const { return inputScale_; }
  float OutputScale() const { return outputScale_; }

 protected:
  explicit ClipSplineBase(AudioMath::SplineCubicDouble spline);
  // Input scale 1/S'(0), with S' the spline's slope at zero.
  ClipSplineBase(AudioMath::SplineCubicDouble spline, float outputScale);

  AudioMath::SplineCubicDouble spline_;
  float inputScale_ = 1.0f;
  float outputScale_ = 1.0f;
};

namespace PreampSuproLate50sDetails::ClipperDetails {
// A natural spline over 201 points on [-0.1, 0.1], input scale 1/S'(0), output scale 1/112.
// Beyond the table the spline continues along its end slopes, unclamped: the lower
// continuation turns back towards zero for large negative input, as the model's curve does.
class ClipSpline : public ClipSplineBase {
 public:
  ClipSpline();
  float operator()(float x) const;
};
}  // namespace PreampSuproLate50sDetails::ClipperDetails

namespace PreampMarshallJcm900Details::ClipperDetails {
// A clamped spline (end slopes 0) over 401 points on [-1, 1], applied without scaling: it holds
// -69.8652 below the table and +70.5627 above it.
class ClipSpline : public ClipSplineBase {
 public:
  ClipSpline();
  float operator()(float x) const { return static_cast<float>(spline_.Evaluate(x)); }
};
}  // namespace PreampMarshallJcm900Details::ClipperDetails

namespace PreampTHDBivalveDetails::ClipperDetails {
// A clamped spline (end slopes 0) over 101 points on [-0.05, 0.05], input scale 1/S'(0),
// output scale 1/197. The curve's knee at 0.032 is sharper than a cubic through steps of 0.001
// can follow, so the spline rings a few hundredths above its end value just past the knee; the
// law keeps the spline within its end values, which the model's output never passes.
class ClipSpline : public ClipSplineBase {
 public:
  ClipSpline();
  float operator()(float x) const;
};
}  // namespace PreampTHDBivalveDetails::ClipperDetails

namespace PreampEasyBassDetails::ClipperDetails {
// sign(x) sqrt(atan(x^2)) sampled at 201 points on [-32, 32] and played back as a clamped
// spline whose end slopes are the shape's own at 32; no scaling, so beyond +-32 the output
// keeps growing by that slope.
class ClipSpline : public ClipSplineBase {
 public:
  ClipSpline();
  float operator()(float x) const { return static_cast<float>(spline_.Evaluate(x)); }
};
}  // namespace PreampEasyBassDetails::ClipperDetails

// The generated clip tables (single-precision y values at evenly spaced x).
std::span<const float> SuproLate50sClipTable();    // 201 values on [-0.1, 0.1]
std::span<const float> MarshallJcm900ClipTable();  // 401 values on [-1, 1]
std::span<const float> ThdBivalveClipTable();      // 101 values on [-0.05, 0.05]

}  // namespace AudioEngine::VL1
