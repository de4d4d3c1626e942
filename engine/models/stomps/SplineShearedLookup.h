#pragma once
// The per-sample lookup of a K-method solver's sheared curve: a built SplineCubic over arbitrary
// ascending knots, repacked so that the solver's feedback path (from one sample's diode voltage
// to its current) is as short as the spline's own arithmetic allows.
//
// The sheared knots crowd around 0 and spread out geometrically towards the ends, so the cells
// are even in the float's magnitude bits (about logarithmic in |x|), magnitudes below half the
// smallest non-zero knot merged into the cell of 0, and the cell of x is a shift of its bits, no
// multiply. The cells are as fine as the capacity allows, so a knot rarely lies inside the cell
// of x: the walk from the cell's segment is a branch that is nearly always predicted not taken,
// and the segment's record is loaded without waiting for any comparison. Each segment's row,
// right knot and value share one 32-byte record, which cells can also hold themselves.
//
// The segment is the one bisection finds (x[i] <= x < x[i+1]) and the value is computed exactly
// as SplineCubic::Evaluate computes it, so the two agree bit for bit; at and beyond the ends the
// spline itself answers.
//
// Thread contract: storage is sized at construction; Build allocates nothing, takes no lock and
// may run on the audio thread between slices. It must follow every Build of the spline it packs,
// and Evaluate is given that spline (the lookup holds no pointer to it, so a copied solver never
// reads another's spline). Evaluate is const and may run on any thread.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/framework/SplineCubic.h"
#include "engine/framework/SplineSegmentIndex.h"

namespace AudioEngine {

class SplineShearedLookup {
 public:
  // With `cellRecords`, each cell also holds a copy of its first segment's record (32 bytes a
  // cell), so a lookup that stays in that segment loads the record straight from the cell's
  // address instead of after the cell's segment number: one dependent load less on a solver's
  // sample-to-sample path.
  // With `feedback` as well, room for BuildFeedback's cubics (32 bytes a cell).
  SplineShearedLookup(std::size_t knots, std::size_t cells, bool cellRecords = false,
                      bool feedback = false)
      : segments_(knots),
        expanded_(knots),
        cells_(cells < 1 ? 1 : cells),
        records_(cellRecords ? cells_.size() : 0),
        polynomials_(cellRecords ? cells_.size() : 0),
        feedbackStorage_(cellRecords && feedback ? cells_.size() : 0) {}

  // False, leaving every lookup to the spline, for fewer than 3 knots or more than the capacity.
  bool Build(const AudioMath::SplineCubic& spline) {
    usable_ = false;
    feedback_ = false;
    const std::size_t n = spline.KnotCount();
    if (n < 3 || n > segments_.size() || n - 2 > kMaxSegment) return false;
    for (std::size_t i = 0; i + 1 < n; ++i) {
      const AudioMath::SplineCubic::Row& row = spline.GetRow(i);
      segments_[i] = {spline.KnotX(i + 1), row.r, row.a, row.b, row.c, spline.KnotY(i + 1)};
      expanded_[i] = Expand(segments_[i]);
    }
    floor_ = AudioMath::SplineMagnitudeFloor(spline);
    const AudioMath::SplineCubic::Range& range = spline.GetRange();
    keyMin_ = Key(range.xMin);
    const std::int64_t span = static_cast<std::int64_t>(Key(range.xMax)) - keyMin_;
    shift_ = 0;
    while ((span >> shift_) >= static_cast<std::int64_t>(cells_.size())) ++shift_;
    // Each cell starts at the last segment whose left knot lies in an earlier cell (segment 0 for
    // the first ones), so x >= that knot for every x of the cell and the walk only goes up.
    std::size_t cell = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t upTo = CellOf(spline.KnotX(k));
      const auto segment = static_cast<std::uint16_t>(k == 0 ? 0 : k - 1);
      for (; cell <= upTo; ++cell) cells_[cell] = segment;
    }
    for (std::size_t c = 0; c < records_.size(); ++c) {
      records_[c] = segments_[cells_[c]];
      polynomials_[c] = Expand(records_[c]);
    }
    xMin_ = range.xMin;
    xMax_ = range.xMax;
    usable_ = true;
    return true;
  }

  float Evaluate(const AudioMath::SplineCubic& spline, float x) const {
    return EvaluateWith<false>(spline, x);
  }
  // kFused: the cubic by fused multiply-adds (for callers built for a processor that has them),
  // expanded (see Polynomial): the segment's, or with cell records the cell's own where x lies in
  // its segment; the value then differs from the spline's by rounding.
  // kCellRecords: for a lookup built with them, the record comes from the cell.
  template <bool kFused, bool kCellRecords = false>
  [[gnu::always_inline]] float EvaluateWith(const AudioMath::SplineCubic& spline, float x) const {
    if (!usable_ || !(x > xMin_ && x < xMax_)) return spline.Evaluate(x);
    const std::size_t cell = CellOf(x);
    if constexpr (kFused && kCellRecords) {
      // The same cubic in d = xRight - x itself, (y + c1 d) + d^2 (c2 + c3 d): one subtraction
      // and two multiply-adds after the record's load instead of a subtraction, a multiply and
      // three multiply-adds in a row.
      if (!polynomials_.empty() && __builtin_expect(x < polynomials_[cell].xRight, 1)) {
        const Polynomial& p = polynomials_[cell];
        const float d = p.xRight - x;
        return __builtin_fmaf(d * d, __builtin_fmaf(d, p.c3, p.c2), __builtin_fmaf(d, p.c1, p.y));
      }
    }
    if constexpr (kFused && !kCellRecords) {
      // The segment's own expanded cubic: one table a segment long rather than one a cell long,
      // which stays in the nearest cache where the cells' copies would not.
      std::size_t i = cells_[cell];
      while (x >= expanded_[i].xRight) ++i;
      const Polynomial& p = expanded_[i];
      const float d = p.xRight - x;
      return __builtin_fmaf(d * d, __builtin_fmaf(d, p.c3, p.c2), __builtin_fmaf(d, p.c1, p.y));
    }
    const Segment* seg = nullptr;
    if (kCellRecords && !records_.empty() && __builtin_expect(x < records_[cell].xRight, 1)) {
      seg = &records_[cell];
    } else {
      std::size_t i = cells_[cell];
      // The last segment's right knot is x_max > x: the walk ends inside the segments.
      while (x >= segments_[i].xRight) ++i;
      seg = &segments_[i];
    }
    const Segment& segment = *seg;
    const float t = (segment.xRight - x) * segment.r;
    if constexpr (kFused)
      return __builtin_fmaf(
          t, __builtin_fmaf(t, __builtin_fmaf(t, segment.a, segment.b), segment.c), segment.yRight);
    return t * (t * (t * segment.a + segment.b) + segment.c) + segment.yRight;
  }

