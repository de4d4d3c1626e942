#pragma once
// A lookup index over a built SplineCubic with arbitrary ascending knots. A per-sample solver's
// sheared knots crowd around 0 and spread out geometrically towards the ends, so the cells are
// even not in x but in the float's magnitude bits (about logarithmic in |x|), with magnitudes
// below half the smallest non-zero knot merged into the cell of 0. Each cell holds the last
// segment that starts before it; a lookup is a few integer operations, one load and a short
// forward walk to the segment with x[i] <= x < x[i+1], the very segment bisection finds. The
// value is then computed as SplineCubic::Evaluate computes it, so the two agree bit for bit; the
// walk runs both ways, so the cells decide only the speed, never the result.
//
// Thread contract: the cells are allocated at construction; Build allocates nothing, takes no
// lock and may run on the audio thread between slices. It must follow every Build of the spline
// it indexes. Evaluate is const and may run on any thread.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/framework/SplineCubic.h"

namespace AudioEngine::AudioMath {

// The cells' coordinate, shared with the stomps' packed solver lookup: a float's magnitude bits,
// with magnitudes at or below a floor (half the smallest non-zero knot's) merged into 0.
inline std::int32_t SplineMagnitude(float x) {
  return static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(x) & 0x7fffffffu);
}
inline std::int32_t SplineMagnitudeFloor(const SplineCubic& spline) {
  std::int32_t smallest = 0x7f800000;
  for (std::size_t k = 0; k < spline.KnotCount(); ++k) {
    const std::int32_t m = SplineMagnitude(spline.KnotX(k));
    if (m > 0 && m < smallest) smallest = m;
  }
  constexpr std::int32_t kOctave = 1 << 23;
  return smallest > kOctave ? smallest - kOctave : 0;
}
// Monotone in x (non-decreasing), signed, 0 for |x| at or below the floor.
inline std::int32_t SplineMagnitudeKey(float x, std::int32_t floor) {
  const std::int32_t m = SplineMagnitude(x);
  const std::int32_t above = m > floor ? m - floor : 0;
  return x < 0.0f ? -above : above;
}

class SplineSegmentIndex {
 public:
  explicit SplineSegmentIndex(std::size_t cells) : first_(cells < 1 ? 1 : cells) {}

  void Build(const SplineCubic& spline) {
    const std::size_t n = spline.KnotCount();
    usable_ = false;
    if (n < 3) return;
    floor_ = SplineMagnitudeFloor(spline);
    const SplineCubic::Range& range = spline.GetRange();
    keyMin_ = Key(range.xMin);
    const std::int64_t span = static_cast<std::int64_t>(Key(range.xMax)) - keyMin_;
    if (span <= 0) return;
    const auto cells = static_cast<std::uint64_t>(first_.size());
    scale_ = (cells << 32) / static_cast<std::uint64_t>(span + 1);
    // Cell c starts at segment (number of knots in cells before c) - 1: the cells up to knot i's
    // own, and after the cell of knot i-1, start at segment i-1.
    const std::size_t last = n - 2;
    std::size_t c = 0;
    for (std::size_t i = 0; i <= n; ++i) {
      const std::size_t upTo = i < n ? Cell(spline.KnotX(i)) : first_.size() - 1;
      const auto segment = static_cast<std::int32_t>(i == 0 ? 0 : (i - 1 > last ? last : i - 1));
      for (; c <= upTo; ++c) first_[c] = segment;
    }
    usable_ = true;
  }

  float Evaluate(const SplineCubic& spline, float x) const {
    const SplineCubic::Range& range = spline.GetRange();
    if (!usable_ || !(x > range.xMin && x < range.xMax)) return spline.Evaluate(x);
    auto i = static_cast<std::size_t>(first_[Cell(x)]);
    const auto last = static_cast<std::size_t>(range.lastSegment);
    while (i > 0 && spline.KnotX(i) > x) --i;
    while (i < last && !(spline.KnotX(i + 1) > x)) ++i;
    const SplineCubic::Row& row = spline.GetRow(i);
    const float t = (spline.KnotX(i + 1) - x) * row.r;
    return t * (t * (t * row.a + row.b) + row.c) + spline.KnotY(i + 1);
  }

  std::size_t CellCount() const { return first_.size(); }
  // The cell of x and the segment its walk starts from (for tests of the walk length).
  std::size_t Cell(float x) const {
    const std::int64_t offset = static_cast<std::int64_t>(Key(x)) - keyMin_;
    if (offset <= 0) return 0;
    const std::uint64_t c = (static_cast<std::uint64_t>(offset) * scale_) >> 32;
    return c >= first_.size() ? first_.size() - 1 : static_cast<std::size_t>(c);
  }
  std::int32_t FirstSegment(std::size_t cell) const { return first_[cell]; }

 private:
  std::int32_t Key(float x) const { return SplineMagnitudeKey(x, floor_); }

  std::vector<std::int32_t> first_;
  std::int64_t keyMin_ = 0;
  std::uint64_t scale_ = 0;
  std::int32_t floor_ = 0;
  bool usable_ = false;
};

}  // namespace AudioEngine::AudioMath
