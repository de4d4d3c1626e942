#pragma once
// The dynacomp stomp: an OTA whose bias current comes from an envelope capacitor; its output
// node drives two detector stages whose transistors discharge that capacitor, so louder playing
// lowers the bias and the gain ("Compressor"); then a 50 Hz high-pass with the output volume
// ("FilterOut"). The clipper bounds and the on-resistance are the compressor curves of the
// framework; each detector is a one-state K-method solver over its element curve sheared by K
// (a table made by tools/curves/make_stomp_tables.py).
//
// The section's output rests at the clipper bound's value for zero current; the output filter
// starts with that as its previous input, so silence in gives no click. A rate change rebuilds the detectors (their
// states back to rest) and keeps the envelope; no reset clears anything.
//
// Threads: SetParameter and Process on the audio thread, between slices. Nothing allocates
// there: the detectors' splines are sized when the model is built.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/framework/Curve.h"
#include "engine/framework/KMethodKit.h"
#include "engine/framework/Module.h"
#include "engine/framework/SplineCubic.h"
#include "engine/models/stomps/FilterVariable.h"
#include "engine/models/stomps/FilterZeroPole.h"
#include "engine/models/stomps/SplineShearedLookup.h"

namespace AudioEngine::VL2 {

namespace DynacompCompSectionTraitsDetails {

inline constexpr std::size_t kDetectorCount = 2001;
// Cells of the detector's lookup: enough that a knot seldom shares the cell of the voltage.
inline constexpr std::size_t kDetectorCells = 16384;
// The element current on v = -1 + k / 1000.
const float* DetectorTable();

// The envelope's step y' = (drive + y (fs2 + pole)) / (fs2 - pole), the pole being
// -(k + (r1 + r2) / (C r1 r2)) with the detectors' on-resistances r1, r2 in parallel. The section
// runs it multiplied through by C r1 r2, so one division lies on the sample-to-sample path
// instead of four; `below` and `above` are fs2 -/+ k. The reference form is kept for the tests:
// the two differ by rounding only.
inline float DynacompEnvelopeStep(float y, double r1, double r2, float capacitance, float drive,
                                  double below, double above) {
  const double scale = static_cast<double>(capacitance) * r1 * r2, sum = r1 + r2;
  return static_cast<float>((drive * scale + y * (below * scale - sum)) / (above * scale + sum));
}
inline float DynacompEnvelopeStepReference(float y, double r1, double r2, float capacitance,
                                           float drive, float fs2, float k) {
  const auto rp = static_cast<float>(r1 * r2 / (r1 + r2));
  const float pole = -(k + 1.0f / (capacitance * rp));
  return (drive + y * (fs2 + pole)) / (fs2 - pole);
}

// The input stage, tanh(0.1 in / (2 Vt)) with Vt = 0.026 V, in straight-line arithmetic that every
// loop of the section shares, so they give the same samples, and that the fast loops work out for
// a run of samples ahead of their per-sample chain: the maths library's tanhf is a call, which in
// the chain's loop sends the values it keeps in registers to memory and back, and ahead of it
// costs more than the chain saves. In double, tanh(a) = e / (e + 2) with e = expm1(2a) =
// 2^k (p + 1) - 1, p = expm1(r) by its series on |r| <= ln2 / 2 (error about 1e-16), rounded
// once to float: the correctly rounded tanh but for rare ties, so within one unit in the last
// place of tanhf's. Beyond |a| = 9.5 tanh is 1 in float, so the argument is clamped there (which
// keeps 2^k in range); a NaN input stays NaN, as through tanhf.
//
// DynacompTanhOfTwice is tanh(a) of 2 a >= 0 in double, for one sample (D double, I its bits as
// an unsigned integer) or lane by lane of a vector of them with the same arithmetic.
template <class D, class I>
[[gnu::always_inline]] inline D DynacompTanhOfTwice(D twice) {
  constexpr double kLog2e = 1.4426950408889634, kLn2Hi = 0.6931471803691238,
                   kLn2Lo = 1.9082149292705877e-10, kShifter = 6755399441055744.0;  // 1.5 2^52
  const D shifted = twice * kLog2e + kShifter;
  const D k = shifted - kShifter;
  const D r = (twice - k * kLn2Hi) - k * kLn2Lo;
  D p = r * (1.0 / 6227020800.0) + 1.0 / 479001600.0;
  p = p * r + 1.0 / 39916800.0;
  p = p * r + 1.0 / 3628800.0;
  p = p * r + 1.0 / 362880.0;
  p = p * r + 1.0 / 40320.0;
  p = p * r + 1.0 / 5040.0;
  p = p * r + 1.0 / 720.0;
  p = p * r + 1.0 / 120.0;
  p = p * r + 1.0 / 24.0;
  p = p * r + 1.0 / 6.0;
  p = p * r + 0.5;
  p = (p * r) * r + r;
  I bits;
  std::memcpy(&bits, &shifted, sizeof bits);
  bits = (bits + 1023u) << 52;
  D scale;
  std::memcpy(&scale, &bits, sizeof scale);
  const D e = scale * p + (scale - 1.0);
  return e / (e + 2.0);
}
inline constexpr double kDynacompInputDrive = 0.1 / (2.0 * static_cast<double>(0.026f));
[[gnu::always_inline]] inline float DynacompInputStage(float in) {
  const double z = static_cast<double>(in) * kDynacompInputDrive;
  const double m = std::fabs(z);
  const double tanh = DynacompTanhOfTwice<double, std::uint64_t>(2.0 * (m > 9.5 ? 9.5 : m));
  return std::copysign(static_cast<float>(tanh), static_cast<float>(z));
}
// DynacompInputStage of n samples, one at a time, two at a time, or as many as the processor's
// widest vectors hold (eight or four; two otherwise): the same values bit for bit. The fused loop
// takes its input stage ahead of its chain this widest way, where it is a tenth of its time in
// pairs.
void DynacompInputStageRun(const float* in, float* out, std::uint32_t n);
void DynacompInputStageRunWide(const float* in, float* out, std::uint32_t n);
void DynacompInputStageRunWidest(const float* in, float* out, std::uint32_t n);

// SplineCubicDouble::Evaluate of a spline on an even grid, inline in the per-sample loop (the
// library's is out of line): the same segment and the same arithmetic, so the same value bit for
// bit. DynacompGridSegment gives -1 outside the range, or for a spline off the grid, where the
// library answers.
[[gnu::always_inline]] inline std::int32_t DynacompGridSegment(
    const AudioMath::SplineCubicDouble& spline, double x) {
  const AudioMath::SplineCubicDouble::Range& range = spline.GetRange();
  if (!spline.Uniform() || !(x > range.xFirst && x < range.xLast)) return -1;
  const AudioMath::SplineCubicDouble::Grid& grid = spline.GetGrid();
  std::int32_t i =
      std::min(static_cast<std::int32_t>((x - grid.x0) * grid.invStep), range.lastSegment);
  const auto& p = spline.Curve().points;
  if (x < p[static_cast<std::size_t>(i)].x)
    --i;
  else if (i < range.lastSegment && x >= p[static_cast<std::size_t>(i) + 1].x)
    ++i;
  return i;
}
[[gnu::always_inline]] inline double DynacompSegmentValue(
    const AudioMath::SplineCubicDouble& spline, std::int32_t i, double x) {
  if (i < 0) return spline.Evaluate(x);
  const AudioMath::SplineCubicDouble::Segment& s = spline.Segments()[static_cast<std::size_t>(i)];
  const auto& right = spline.Curve().points[static_cast<std::size_t>(i) + 1];
  const double t = s.d * (right.x - x);
  return right.y + t * (s.c + t * (s.b + t * s.a));
}
[[gnu::always_inline]] inline double DynacompGridValue(const AudioMath::SplineCubicDouble& spline,
                                                       double x) {
  return DynacompSegmentValue(spline, DynacompGridSegment(spline, x), x);
}
// Whether two splines share one grid point for point, so one segment search serves both.
bool DynacompSameGrid(const AudioMath::SplineCubicDouble& a, const AudioMath::SplineCubicDouble& b);

// dv/dt = -100 v + 100 u + 1e8 i, element voltage u - v, trapezoidal at the section's rate.
class Detector {
 public:
  // The lookup keeps cell records and feedback cubics for StepFused (1.5 MB, allocated here).
  Detector() : curve_(kDetectorCount), lookup_(kDetectorCount, kDetectorCells, true, true) {}
  // Rebuilds the discretisation and the sheared spline in place, the state at `rest`.
  void Build(float sampleRate, float rest);
  struct State {
    float v = 0, u1 = 0, i1 = 0;
  };
  // One sample of the node voltage u; returns the element voltage. The caller holds the state in
  // a local for a slice, so it stays in registers rather than being stored and reloaded through
  // a pointer the output might alias.
  float Step(State& st, float u) const {
    constexpr float kGuard = 1e-18f;
    const float h = (u + st.u1) * bd_ + ad_ * st.v + cd_ * st.i1;
    const float q = u - h;
    const float i = lookup_.Evaluate(curve_, q);
    st.u1 = u;
    st.i1 = i;
    st.v = ((i * cd_ + h) + kGuard) - kGuard;
    return k_ * i + q;
  }
  // Step for the section's fused loop, shorter from u to what follows it than Step: the element
  // voltage q = u - h is one multiply-add from u, u (1 - bd) less the state's terms, which are
  // ready long before u; and `cell`, the on-resistance curve's cell of the returned k i + q, comes
  // out of the lookup itself, from the segment's cubic of the cell of q + k f(q) (see
  // SplineShearedLookup::BuildFeedback), so the way to the next curve's record does not wait on
  // the returned value. It differs from Step by rounding; the cell is the right one or one off.
  // `segment` is the element curve's segment of q, or -1 (see
  // SplineShearedLookup::EvaluateFeedback): its knots lie on the on-resistance curve's grid before
  // the shear, so it is also the on-resistance curve's segment of the returned value, but at its
  // ends, known as soon as the lookup's record is.
  [[gnu::always_inline]] float StepFused(State& st, float u, float& cell,
                                         std::int32_t& segment) const {
    constexpr float kGuard = 1e-18f;
    const float rest = __builtin_fmaf(st.u1, bd_, __builtin_fmaf(ad_, st.v, cd_ * st.i1));
    const float q = __builtin_fmaf(u, keep_, -rest);
    const float h = __builtin_fmaf(u, bd_, rest);
    const float i = lookup_.EvaluateFeedback<true>(curve_, q, cellOffset_, cell, segment);
    st.u1 = u;
    st.i1 = i;
    st.v = (__builtin_fmaf(i, cd_, h) + kGuard) - kGuard;
    return __builtin_fmaf(k_, i, q);
  }
  // StepFused with the lookup's cells taken once a slice (see SplineShearedLookup::FeedbackCells):
  // the same values bit for bit.
  using Cells = SplineShearedLookup::FeedbackCells;
  Cells GetCells() const { return lookup_.GetFeedbackCells(); }
  [[gnu::always_inline]] float StepFused(const Cells& cells, State& st, float u, float& cell,
                                         std::int32_t& segment) const {
    constexpr float kGuard = 1e-18f;
    const float rest = __builtin_fmaf(st.u1, bd_, __builtin_fmaf(ad_, st.v, cd_ * st.i1));
    const float q = __builtin_fmaf(u, keep_, -rest);
    const float h = __builtin_fmaf(u, bd_, rest);
    const float i = lookup_.EvaluateFeedback<true>(cells, curve_, q, cellOffset_, cell, segment);
    st.u1 = u;
    st.i1 = i;
    st.v = (__builtin_fmaf(i, cd_, h) + kGuard) - kGuard;
    return __builtin_fmaf(k_, i, q);
  }
  State GetState() const { return state_; }
  void SetState(const State& state) { state_ = state; }
  float K() const { return k_; }
  float V() const { return state_.v; }

