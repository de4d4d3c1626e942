#include "engine/models/stomps/Dynacomp.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/framework/CompressorCurves.h"

namespace AudioEngine::VL2 {

namespace DynacompCompSectionTraitsDetails {

namespace {
constexpr std::array<float, kDetectorCount> kDynacompDetector = {
#include "engine/models/stomps/data/DynacompDetector.inc"
};

// The circuit: sensitivity potentiometer and series resistor, the charging resistor R2, the
// envelope capacitor, the thermal voltage, the current gain, the supply and threshold voltages.
constexpr float kDynaPot = 500000.0f, kDynaSeries = 27000.0f, kDynaR2 = 150000.0f;
constexpr float kDynaC = 1e-5f, kDynaVt = 0.026f, kDynaBeta = 300.0f;
constexpr float kDynaSupply = 9.0f, kDynaThreshold = 1.2f;
constexpr float kDynaRestA = 2.142f, kDynaRestB = 6.864f;

}  // namespace

const float* DetectorTable() { return kDynacompDetector.data(); }

bool DynacompSameGrid(const AudioMath::SplineCubicDouble& a,
                      const AudioMath::SplineCubicDouble& b) {
  if (!a.Uniform() || !b.Uniform()) return false;
  const AudioMath::SplineCubicDouble::Grid &ga = a.GetGrid(), &gb = b.GetGrid();
  const AudioMath::SplineCubicDouble::Range &ra = a.GetRange(), &rb = b.GetRange();
  if (ga.x0 != gb.x0 || ga.invStep != gb.invStep || ra.xFirst != rb.xFirst ||
      ra.xLast != rb.xLast || ra.lastSegment != rb.lastSegment)
    return false;
  const auto &pa = a.Curve().points, &pb = b.Curve().points;
  if (pa.size() != pb.size()) return false;
  for (std::size_t k = 0; k < pa.size(); ++k)
    if (pa[k].x != pb[k].x) return false;
  return true;
}

void Detector::Build(float sampleRate, float rest) {
  constexpr float a = -100.0f, b = 100.0f, c = 1e8f;
  const float twice = 2.0f * sampleRate;
  const float g = 1.0f / (twice - a);
  ad_ = g * (twice + a);
  bd_ = g * b;
  cd_ = g * c;
  k_ = -cd_;
  std::array<float, kDetectorCount> v;
  for (std::size_t k = 0; k < kDetectorCount; ++k)
    v[k] = static_cast<float>(-1.0 + 2.0 * static_cast<double>(k) / (kDetectorCount - 1));
  curve_.Build(v.data(), DetectorTable(), kDetectorCount, AudioMath::SplineKnots::kArbitrary, k_);
  lookup_.Build(curve_);
  state_ = {rest, 0.0f, 0.0f};
}

}  // namespace DynacompCompSectionTraitsDetails

using namespace DynacompCompSectionTraitsDetails;

void DynacompCompSection::BindPorts() {
  in_ = FindInput("In");
  out_ = FindOutput("Out");
}

void DynacompCompSection::DeclareParameters() {
  sensitivity_ = AddParameter(Parameter("Sensitivity", "", 0.0f, 1.0f, 0.0f), "Sensitivity");
}

float DynacompCompSection::Resistance() const {
  return (1.0f - sensitivity_->GetValue()) * kDynaPot + kDynaSeries;
}

void DynacompCompSection::SampleRateChanged() {
  a_.Build(SampleRate(), kDynaRestA);
  b_.Build(SampleRate(), kDynaRestB);
}

void DynacompCompSection::SelectProcess() {
  ChooseProcess();
  SampleRateChanged();
  clipGridShared_ = DynacompSameGrid(ClipperPosBounds(), ClipperNegBounds());
  const float r = Resistance();
  x_ = (kDynaSupply - kDynaThreshold) / (r + kDynaR2);
  y_ = (kDynaSupply * kDynaBeta * r + kDynaThreshold * kDynaR2) / (kDynaR2 + kDynaBeta * r);
}

namespace {

// The compressor curves' even grid, read inline in the per-sample loop. The segment's index
// comes from one multiply-add and its off-by-one corrections are branches the processor
// predicts, so the segment's record is loaded without waiting for a comparison. Segment and
// value are the library's bit for bit.
struct DynacompGrid {
  explicit DynacompGrid(const AudioMath::SplineCubicDouble& s)
      : spline(s),
        points(s.Curve().points.data()),
        segments(s.Segments().data()),
        xFirst(s.GetRange().xFirst),
        xLast(s.GetRange().xLast),
        x0(s.GetGrid().x0),
        scale(s.GetGrid().invStep),
        last(s.GetRange().lastSegment),
        uniform(s.Uniform()) {}

  // -1 where the library answers (outside the range, or off the grid).
  [[gnu::always_inline]] std::int32_t Segment(double x) const {
    if (!uniform || !(x > xFirst && x < xLast)) return -1;
    const double at = (x - x0) * scale;
    std::int32_t i = std::min(static_cast<std::int32_t>(at), last);
    if (__builtin_expect(
            x < points[i].x || (i < last && x >= points[static_cast<std::size_t>(i) + 1].x), 0))
      i = Correct(i, x);
    return i;
  }
  [[gnu::noinline]] std::int32_t Correct(std::int32_t i, double x) const {
    while (i > 0 && x < points[i].x) --i;
    while (i < last && x >= points[static_cast<std::size_t>(i) + 1].x) ++i;
    return i;
  }
  [[gnu::always_inline]] double Value(std::int32_t i, double x) const {
    if (i < 0) return spline.Evaluate(x);
    const AudioMath::SplineCubicDouble::Segment& g = segments[i];
    const auto& right = points[static_cast<std::size_t>(i) + 1];
    const double t = g.d * (right.x - x);
    return right.y + t * (g.c + t * (g.b + t * g.a));
  }
  [[gnu::always_inline]] double Value(double x) const { return Value(Segment(x), x); }

