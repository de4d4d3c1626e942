// The input stage's four-lane form keeps its wider vectors inside one function (the tanh it
// takes from the header is inlined into it), never in a call between functions built for
// different processors, so the warning about such calls' convention does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "engine/models/stomps/Dynacomp.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "engine/framework/CompressorCurves.h"
#include "platform/cpu/Cpu.h"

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
  keep_ = 1.0f - bd_;
  lookup_.Build(curve_);
  // The on-resistance curve's cell of k i + q, for StepFused.
  const AudioMath::SplineCubicDouble::Grid& grid = ROnFunctionBounds().GetGrid();
  const auto cellScale = static_cast<float>(grid.invStep);
  cellOffset_ = static_cast<float>(-grid.x0 * grid.invStep);
  lookup_.BuildFeedback(cellScale, cellScale * k_);
  state_ = {rest, 0.0f, 0.0f};
}

void DynacompInputStageRun(const float* in, float* out, std::uint32_t n) {
  for (std::uint32_t j = 0; j < n; ++j) out[j] = DynacompInputStage(in[j]);
}

void DynacompInputStageRunWide(const float* in, float* out, std::uint32_t n) {
  typedef double D2 __attribute__((vector_size(16)));
  typedef std::uint64_t I2 __attribute__((vector_size(16)));
  std::uint32_t j = 0;
  for (; j + 2 <= n; j += 2) {
    const D2 z =
        D2{static_cast<double>(in[j]), static_cast<double>(in[j + 1])} * kDynacompInputDrive;
    const D2 m = (D2)((I2)z & 0x7fffffffffffffffu);
    const D2 clamp = {9.5, 9.5};
    const D2 tanh = DynacompTanhOfTwice<D2, I2>(2.0 * (m > 9.5 ? clamp : m));
    out[j] = std::copysign(static_cast<float>(tanh[0]), static_cast<float>(z[0]));
    out[j + 1] = std::copysign(static_cast<float>(tanh[1]), static_cast<float>(z[1]));
  }
  DynacompInputStageRun(in + j, out + j, n - j);
}

#if defined(__x86_64__)
namespace {
// Four samples at a time in the processor's wider vectors, without its fused multiply-adds (the
// file is built without contraction too), so each lane's arithmetic is the one-sample form's.
__attribute__((target("avx2"))) void DynacompInputStageRunFour(const float* in, float* out,
                                                               std::uint32_t n) {
  typedef double D4 __attribute__((vector_size(32)));
  typedef std::uint64_t I4 __attribute__((vector_size(32)));
  std::uint32_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const D4 z = D4{static_cast<double>(in[j]), static_cast<double>(in[j + 1]),
                    static_cast<double>(in[j + 2]), static_cast<double>(in[j + 3])} *
                 kDynacompInputDrive;
    const D4 m = (D4)((I4)z & 0x7fffffffffffffffu);
    const D4 clamp = {9.5, 9.5, 9.5, 9.5};
    const D4 tanh = DynacompTanhOfTwice<D4, I4>(2.0 * (m > 9.5 ? clamp : m));
    for (int k = 0; k < 4; ++k)
      out[j + k] = std::copysign(static_cast<float>(tanh[k]), static_cast<float>(z[k]));
  }
  DynacompInputStageRunWide(in + j, out + j, n - j);
}
// Eight at a time, as four are, where the processor has the widest vectors.
__attribute__((target("avx512f"))) void DynacompInputStageRunEight(const float* in, float* out,
                                                                   std::uint32_t n) {
  typedef double D8 __attribute__((vector_size(64)));
  typedef std::uint64_t I8 __attribute__((vector_size(64)));
  std::uint32_t j = 0;
  for (; j + 8 <= n; j += 8) {
    D8 z;
    for (int k = 0; k < 8; ++k) z[k] = static_cast<double>(in[j + k]);
    z *= kDynacompInputDrive;
    const D8 m = (D8)((I8)z & 0x7fffffffffffffffu);
    const D8 clamp = {9.5, 9.5, 9.5, 9.5, 9.5, 9.5, 9.5, 9.5};
    const D8 tanh = DynacompTanhOfTwice<D8, I8>(2.0 * (m > 9.5 ? clamp : m));
    for (int k = 0; k < 8; ++k)
      out[j + k] = std::copysign(static_cast<float>(tanh[k]), static_cast<float>(z[k]));
  }
  DynacompInputStageRunFour(in + j, out + j, n - j);
}
}  // namespace
#endif