 private:
  AudioMath::SplineCubic curve_;
  SplineShearedLookup lookup_;                         // rebuilt with the curve
  float ad_ = 0, bd_ = 0, cd_ = 0, k_ = 0, keep_ = 1;  // keep_ = 1 - bd_
  float cellOffset_ = 0;  // of the on-resistance curve's grid (see StepFused)
  State state_;
};

// What the fused loop carries from one sample to the next: the last step's product and sum of
// on-resistances p and s, its denominator d = C above p + s, the envelope's numerator n over d,
// and alpha and beta with the bias current x = (alpha p - beta s) / d, so that the next sample's
// clipper input x g (g its input stage's value) is one division of (alpha g p - beta g s) by d:
// the threshold's subtraction and the divisions by R and d are one division on the
// sample-to-sample path, and the envelope's own division waits until that one has its divider.
// xBefore is the bias current one step earlier, from which the clipper's cell is guessed (see
// DynacompRunFused). Not valid after a rest, a rate change or a slice of another loop, when the
// loop starts from the bias current and the envelope.
struct DynacompFusedCarry {
  double n = 0, p = 0, s = 0, d = 0, alpha = 0, beta = 0, xBefore = 0;
  bool valid = false;
};

}  // namespace DynacompCompSectionTraitsDetails

class DynacompCompSection : public ModuleBasic {
 public:
  DynacompCompSection();
  DynacompCompSection(const DynacompCompSection& other)
      : ModuleBasic(other), fused_(other.fused_) {}

