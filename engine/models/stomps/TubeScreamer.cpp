#include "engine/models/stomps/TubeScreamer.h"

#include <cmath>

namespace AudioEngine::VL2::TubeScreamerTraitsDetails {

void FilterPre::UpdateCoefficients() {
  const float rate = SampleRate();
  if (rate <= 0.0f) return;
  FilterZeroPoleDetails::CoeffsS<float> s;
  s.N0 = 0.0f;
  s.N1 = 1.0f;
  s.D0 = 2.0f * Constants::kPi * 15.91f;
  s.D1 = 1.0f;
  Coefficients z;
  SetCoefficients(FilterZeroPoleDetails::CoeffsSToZBilinear::Map(z, s, rate));
}

void FilterPost::UpdateCoefficients() {
  const float rate = SampleRate();
  if (!tone_ || rate <= 0.0f) return;
  const float t = tone_->GetValue();
  BiquadFilterDetails::CoeffsS<float> s;
  s.B0 = 10000.0f;
  s.B1 = 2.684f + 41.8f * t - 44.0f * t * t;
  s.A0 = 11000.0f;
  s.A1 = 2.7324f + 50.6f * t - 48.4f * t * t;
  s.A2 = 0.00010648f + 0.00968f * t * (1.0f - t);
  Coefficients z;
  SetCoefficients(BiquadFilterDetails::CoeffsSToZBilinear::Map(z, s, rate));
}

const DiodeCurve& Diodes() {
  static const DiodeCurve curve = [] {
    DiodeCurve built;
    const auto f = [](float v) { return 2.55e-9f * (std::exp(21.978022f * v) - 1.0f); };
    for (std::size_t k = 0; k < kDiodeKnots; ++k) {
      const float v = static_cast<float>(2 * k) * 0.005f - 1.0f;
      built.v[k] = v;
      built.i[k] = f(v) - f(-v);
    }
    return built;
  }();
  return curve;
}

void KAlgorithm::Build(float sampleRate, float drive) {
  system = {};
  system.a.m[0] = -4526.935f;
  system.a.m[2] = -4171881.5f;
  system.a.m[3] = -1.0f / ((500000.0f * drive + 51000.0f) * 5.1e-11f);
  system.b = {{4526.935f, 4171881.5f}};
  system.c = {{0.0f, static_cast<float>(-1.0 / 5.1e-11)}};
  system.d = {{0.0f, 1.0f}};
  // c I - A is lower triangular with a positive diagonal for every drive and rate: never
  // singular, and K < 0 keeps the sheared knots ascending.
  KMethodDetails::Discretise(system, sampleRate, discrete);
  const KMethodDetails::Matrix2& ad = discrete.ad;
  const KMethodDetails::Vector2& cd = discrete.cd;
  for (int row = 0; row < 2; ++row)
    g.v[row] = static_cast<float>(static_cast<double>(ad.At(row, 0)) * cd.v[0] +
                                  static_cast<double>(ad.At(row, 1)) * cd.v[1] + cd.v[row]);
  const DiodeCurve& diodes = Diodes();
  spline.Build(diodes.v.data(), diodes.i.data(), kDiodeKnots, AudioMath::SplineKnots::kArbitrary,
               discrete.k);
  lookup.Build(spline);
}

}  // namespace AudioEngine::VL2::TubeScreamerTraitsDetails