namespace {
using DynacompStageRun = void (*)(const float*, float*, std::uint32_t);
DynacompStageRun DynacompWidestRun() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return DynacompInputStageRunEight;
  if (quillfen::platform::HasCpuFeature(quillfen::platform::CpuFeature::Avx2))
    return DynacompInputStageRunFour;
#endif
  return DynacompInputStageRunWide;
}
// Chosen while the library loads: never a first question to the processor on the audio thread.
const DynacompStageRun kDynacompWidest = DynacompWidestRun();
}  // namespace

void DynacompInputStageRunWidest(const float* in, float* out, std::uint32_t n) {
  kDynacompWidest(in, out, n);
}

}  // namespace DynacompCompSectionTraitsDetails

using namespace DynacompCompSectionTraitsDetails;

DynacompCompSection::DynacompCompSection()
    : ModuleBasic(ModuleInfo("DynacompCompSection", "", 18)),
      fused_(quillfen::platform::HasCpuFeature(quillfen::platform::CpuFeature::Fma)) {}

void DynacompCompSection::SetFused(bool on) {
  fused_ = on && quillfen::platform::HasCpuFeature(quillfen::platform::CpuFeature::Fma);
}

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
  carry_.valid = false;
  a_.Build(SampleRate(), kDynaRestA);
  b_.Build(SampleRate(), kDynaRestB);
}