  void BindPorts() override;
  void SampleRateChanged() override;
  void DeclareParameters() override;
  void SelectProcess() override;
  void ProcessScalar() override;

  // The reference loop in place of the fast one (the two give the same samples bit for bit),
  // for tests.
  void UseReference(bool on) { reference_ = on; }
  // The fast loop's fused form, where the processor has fused multiply-adds (the default there):
  // the curves' cubics in powers of the distance to their right point, read by fused
  // multiply-adds, and the envelope's step with its product of on-resistances taken once. It
  // differs from the reference by rounding; off, the fast loop is the reference bit for bit.
  void SetFused(bool on);
  bool Fused() const { return fused_; }

  float BiasCurrent() const { return x_; }
  float Envelope() const { return y_; }
  const DynacompCompSectionTraitsDetails::Detector& DetectorA() const { return a_; }

 private:
  float Resistance() const;
  // The per-sample loop; the reference keeps the straight form the fast one is tested against.
  void Run(const float* in, float* out, std::uint32_t n);
  void RunReference(const float* in, float* out, std::uint32_t n);
  void RunFused(const float* in, float* out, std::uint32_t n);

  Input* in_ = nullptr;
  Output* out_ = nullptr;
  ParameterBase* sensitivity_ = nullptr;
  float x_ = 0.0f, y_ = 0.0f;
  DynacompCompSectionTraitsDetails::Detector a_, b_;
  bool clipGridShared_ = false;  // the two clipper curves' points share their x
  DynacompCompSectionTraitsDetails::DynacompFusedCarry carry_;
  bool reference_ = false;
  bool fused_ = false;  // set at construction where the processor has fused multiply-adds
};

namespace DynacompTraitsDetails {

// Volume s / (s + w), w the 50 Hz corner pre-warped; its previous input starts at the section's
// rest voltage. That is taken from the shared clipper bound at zero current (about 1.872 V), not
// a written constant, so the filter starts exactly where the section rests and silence gives no
// step whatever the curve's data.
class FilterOut : public FilterVariable<ZeroPole> {
 public:
  static float RestInput();
  FilterOut() = default;
  FilterOut(const FilterOut& other) : FilterVariable<ZeroPole>(other) {}
  void DeclareParameters() override {
    volume_ = AddParameter(Parameter("Volume", "", 0.0f, 1.0f, 0.5f), "Volume");
  }
  void SelectProcess() override {
    FilterVariable<ZeroPole>::SelectProcess();
    SetHistory(RestInput(), 0.0f);
  }
  void Rest() override { SetHistory(RestInput(), 0.0f); }
  void UpdateCoefficients() override;

 private:
  ParameterBase* volume_ = nullptr;
};

}  // namespace DynacompTraitsDetails

struct DynacompTraits {};

// Its knobs are the children's, as "Sensitivity_Compressor" and "Volume_FilterOut".
class Dynacomp : public ModuleStructured {
 public:
  Dynacomp() : ModuleStructured(ModuleInfo("Dynacomp", "", 0)) {}
  Dynacomp(const Dynacomp& other) : ModuleStructured(other) {}
  void BuildChildren() override {
    children_.AddCopy("Compressor", DynacompCompSection());
    children_.AddCopy("FilterOut", DynacompTraitsDetails::FilterOut());
  }
};

}  // namespace AudioEngine::VL2