  const AudioMath::SplineCubicDouble& spline;
  const AudioMath::CurveDouble::Point* points;
  const AudioMath::SplineCubicDouble::Segment* segments;
  double xFirst, xLast, x0, scale;
  std::int32_t last;
  bool uniform;
};

}  // namespace

void DynacompCompSection::ProcessScalar() {
  const float* in = in_->GetData();
  float* out = out_->GetData();
  const std::uint32_t n = CurrentFrames();
  if (reference_) return RunReference(in, out, n);
  Run(in, out, n);
}

// One chain runs through every sample: envelope, bias, clipper, detectors, on-resistances and
// back to the envelope. The input's tanh stays in the same loop: it does not depend on the
// chain, so the processor works it out while the chain waits on its lookups (taken ahead in a
// loop of its own, it only adds its time to the chain's).
void DynacompCompSection::Run(const float* in, float* out, std::uint32_t n) {
  const DynacompGrid clipPos(ClipperPosBounds()), clipNeg(ClipperNegBounds()),
      rOn(ROnFunctionBounds());
  const float fs2 = 2.0f * SampleRate();
  const float r = Resistance();
  const float k1 = 1.0f / (kDynaR2 * kDynaC);
  const float k2 = 1.0f / (kDynaBeta * kDynaC * r);
  // See DynacompEnvelopeStep; the threshold's division is a multiply too.
  const float drive = 2.0f * kDynaThreshold * k2 + 2.0f * kDynaSupply * k1;
  const double below = static_cast<double>(fs2) - static_cast<double>(k1 + k2);
  const double above = static_cast<double>(fs2) + static_cast<double>(k1 + k2);
  const float invR = 1.0f / r;
  // The recursions' state in locals for the slice (see Detector::Step).
  Detector::State sA = a_.GetState(), sB = b_.GetState();
  float x = x_, y = y_;
  for (std::uint32_t j = 0; j < n; ++j) {
    const float c = x * std::tanh(0.1f * in[j] / (2.0f * kDynaVt));
    const std::int32_t segment = clipPos.Segment(c);
    const auto vP = static_cast<float>(clipPos.Value(segment, c));
    const auto vN =
        static_cast<float>(clipGridShared_ ? clipNeg.Value(segment, c) : clipNeg.Value(c));
    out[j] = vP;
    const float pB = b_.Step(sB, vN);
    const float pA = a_.Step(sA, vP);
    const double r1 = rOn.Value(pA), r2 = rOn.Value(pB);
    y = DynacompEnvelopeStep(y, r1, r2, kDynaC, drive, below, above);
    x = std::max(0.0f, (y - kDynaThreshold) * invR);
  }
  a_.SetState(sA);
  b_.SetState(sB);
  x_ = x;
  y_ = y;
}

void DynacompCompSection::RunReference(const float* in, float* out, std::uint32_t n) {
  const AudioMath::SplineCubicDouble& clipPos = ClipperPosBounds();
  const AudioMath::SplineCubicDouble& clipNeg = ClipperNegBounds();
  const AudioMath::SplineCubicDouble& rOn = ROnFunctionBounds();
  const float fs2 = 2.0f * SampleRate();
  const float r = Resistance();
  const float k1 = 1.0f / (kDynaR2 * kDynaC);
  const float k2 = 1.0f / (kDynaBeta * kDynaC * r);
  const float drive = 2.0f * kDynaThreshold * k2 + 2.0f * kDynaSupply * k1;
  const double below = static_cast<double>(fs2) - static_cast<double>(k1 + k2);
  const double above = static_cast<double>(fs2) + static_cast<double>(k1 + k2);
  const float invR = 1.0f / r;
  Detector::State sA = a_.GetState(), sB = b_.GetState();
  float x = x_, y = y_;
  for (std::uint32_t j = 0; j < n; ++j) {
    const float c = x * std::tanh(0.1f * in[j] / (2.0f * kDynaVt));
    const std::int32_t segment = DynacompGridSegment(clipPos, c);
    const auto vP = static_cast<float>(DynacompSegmentValue(clipPos, segment, c));
    const auto vN = static_cast<float>(clipGridShared_ ? DynacompSegmentValue(clipNeg, segment, c)
                                                       : DynacompGridValue(clipNeg, c));
    out[j] = vP;
    const float pB = b_.Step(sB, vN);
    const float pA = a_.Step(sA, vP);
    const double r1 = DynacompGridValue(rOn, pA), r2 = DynacompGridValue(rOn, pB);
    y = DynacompEnvelopeStep(y, r1, r2, kDynaC, drive, below, above);
    x = std::max(0.0f, (y - kDynaThreshold) * invR);
  }
  a_.SetState(sA);
  b_.SetState(sB);
  x_ = x;
  y_ = y;
}

float DynacompTraitsDetails::FilterOut::RestInput() {
  return static_cast<float>(ClipperPosBounds().Evaluate(0.0));
}

void DynacompTraitsDetails::FilterOut::UpdateCoefficients() {
  const float rate = SampleRate();
  if (!volume_ || rate <= 0.0f) return;
  FilterZeroPoleDetails::CoeffsS<float> s;
  s.N0 = 0.0f;
  s.N1 = volume_->GetValue();
  s.D0 = 2.0f * rate * std::tan(Constants::kPi * 50.0f / rate);
  s.D1 = 1.0f;
  Coefficients z;
  SetCoefficients(FilterZeroPoleDetails::CoeffsSToZBilinear::Map(z, s, rate));
}

}  // namespace AudioEngine::VL2