void DynacompCompSection::SelectProcess() {
  ChooseProcess();
  SampleRateChanged();  // the fused loop's carry too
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

// A segment's cubic y + c t + b t^2 + a t^3, t = d (xRight - x), in powers of D = xRight - x:
// y + c1 D + D^2 (c2 + c3 D) is two multiply-adds after D where Horner's form takes a multiply
// and three multiply-add pairs. Its coefficients come from double, so the two differ by
// rounding only.
struct DynacompCubic {
  double xRight, y, c1, c2, c3;
};
struct DynacompClipCubics {
  DynacompCubic pos, neg;
};

DynacompCubic DynacompExpand(const AudioMath::SplineCubicDouble& spline, std::size_t i) {
  const AudioMath::SplineCubicDouble::Segment& g = spline.Segments()[i];
  const auto& right = spline.Curve().points[i + 1];
  return {right.x, right.y, g.c * g.d, g.b * g.d * g.d, g.a * g.d * g.d * g.d};
}

struct DynacompFusedCurves {
  std::vector<DynacompClipCubics> clip;  // empty unless the clipper curves share their grid
  std::vector<DynacompCubic> rOn;
};

const DynacompFusedCurves& DynacompFused() {
  static const DynacompFusedCurves curves = [] {
    DynacompFusedCurves built;
    const AudioMath::SplineCubicDouble &pos = ClipperPosBounds(), &neg = ClipperNegBounds(),
                                       &rOn = ROnFunctionBounds();
    if (DynacompSameGrid(pos, neg))
      for (std::size_t i = 0; i < pos.Segments().size(); ++i)
        built.clip.push_back({DynacompExpand(pos, i), DynacompExpand(neg, i)});
    for (std::size_t i = 0; i < rOn.Segments().size(); ++i)
      built.rOn.push_back(DynacompExpand(rOn, i));
    return built;
  }();
  return curves;
}

// Built while the library loads, as the curves themselves are: never first on the audio thread.
[[maybe_unused]] const DynacompFusedCurves& kDynacompFusedAtLoad = DynacompFused();

// A curve's grid read the fused way: the value from the expanded cubic, the cell given as a
// number whose truncation is the cell or one off it (which the corrections mend as they mend any
// other), so the way to the segment's record does not wait on a conversion of x. The cell is
// checked against the table's size beside the range, by a branch, so no clamp lies on the path.
struct DynacompFusedGrid {
  explicit DynacompFusedGrid(const AudioMath::SplineCubicDouble& s)
      : grid(s),
        scale(s.GetGrid().invStep),
        offset(-s.GetGrid().x0 * s.GetGrid().invStep),
        cells(static_cast<double>(s.GetRange().lastSegment) + 1.0),
        inner(s.Uniform() && s.GetRange().lastSegment > 1 ? s.GetRange().lastSegment - 1 : 0),
        innerEnd(static_cast<double>(inner) + 1.0) {}

  // Whether x lies in segment i, an inner one (1 .. last - 1, none off the grid): then x is
  // inside the range and i is the segment the lookups below give, so one test of the guess and
  // two of x stand for the range's, the clamp's and the corrections'.
  [[gnu::always_inline]] bool InnerSegment(double x, std::int32_t i) const {
    return static_cast<std::uint32_t>(i - 1) < static_cast<std::uint32_t>(inner) &&
           grid.points[i].x <= x && x < grid.points[static_cast<std::size_t>(i) + 1].x;
  }

  // -1 where the library answers (outside the range, or off the grid), or where the cell lies
  // off the table (never for a cell of x, but it is a branch where a clamp would lie on the path).
  [[gnu::always_inline]] std::int32_t Segment(double x, double cell) const {
    if (!grid.uniform || !(x > grid.xFirst && x < grid.xLast) || !(cell > -1.0 && cell < cells))
      return -1;
    auto i = static_cast<std::int32_t>(cell);
    if (__builtin_expect(x < grid.points[i].x ||
                             (i < grid.last && x >= grid.points[static_cast<std::size_t>(i) + 1].x),
                         0))
      i = grid.Correct(i, x);
    return i;
  }
  // The segment of x from a guess of its cell that may be any number: clamped to the table, then
  // corrected to x's segment as a cell one off is (-1 where the library answers). The guess is
  // made before x is known, so neither the clamp nor the conversion lies on the path to x's
  // record, and where it is right the branch is predicted.
  [[gnu::always_inline]] std::int32_t SegmentNear(double x, double guess) const {
#if defined(__x86_64__)
    // The processor's truncation gives the integer indefinite (INT_MIN) for a guess beyond int or
    // NaN, which InnerSegment turns down with any other guess off the inner segments, so no test
    // of the guess itself comes first.
    if (const std::int32_t guessed = _mm_cvttsd_si32(_mm_set_sd(guess));
        __builtin_expect(InnerSegment(x, guessed), 1))
      return guessed;
#else
    if (guess >= 1.0 && guess < innerEnd) {
      const auto guessed = static_cast<std::int32_t>(guess);
      if (__builtin_expect(InnerSegment(x, guessed), 1)) return guessed;
    }
#endif
    if (!grid.uniform || !(x > grid.xFirst && x < grid.xLast)) return -1;
    const double at = guess > 0.0 ? (guess < cells - 1.0 ? guess : cells - 1.0) : 0.0;
    auto i = static_cast<std::int32_t>(at);
    if (__builtin_expect(x < grid.points[i].x ||
                             (i < grid.last && x >= grid.points[static_cast<std::size_t>(i) + 1].x),
                         0))
      i = grid.Correct(i, x);
    return i;
  }
  // The segment of x from a guess of its segment that is a segment's number (any other a
  // curve's): corrected as a cell one off is (-1 where the library answers).
  [[gnu::always_inline]] std::int32_t SegmentFrom(double x, std::int32_t guess) const {
    if (__builtin_expect(InnerSegment(x, guess), 1)) return guess;
    if (!grid.uniform || !(x > grid.xFirst && x < grid.xLast)) return -1;
    std::int32_t i = guess < grid.last ? guess : grid.last;
    if (__builtin_expect(x < grid.points[i].x ||
                             (i < grid.last && x >= grid.points[static_cast<std::size_t>(i) + 1].x),
                         0))
      i = grid.Correct(i, x);
    return i;
  }
  [[gnu::always_inline]] static double Value(const DynacompCubic& p, double x) {
    const double d = p.xRight - x;
    return __builtin_fma(d * d, __builtin_fma(d, p.c3, p.c2), __builtin_fma(d, p.c1, p.y));
  }

  DynacompGrid grid;
  double scale, offset, cells;
  std::int32_t inner;  // the inner segments' count, 0 off the grid
  double innerEnd;     // a guess below this truncates to an inner segment
};

// What the fused loop takes for a slice.
struct DynacompFusedSlice {
  const Detector &a, &b;
  Detector::State sA, sB;
  DynacompFusedCarry carry;
  double invR, drive, capacitance, below, above;
};

constexpr std::uint32_t kDynacompRun = 64;  // samples whose input stage is taken ahead
constexpr double kDynacompThreshold = kDynaThreshold;

// The fast loop of DynacompCompSection::Run in fused form, its envelope's step rearranged so
// that one division lies on the sample-to-sample path where the reference has the step's
// division, a subtraction and a multiplication for the bias current and one for the clipper's
// input (see DynacompFusedCarry): the new envelope is (C p (drive + y below) - y s) / d and the
// bias current (C p (drive + y below - T above) - s (y + T)) / (R d), T the threshold, both from
// the same p, s and d, the first off the path. The clipper's cell is guessed from the bias
// current one step before the one that drives it, known a whole sample earlier: the envelope
// moves little in a sample, so the guess is nearly always the cell, and the segment's record is
// loaded while the division runs. The file is built without the compiler's own contraction of
// multiply-adds, so the multiply-adds written here are the only ones, in optimised and
// unoptimised builds alike.
__attribute__((target("fma"))) void DynacompRunFused(DynacompFusedSlice& s, const float* in,
                                                     float* out, std::uint32_t n) {
  const DynacompFusedCurves& curves = DynacompFused();
  const DynacompFusedGrid clip(ClipperPosBounds()), rOn(ROnFunctionBounds());
  const AudioMath::SplineCubicDouble& neg = ClipperNegBounds();
  const DynacompClipCubics* clipCubics = curves.clip.data();
  const DynacompCubic* rOnCubics = curves.rOn.data();
  const double fall = s.capacitance * s.above;
  const double scale = clip.scale, offset = clip.offset;
  const double invR = s.invR, thresholdFall = kDynacompThreshold * s.above;
  const Detector &a = s.a, &b = s.b;
  Detector::State sA = s.sA, sB = s.sB;
  const Detector::Cells cellsA = a.GetCells(), cellsB = b.GetCells();
  DynacompFusedCarry k = s.carry;
  for (std::uint32_t at = 0; at < n; at += kDynacompRun) {
    const std::uint32_t m = std::min(kDynacompRun, n - at);
    // The input stage's values go where the samples they become go (in place where the input
    // is the output: each is read before its place is written), so one pointer serves both.
    float* const gains = out + at;
    DynacompInputStageRunWidest(in + at, gains, m);
    for (std::uint32_t j = 0; j < m; ++j) {
      // The clipper's input x g from the last step's p, s and d; its cell guessed from the bias
      // current before; then, their divisions behind it, the last step's bias current and
      // envelope.
      const double g = gains[j];
      const double above0 = __builtin_fma(k.p, k.alpha, -k.s * k.beta);
      const double cNum = __builtin_fma(k.p, k.alpha * g, -k.s * (k.beta * g));
      const double c = above0 > 0.0 ? cNum / k.d : 0.0;
      const std::int32_t segment = clip.SegmentNear(c, __builtin_fma(k.xBefore * g, scale, offset));
      k.xBefore = above0 > 0.0 ? above0 / k.d : 0.0;
      const double y = k.n / k.d;
      float vP, vN;
      if (__builtin_expect(segment >= 0, 1)) {
        const DynacompClipCubics& cubics = clipCubics[segment];
        vP = static_cast<float>(DynacompFusedGrid::Value(cubics.pos, c));
        vN = static_cast<float>(DynacompFusedGrid::Value(cubics.neg, c));
      } else {
        vP = static_cast<float>(clip.grid.spline.Evaluate(c));
        vN = static_cast<float>(neg.Evaluate(c));
      }
      gains[j] = vP;
      float cellA, cellB;
      std::int32_t guessA, guessB;
      const float pB = b.StepFused(cellsB, sB, vN, cellB, guessB);
      const float pA = a.StepFused(cellsA, sA, vP, cellA, guessA);
      const double qA = pA, qB = pB;
      // The detectors' segments are nearly always the on-resistance curve's (see StepFused),
      // and known with the lookups' records, before the cells from their values.
      // An inner segment guessed right is taken before the sign of the guess is looked at.
      const std::int32_t iA = rOn.InnerSegment(qA, guessA) ? guessA
                              : guessA >= 0                ? rOn.SegmentFrom(qA, guessA)
                                                           : rOn.Segment(qA, cellA);
      const std::int32_t iB = rOn.InnerSegment(qB, guessB) ? guessB
                              : guessB >= 0                ? rOn.SegmentFrom(qB, guessB)
                                                           : rOn.Segment(qB, cellB);
      const double r1 =
          iA >= 0 ? DynacompFusedGrid::Value(rOnCubics[iA], qA) : rOn.grid.spline.Evaluate(qA);
      const double r2 =
          iB >= 0 ? DynacompFusedGrid::Value(rOnCubics[iB], qB) : rOn.grid.spline.Evaluate(qB);
      const double product = r1 * r2, sum = r1 + r2;
      const double charge = s.capacitance * __builtin_fma(y, s.below, s.drive);
      k.p = product;
      k.s = sum;
      k.d = __builtin_fma(product, fall, sum);
      k.alpha = (charge - s.capacitance * thresholdFall) * invR;
      k.beta = (y + kDynacompThreshold) * invR;
      k.n = __builtin_fma(product, charge, -y * sum);
    }
  }
  s.sA = sA;
  s.sB = sB;
  s.carry = k;
}

}  // namespace