  // For a solver whose next input is a x + g f(x) + e, e known ahead: each cell's expanded cubic
  // of a x + g f(x), coefficients from double, so that the next input comes from the cell's own
  // cubic with e in its constant term, one multiply-add fewer after the lookup than g f(x) + (a x
  // + e). Allocates nothing (sized with the cell records); must follow every Build. False, leaving
  // EvaluateFeedback to the plain arithmetic, without cell records or a usable lookup.
  bool BuildFeedback(float a, float g) {
    feedbackA_ = a;
    feedbackG_ = g;
    feedback_ = usable_ && feedbackStorage_.size() == polynomials_.size() && !polynomials_.empty();
    if (!feedback_) return false;
    for (std::size_t c = 0; c < polynomials_.size(); ++c) {
      const Polynomial& p = polynomials_[c];
      const Segment& r = records_[c];
      // a x = a xRight - a D.
      const double ga = g, aa = a, rr = r.r;
      feedbackStorage_[c] = {p.xRight, static_cast<float>(ga * r.yRight + aa * p.xRight),
                             static_cast<float>(ga * r.c * rr - aa),
                             static_cast<float>(ga * r.b * rr * rr),
                             static_cast<float>(ga * r.a * rr * rr * rr)};
    }
    return true;
  }
  // f(x) by fused multiply-adds (as EvaluateWith<true, true>), and in `next` a x + g f(x) + e.
  [[gnu::always_inline]] float EvaluateFeedback(const AudioMath::SplineCubic& spline, float x,
                                                float e, float& next) const {
    if (feedback_ && x > xMin_ && x < xMax_) {
      const std::size_t cell = CellOf(x);
      const Polynomial& p = polynomials_[cell];
      if (__builtin_expect(x < p.xRight, 1)) {
        const Polynomial& q = feedbackStorage_[cell];
        const float d = p.xRight - x, dd = d * d;
        next = __builtin_fmaf(dd, __builtin_fmaf(d, q.c3, q.c2), __builtin_fmaf(d, q.c1, q.y + e));
        return __builtin_fmaf(dd, __builtin_fmaf(d, p.c3, p.c2), __builtin_fmaf(d, p.c1, p.y));
      }
    }
    const float i = EvaluateWith<true, true>(spline, x);
    next = __builtin_fmaf(feedbackG_, i, __builtin_fmaf(feedbackA_, x, e));
    return i;
  }

  bool Usable() const { return usable_; }

 private:
  struct alignas(32) Segment {
    float xRight, r, a, b, c, yRight;
  };
  // A segment's cubic y + c t + b t^2 + a t^3, t = r (xRight - x), in powers of xRight - x; the
  // coefficients from double, so the cubic differs from the segment's by rounding only.
  struct alignas(32) Polynomial {
    float xRight, y, c1, c2, c3;
  };
  static Polynomial Expand(const Segment& s) {
    const double r = s.r;
    return {s.xRight, s.yRight, static_cast<float>(s.c * r), static_cast<float>(s.b * r * r),
            static_cast<float>(s.a * r * r * r)};
  }
  static constexpr std::size_t kMaxSegment = 65535;

  std::int32_t Key(float x) const { return AudioMath::SplineMagnitudeKey(x, floor_); }
  // Keys span less than 2^32, so their difference is exact in unsigned arithmetic.
  std::size_t CellOf(float x) const {
    return (static_cast<std::uint32_t>(Key(x)) - static_cast<std::uint32_t>(keyMin_)) >> shift_;
  }

  std::vector<Segment> segments_;
  std::vector<Polynomial> expanded_;  // segments_ expanded, for the fused evaluation
  std::vector<std::uint16_t> cells_;
  std::vector<Segment> records_;             // by cell, when asked for
  std::vector<Polynomial> polynomials_;      // records_ expanded, for the fused evaluation
  std::vector<Polynomial> feedbackStorage_;  // a x + g f(x) expanded, when built
  float feedbackA_ = 0, feedbackG_ = 0;
  bool feedback_ = false;
  std::int32_t keyMin_ = 0, floor_ = 0;
  std::uint32_t shift_ = 0;
  float xMin_ = 0, xMax_ = 0;
  bool usable_ = false;
};

}  // namespace AudioEngine
