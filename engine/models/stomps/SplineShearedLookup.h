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
// spline itself answers. The fused lookups (EvaluateWith<true>, EvaluateFeedback) give the
// segment's expanded cubic read by fused multiply-adds, the same value whichever cells found the
// segment; their cells keep one table for each sign, so the cell of x is its bits shifted plus
// its sign's offset, two integer steps after the bits reach the integer unit where the signed key
// takes seven.
//
// Thread contract: storage is sized at construction; Build allocates nothing, takes no lock and
// may run on the audio thread between slices. It must follow every Build of the spline it packs,
// and Evaluate is given that spline (the lookup holds no pointer to it, so a copied solver never
// reads another's spline). Evaluate is const and may run on any thread.

#include <algorithm>
#include <bit>
#include <cmath>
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
        fast_(cellRecords ? cells_.size() : 0),
        fastSegments_(cells_.size()),
        feedbackSegments_(cellRecords && feedback ? knots : 0) {}

  // False, leaving every lookup to the spline, for fewer than 3 knots or more than the capacity.
  bool Build(const AudioMath::SplineCubic& spline) {
    usable_ = false;
    feedback_ = false;
    fastUsable_ = false;
    const std::size_t n = spline.KnotCount();
    if (n < 3 || n > segments_.size() || n - 2 > kMaxSegment) return false;
    for (std::size_t i = 0; i + 1 < n; ++i) {
      const AudioMath::SplineCubic::Row& row = spline.GetRow(i);
      segments_[i] = {spline.KnotX(i + 1), row.r, row.a, row.b, row.c, spline.KnotY(i + 1)};
      expanded_[i] = Expand(segments_[i]);
      expanded_[i].segment = static_cast<std::int32_t>(i);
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
    for (std::size_t c = 0; c < records_.size(); ++c) records_[c] = segments_[cells_[c]];
    xMin_ = range.xMin;
    xMax_ = range.xMax;
    segmentCount_ = n - 1;
    usable_ = true;
    BuildFast(spline);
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
    if constexpr (kFused) {
      // Every fused value is the segment's own expanded cubic, whichever table it comes from, so
      // the cells decide the speed only.
      if constexpr (kCellRecords) {
        if (const FastRecord* r = FastRecordOf(x)) return Value(r->p, x);
      }
      return Value(expanded_[FastSegmentOf(x)], x);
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

  // For a solver whose next input is a x + g f(x) + e, e known ahead: each segment's expanded
  // cubic of a x + g f(x), coefficients from double, so that the next input comes from the
  // segment's own cubic with e in its constant term, one multiply-add fewer after the lookup than
  // g f(x) + (a x + e). Allocates nothing (sized with the cell records); must follow every Build.
  // False, leaving EvaluateFeedback to the plain arithmetic, without that room or a usable lookup.
  bool BuildFeedback(float a, float g) {
    feedbackA_ = a;
    feedbackG_ = g;
    feedback_ = usable_ && !feedbackSegments_.empty();
    if (!feedback_) return false;
    for (std::size_t i = 0; i < segmentCount_; ++i) {
      const Polynomial& p = expanded_[i];
      const Segment& r = segments_[i];
      // a x = a xRight - a D.
      const double ga = g, aa = a, rr = r.r;
      feedbackSegments_[i] = {p.xRight, static_cast<float>(ga * r.yRight + aa * p.xRight),
                              static_cast<float>(ga * r.c * rr - aa),
                              static_cast<float>(ga * r.b * rr * rr),
                              static_cast<float>(ga * r.a * rr * rr * rr)};
    }
    if (fastRecords_)
      for (std::size_t c = 0; c < fastCount_; ++c) fast_[c].q = feedbackSegments_[fastSegments_[c]];
    return true;
  }
  // f(x) by fused multiply-adds (as EvaluateWith<true, true>), and in `next` a x + g f(x) + e.
  // kInline: the cells' misses handled inline rather than by a call, whose spills would land on
  // the caller's path; only for callers built for fused multiply-adds.
  template <bool kInline = false>
  [[gnu::always_inline]] float EvaluateFeedback(const AudioMath::SplineCubic& spline, float x,
                                                float e, float& next) const {
    if (feedback_) {
      if (const FastRecord* r = FastRecordOf(x)) {
        const float d = r->p.xRight - x, dd = d * d;
        const Polynomial& q = r->q;
        next = __builtin_fmaf(dd, __builtin_fmaf(d, q.c3, q.c2), __builtin_fmaf(d, q.c1, q.y + e));
        return __builtin_fmaf(dd, __builtin_fmaf(d, r->p.c3, r->p.c2),
                              __builtin_fmaf(d, r->p.c1, r->p.y));
      }
      if constexpr (kInline) return EvaluateFeedbackSlowWith(spline, x, e, next);
      return EvaluateFeedbackSlow(spline, x, e, next);
    }
    const float i = EvaluateWith<true, true>(spline, x);
    next = __builtin_fmaf(feedbackG_, i, __builtin_fmaf(feedbackA_, x, e));
    return i;
  }

  // What EvaluateFeedback's record lookup reads of the lookup, for a caller's per-sample loop to
  // take once a slice: read from the lookup's members, each is loaded again every sample, since
  // the loop's stores of floats may alias them.
  //
  // One unsigned comparison of the magnitude's bits less the floor stands for the floor's and
  // both ends' tests: below the floor the difference wraps past `span`, and magnitudes up to the
  // nearer end's are inside the knots on either side (a curve sheared from an odd one, as the
  // solvers' are, has its ends at the same magnitude, so nothing is lost). Without feedback
  // cubics or cell records the span is empty and every lookup goes the slow way.
  struct FeedbackCells {
    std::uintptr_t positive = 0, negative = 0;  // each sign's base (see FastRecordOf)
    std::uint32_t shift = 0, floor = 0, span = 0;
  };
  FeedbackCells GetFeedbackCells() const {
    FeedbackCells cells;
    if (!feedback_ || !fastRecords_) return cells;
    const auto magnitude = [](float v) { return std::bit_cast<std::uint32_t>(v) & 0x7fffffffu; };
    const std::uint32_t nearer =
        std::min(xMax_ > 0.0f ? magnitude(xMax_) : 0u, xMin_ < 0.0f ? magnitude(xMin_) : 0u);
    if (nearer <= fastFloor_) return cells;
    const auto data = reinterpret_cast<std::uintptr_t>(fast_.data());
    cells.positive = data + fastPositiveBytes_;
    cells.negative = data + fastNegativeBytes_;
    cells.shift = fastRecordShift_;
    cells.floor = fastFloor_;
    cells.span = nearer - fastFloor_;
    return cells;
  }
  // EvaluateFeedback with the cells taken ahead: the same values bit for bit, from the same
  // cubics and the same arithmetic.
  template <bool kInline = false>
  [[gnu::always_inline]] float EvaluateFeedback(const FeedbackCells& cells,
                                                const AudioMath::SplineCubic& spline, float x,
                                                float e, float& next) const {
    const Polynomial *p = nullptr, *q = nullptr;
    if (CubicsOf(cells, x, p, q)) {
      const float d = p->xRight - x, dd = d * d;
      next =
          __builtin_fmaf(dd, __builtin_fmaf(d, q->c3, q->c2), __builtin_fmaf(d, q->c1, q->y + e));
      return __builtin_fmaf(dd, __builtin_fmaf(d, p->c3, p->c2), __builtin_fmaf(d, p->c1, p->y));
    }
    if (feedback_) {
      if constexpr (kInline) return EvaluateFeedbackSlowWith(spline, x, e, next);
      return EvaluateFeedbackSlow(spline, x, e, next);
    }
    return EvaluateFeedback<kInline>(spline, x, e, next);
  }
  // EvaluateFeedback with the segment of x, the cells taken ahead: the same values and segment
  // bit for bit.
  template <bool kInline = false>
  [[gnu::always_inline]] float EvaluateFeedback(const FeedbackCells& cells,
                                                const AudioMath::SplineCubic& spline, float x,
                                                float e, float& next, std::int32_t& segment) const {
    const Polynomial *p = nullptr, *q = nullptr;
    if (CubicsOf(cells, x, p, q)) {
      const float d = p->xRight - x, dd = d * d;
      segment = p->segment;
      next =
          __builtin_fmaf(dd, __builtin_fmaf(d, q->c3, q->c2), __builtin_fmaf(d, q->c1, q->y + e));
      return __builtin_fmaf(dd, __builtin_fmaf(d, p->c3, p->c2), __builtin_fmaf(d, p->c1, p->y));
    }
    return EvaluateFeedback<kInline>(spline, x, e, next, segment);
  }

  // EvaluateFeedback that also gives the segment of x (x[i] <= x < x[i+1]), or -1 where the
  // spline itself answers: from the record the cubics come from, so a caller whose next lookup is
  // on a grid that follows this curve's knots has its guess with the record, not after the next
  // input's conversion to a cell.
  template <bool kInline = false>
  [[gnu::always_inline]] float EvaluateFeedback(const AudioMath::SplineCubic& spline, float x,
                                                float e, float& next, std::int32_t& segment) const {
    const bool inside = usable_ && x > xMin_ && x < xMax_;
    if (feedback_) {
      const Polynomial *p = nullptr, *q = nullptr;
      if (const FastRecord* r = FastRecordOf(x)) {
        p = &r->p;
        q = &r->q;
      } else if (inside) {
        const std::size_t i = FastSegmentOf(x);
        p = &expanded_[i];
        q = &feedbackSegments_[i];
      }
      if (p) {
        // As EvaluateFeedback's fast and slow ways compute it, from the same segment's cubics.
        const float d = p->xRight - x, dd = d * d;
        segment = p->segment;
        next =
            __builtin_fmaf(dd, __builtin_fmaf(d, q->c3, q->c2), __builtin_fmaf(d, q->c1, q->y + e));
        return __builtin_fmaf(dd, __builtin_fmaf(d, p->c3, p->c2), __builtin_fmaf(d, p->c1, p->y));
      }
    }
    segment = inside ? static_cast<std::int32_t>(FastSegmentOf(x)) : -1;
    return EvaluateFeedback<kInline>(spline, x, e, next);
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
    std::int32_t segment = -1;  // in the record's padding: the segment it expands
  };
  static Polynomial Expand(const Segment& s) {
    const double r = s.r;
    return {s.xRight, s.yRight, static_cast<float>(s.c * r), static_cast<float>(s.b * r * r),
            static_cast<float>(s.a * r * r * r)};
  }
  // A cell of the signed-magnitude table: its first segment's expanded cubic and, when built,
  // that segment's feedback cubic, in one cache line.
  struct alignas(64) FastRecord {
    Polynomial p, q;
  };
  static_assert(sizeof(FastRecord) == 64);
  [[gnu::always_inline]] static float Value(const Polynomial& p, float x) {
    const float d = p.xRight - x;
    return __builtin_fmaf(d * d, __builtin_fmaf(d, p.c3, p.c2), __builtin_fmaf(d, p.c1, p.y));
  }
  // The segment with x[i] <= x < x[i+1] of an x inside the range, walked to from its cell.
  std::size_t SegmentOf(float x) const {
    std::size_t i = cells_[CellOf(x)];
    // The last segment's right knot is x_max > x: the walk ends inside the segments.
    while (x >= segments_[i].xRight) ++i;
    return i;
  }
  // The cubics of x through cells taken ahead: its cell's record, or where x lies past the
  // record's segment, the one the walk from the next segment finds (the walk FastSegmentOf makes
  // from the same cell). False beyond the span, where the caller's slow way answers.
  [[gnu::always_inline]] bool CubicsOf(const FeedbackCells& cells, float x, const Polynomial*& p,
                                       const Polynomial*& q) const {
    const auto bits = std::bit_cast<std::uint32_t>(x);
    if ((bits & 0x7fffffffu) - cells.floor >= cells.span) return false;
    std::uintptr_t base = (bits >> 31) != 0 ? cells.negative : cells.positive;
    asm("" : "+r"(base));  // kept whole, as in FastRecordOf
    const auto* r = reinterpret_cast<const FastRecord*>(
        base + ((static_cast<std::uintptr_t>(bits) >> cells.shift) & ~kRecordMask));
    if (__builtin_expect(x < r->p.xRight, 1)) {
      p = &r->p;
      q = &r->q;
      return true;
    }
    // Inside the span x < x_max, the last segment's right knot: the walk ends inside.
    auto i = static_cast<std::size_t>(r->p.segment) + 1;
    while (x >= expanded_[i].xRight) ++i;
    p = &expanded_[i];
    q = &feedbackSegments_[i];
    return true;
  }
  // The fused lookups' cells: even in the magnitude bits as the walk's cells are, but one table
  // for each sign, so the cell's record is at the float's bits shifted, added to the table of its
  // sign: a shift and a select where the signed key takes a clamp, a negation and a subtraction
  // in a row on a solver's sample-to-sample path. Magnitudes below the floor, and x beyond the
  // knots or past the cell's first segment, go the walk's way (nullptr).
  [[gnu::always_inline]] const FastRecord* FastRecordOf(float x) const {
    if (!fastRecords_ || !(x > xMin_ && x < xMax_)) return nullptr;
    const auto bits = std::bit_cast<std::uint32_t>(x);
    if ((bits & 0x7fffffffu) < fastFloor_) return nullptr;
    // The record's address is the bits shifted to a multiple of the record's size plus the
    // sign's base (the table's address less the sign's cells below the floor): a shift and a mask
    // before the load, which adds the base, where the cell number would take a shift, an add, a
    // shift and an add. The base may lie outside the table, so it is an integer; the sum always
    // lands on a record.
    // Each sign's base whole before the select, so that the select is the one step after the
    // sign on the path (the bases do not change within a caller's loop, which computes them
    // once): added after it, the table's address is one more step.
    const auto data = reinterpret_cast<std::uintptr_t>(fast_.data());
    std::uintptr_t positive = data + fastPositiveBytes_, negative = data + fastNegativeBytes_;
    asm("" : "+r"(positive), "+r"(negative));
    std::uintptr_t base = (bits >> 31) != 0 ? negative : positive;
    // Kept whole: the compiler would otherwise add its two terms to the shifted bits one after
    // the other, both on the path.
    asm("" : "+r"(base));
    const auto* r = reinterpret_cast<const FastRecord*>(
        base + ((static_cast<std::uintptr_t>(bits) >> fastRecordShift_) & ~kRecordMask));
    return __builtin_expect(x < r->p.xRight, 1) ? r : nullptr;
  }
  static constexpr std::uintptr_t kRecordMask = sizeof(FastRecord) - 1;
  static constexpr std::uint32_t kRecordBits = std::countr_zero(sizeof(FastRecord));
  // The cell of a float's bits whose magnitude passes the floor. The offsets wrap (unsigned):
  // they take off the cells below the floor, and for a negative x its sign bit's.
  [[gnu::always_inline]] std::size_t FastCell(std::uint32_t bits) const {
    const std::size_t offset = (bits >> 31) != 0 ? fastNegative_ : fastPositive_;
    return static_cast<std::size_t>(bits >> fastShift_) + offset;
  }
  // The segment of an x inside the range: from the signed-magnitude cells where they serve it,
  // walked up to x as from the walk's cells.
  [[gnu::always_inline]] std::size_t FastSegmentOf(float x) const {
    const auto bits = std::bit_cast<std::uint32_t>(x);
    if (!fastUsable_ || (bits & 0x7fffffffu) < fastFloor_) return SegmentOf(x);
    std::size_t i = fastSegments_[FastCell(bits)];
    while (x >= segments_[i].xRight) ++i;
    return i;
  }
  // Off the fast path, where the fused arithmetic must not become calls into the maths library:
  // built for fused multiply-adds where the processor has them.
  [[gnu::noinline]] float EvaluateFeedbackSlow(const AudioMath::SplineCubic& spline, float x,
                                               float e, float& next) const {
#if defined(__x86_64__)
    static const bool hasFma = __builtin_cpu_supports("fma");
    if (hasFma) return EvaluateFeedbackSlowFused(spline, x, e, next);
#endif
    return EvaluateFeedbackSlowWith(spline, x, e, next);
  }
#if defined(__x86_64__)
  [[gnu::noinline, gnu::target("fma")]] float EvaluateFeedbackSlowFused(
      const AudioMath::SplineCubic& spline, float x, float e, float& next) const {
    return EvaluateFeedbackSlowWith(spline, x, e, next);
  }
#endif
  [[gnu::always_inline]] float EvaluateFeedbackSlowWith(const AudioMath::SplineCubic& spline,
                                                        float x, float e, float& next) const {
    if (!usable_ || !(x > xMin_ && x < xMax_)) {
      const float i = spline.Evaluate(x);
      next = __builtin_fmaf(feedbackG_, i, __builtin_fmaf(feedbackA_, x, e));
      return i;
    }
    const std::size_t i = FastSegmentOf(x);
    const Polynomial &p = expanded_[i], &q = feedbackSegments_[i];
    const float d = p.xRight - x, dd = d * d;
    next = __builtin_fmaf(dd, __builtin_fmaf(d, q.c3, q.c2), __builtin_fmaf(d, q.c1, q.y + e));
    return __builtin_fmaf(dd, __builtin_fmaf(d, p.c3, p.c2), __builtin_fmaf(d, p.c1, p.y));
  }
  // Lays out the signed-magnitude cells (see FastRecordOf): the finest shift whose cells, from
  // the floor rounded down to it up to each end's magnitude, fit the capacity. Each cell holds the
  // segment of its lowest x (the largest magnitude for a negative cell), so every x of the cell
  // lies at or right of the segment's left knot.
  void BuildFast(const AudioMath::SplineCubic& spline) {
    fastUsable_ = false;
    fastRecords_ = false;
    fastCount_ = 0;
    if (fastSegments_.empty()) return;
    const auto magnitude = [](float v) { return std::bit_cast<std::uint32_t>(v) & 0x7fffffffu; };
    const std::uint32_t top[2] = {xMax_ > 0.0f ? magnitude(xMax_) : 0u,
                                  xMin_ < 0.0f ? magnitude(xMin_) : 0u};
    const auto floor = static_cast<std::uint32_t>(floor_);
    std::size_t count[2] = {0, 0};
    std::uint32_t shift = 0, low = 0;
    for (;; ++shift) {
      if (shift > 31) return;
      low = floor >> shift;
      for (int sign = 0; sign < 2; ++sign)
        count[sign] = top[sign] >= (low << shift) ? (top[sign] >> shift) - low + 1 : 0;
      if (count[0] + count[1] <= fastSegments_.size()) break;
    }
    // The segment with x[i] <= lowest < x[i+1] (the first below x_min), swept along the cells:
    // lowest rises with the positive cells and falls with the negative ones.
    const std::size_t lastSegment = segmentCount_ - 1;
    for (int sign = 0; sign < 2; ++sign) {
      const std::size_t table = sign == 0 ? 0 : count[0];
      std::size_t segment = sign == 0 ? 0 : lastSegment;
      for (std::size_t j = 0; j < count[sign]; ++j) {
        const std::uint64_t first = (static_cast<std::uint64_t>(low) + j) << shift;
        const std::uint64_t last =
            std::min<std::uint64_t>(first + (1ull << shift) - 1, 0x7fffffffu);
        const float lowest = sign == 0 ? std::bit_cast<float>(static_cast<std::uint32_t>(first))
                                       : -std::bit_cast<float>(static_cast<std::uint32_t>(last));
        if (sign == 0)
          while (segment < lastSegment && spline.KnotX(segment + 1) <= lowest) ++segment;
        else
          while (segment > 0 && spline.KnotX(segment) > lowest) --segment;
        fastSegments_[table + j] = static_cast<std::uint16_t>(segment);
        if (!fast_.empty()) fast_[table + j].p = expanded_[segment];
      }
    }
    fastPositive_ = std::size_t{0} - low;
    fastNegative_ = count[0] - (static_cast<std::size_t>(0x80000000u >> shift) + low);
    fastShift_ = shift;
    fastFloor_ = low << shift;
    fastCount_ = count[0] + count[1];
    fastUsable_ = true;
    // The record lookup shifts the bits right by what the cell's shift leaves beyond the
    // record's size; a shift finer than that (never for the solvers' curves) keeps the walk.
    fastRecords_ = !fast_.empty() && shift >= kRecordBits;
    if (fastRecords_) {
      fastPositiveBytes_ = fastPositive_ * sizeof(FastRecord);
      fastNegativeBytes_ = fastNegative_ * sizeof(FastRecord);
      fastRecordShift_ = shift - kRecordBits;
    }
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
  std::vector<Segment> records_;                     // by cell, when asked for
  std::vector<FastRecord> fast_;                     // the fused lookups' cells, with the records
  std::vector<std::uint16_t> fastSegments_;          // the cells' segments
  std::vector<Polynomial> feedbackSegments_;         // a x + g f(x) expanded by segment, when built
  std::size_t fastPositive_ = 0, fastNegative_ = 0;  // cell offsets by sign (see FastCell)
  std::uint32_t fastShift_ = 0, fastFloor_ = 0;
  std::size_t fastPositiveBytes_ = 0, fastNegativeBytes_ = 0;  // the offsets in bytes of records
  std::uint32_t fastRecordShift_ = 0;
  std::size_t fastCount_ = 0, segmentCount_ = 0;
  bool fastUsable_ = false, fastRecords_ = false;
  float feedbackA_ = 0, feedbackG_ = 0;
  bool feedback_ = false;
  std::int32_t keyMin_ = 0, floor_ = 0;
  std::uint32_t shift_ = 0;
  float xMin_ = 0, xMax_ = 0;
  bool usable_ = false;
};

}  // namespace AudioEngine