void DynacompCompSection::RunFused(const float* in, float* out, std::uint32_t n) {
  const float fs2 = 2.0f * SampleRate();
  const float r = Resistance();
  const float k1 = 1.0f / (kDynaR2 * kDynaC);
  const float k2 = 1.0f / (kDynaBeta * kDynaC * r);
  if (!carry_.valid) {
    // A step whose bias current is x_: p 0, s and d 1, so the clipper's input is x_ g.
    carry_ = {y_, 0.0, 1.0, 1.0, 0.0, -static_cast<double>(x_), x_, true};
  }
  DynacompFusedSlice s{a_,
                       b_,
                       a_.GetState(),
                       b_.GetState(),
                       carry_,
                       1.0 / static_cast<double>(r),
                       2.0f * kDynaThreshold * k2 + 2.0f * kDynaSupply * k1,
                       kDynaC,
                       static_cast<double>(fs2) - static_cast<double>(k1 + k2),
                       static_cast<double>(fs2) + static_cast<double>(k1 + k2)};
  DynacompRunFused(s, in, out, n);
  a_.SetState(s.sA);
  b_.SetState(s.sB);
  carry_ = s.carry;
  const DynacompFusedCarry& k = carry_;
  x_ = static_cast<float>(std::max(0.0, __builtin_fma(k.p, k.alpha, -k.s * k.beta) / k.d));
  y_ = static_cast<float>(k.n / k.d);
}

void DynacompCompSection::ProcessScalar() {
  const float* in = in_->GetData();
  float* out = out_->GetData();
  const std::uint32_t n = CurrentFrames();
  if (reference_) {
    carry_.valid = false;
    return RunReference(in, out, n);
  }
  if (fused_ && clipGridShared_ && !DynacompFused().clip.empty()) return RunFused(in, out, n);
  carry_.valid = false;
  Run(in, out, n);
}

// One chain runs through every sample: envelope, bias, clipper, detectors, on-resistances and
// back to the envelope. The input stage does not depend on the chain and is taken ahead for a
// run of samples.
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
  float drives[kDynacompRun];
  for (std::uint32_t at = 0; at < n; at += kDynacompRun) {
    const std::uint32_t m = std::min(kDynacompRun, n - at);
    DynacompInputStageRun(in + at, drives, m);
    for (std::uint32_t j = 0; j < m; ++j) {
      const float c = x * drives[j];
      const std::int32_t segment = clipPos.Segment(c);
      const auto vP = static_cast<float>(clipPos.Value(segment, c));
      const auto vN =
          static_cast<float>(clipGridShared_ ? clipNeg.Value(segment, c) : clipNeg.Value(c));
      out[at + j] = vP;
      const float pB = b_.Step(sB, vN);
      const float pA = a_.Step(sA, vP);
      const double r1 = rOn.Value(pA), r2 = rOn.Value(pB);
      y = DynacompEnvelopeStep(y, r1, r2, kDynaC, drive, below, above);
      x = std::max(0.0f, (y - kDynaThreshold) * invR);
    }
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
    const float c = x * DynacompInputStage(in[j]);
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
