// The solvers' sheared-curve lookup against the spline it packs, with and without the cells'
// own segment records (and by fused multiply-adds to rounding, with a solver's next input from
// the feedback cubics): bit for bit on every knot, one float either side of it, between knots
// and beyond both ends, for the curves the stomps shear (the tube screamer's diodes, the
// dynacomp's detector element) at the rates their solvers run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/models/stomps/Dynacomp.h"
#include "engine/models/stomps/SplineShearedLookup.h"
#include "engine/models/stomps/TubeScreamer.h"

namespace {

using namespace AudioEngine;

// The fused lookups' value written out here from the spline's own rows: the segment bisection
// finds, its cubic expanded in powers of the distance to its right knot (coefficients from
// double), read by fused multiply-adds. Whichever cells serve x (a sign's table, the walk's
// cells, or neither near 0), the lookup must give exactly this, so the cells decide the speed and
// never the value.
float ExpandedSegmentValue(const AudioMath::SplineCubic& spline, float x) {
  const auto i = static_cast<std::size_t>(spline.FindSegment(x));
  const AudioMath::SplineCubic::Row& row = spline.GetRow(i);
  const double r = row.r;
  const auto c1 = static_cast<float>(row.c * r), c2 = static_cast<float>(row.b * r * r),
             c3 = static_cast<float>(row.a * r * r * r);
  const float d = spline.KnotX(i + 1) - x;
  return std::fma(d * d, std::fma(d, c3, c2), std::fma(d, c1, spline.KnotY(i + 1)));
}

void ExpectLookupIsTheSpline(const AudioMath::SplineCubic& spline, std::size_t cells,
                             const char* what) {
  SplineShearedLookup lookup(spline.KnotCount(), cells);
  ASSERT_TRUE(lookup.Build(spline)) << what;
  // The same with each cell's own copy of its first segment's record.
  SplineShearedLookup withRecords(spline.KnotCount(), cells, true);
  ASSERT_TRUE(withRecords.Build(spline)) << what;
  // And with the feedback cubics of a solver whose next input is a x + g f(x) + e.
  constexpr float kA = 0.93f, kG = -0.0071f, kE = 0.25f;
  SplineShearedLookup withFeedback(spline.KnotCount(), cells, true, true);
  ASSERT_TRUE(withFeedback.Build(spline)) << what;
  ASSERT_TRUE(withFeedback.BuildFeedback(kA, kG)) << what;
  EXPECT_FALSE(withRecords.BuildFeedback(kA, kG)) << what;  // no room: the plain arithmetic
  std::vector<float> probes = {std::numeric_limits<float>::quiet_NaN(),
                               -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::infinity(),
                               0.0f,
                               -0.0f,
                               1e-30f,
                               -1e-30f};
  const std::size_t n = spline.KnotCount();
  for (std::size_t k = 0; k < n; ++k) {
    const float x = spline.KnotX(k);
    probes.push_back(x);
    probes.push_back(std::nextafter(x, -std::numeric_limits<float>::infinity()));
    probes.push_back(std::nextafter(x, std::numeric_limits<float>::infinity()));
    probes.push_back(2.0f * x);
    if (k + 1 < n)
      for (const float w : {0.1f, 0.5f, 0.93f})
        probes.push_back((1.0f - w) * x + w * spline.KnotX(k + 1));
  }
  // Both signs' magnitudes from well under the smallest knot's to beyond the ends, a few dozen an
  // octave, so every sign table's cells and the floor between them are crossed.
  for (float m = 1e-4f; m < 4.0f * std::max(spline.GetRange().xMax, -spline.GetRange().xMin);
       m *= 1.03f) {
    probes.push_back(m);
    probes.push_back(-m);
  }
  float peak = 0.0f;
  for (const float x : probes)
    if (std::isfinite(spline.Evaluate(x))) peak = std::max(peak, std::fabs(spline.Evaluate(x)));
  for (const float x : probes) {
    const float want = spline.Evaluate(x), got = lookup.Evaluate(spline, x);
    // By fused multiply-adds, from the cells' expanded cubics where x lies in the cell's own
    // segment: the same value to rounding.
    const float fused = withRecords.EvaluateWith<true, true>(spline, x);
    // And from the segments' expanded cubics, without cell records.
    const float fusedBySegment = lookup.EvaluateWith<true>(spline, x);
    if (x > spline.GetRange().xMin && x < spline.GetRange().xMax) {
      const float expanded = ExpandedSegmentValue(spline, x);
      ASSERT_EQ(fused, expanded) << what << " fused from the cells at " << x;
      ASSERT_EQ(fusedBySegment, expanded) << what << " fused by segment at " << x;
    }
    if (std::isfinite(want)) {
      ASSERT_LE(std::fabs(fused - want), 2e-6f * std::max(std::fabs(want), 1e-3f * peak))
          << what << " fused at " << x << ": " << fused << " against " << want;
      ASSERT_LE(std::fabs(fusedBySegment - want), 2e-6f * std::max(std::fabs(want), 1e-3f * peak))
          << what << " fused by segment at " << x << ": " << fusedBySegment << " against " << want;
    }
    ASSERT_TRUE(got == want || (std::isnan(got) && std::isnan(want)))
        << what << " at " << x << ": " << got << " against " << want;
    // The feedback lookup gives the fused value itself, and the next input to rounding.
    if (std::isfinite(x)) {
      float next = 0.0f;
      const float current = withFeedback.EvaluateFeedback(spline, x, kE, next);
      ASSERT_TRUE(current == fused || (std::isnan(current) && std::isnan(fused))) << what << x;
      // With the segment of x as well: the same values, and the segment bisection finds inside
      // the knots, -1 where the spline answers.
      float nextWithSegment = 0.0f;
      std::int32_t segment = -2;
      const float withSegment =
          withFeedback.EvaluateFeedback(spline, x, kE, nextWithSegment, segment);
      ASSERT_TRUE(withSegment == current || (std::isnan(withSegment) && std::isnan(current)))
          << what << " with its segment at " << x;
      ASSERT_TRUE(nextWithSegment == next || (std::isnan(nextWithSegment) && std::isnan(next)))
          << what << " next with its segment at " << x;
      if (x > spline.GetRange().xMin && x < spline.GetRange().xMax)
        ASSERT_EQ(segment, spline.FindSegment(x)) << what << " segment at " << x;
      else
        ASSERT_EQ(segment, -1) << what << " segment beyond the knots at " << x;
      // With the cells taken ahead, as a solver's loop takes them once a slice: the same values
      // bit for bit, also from lookups without feedback cubics or without cell records.
      for (const SplineShearedLookup* ahead : {&withFeedback, &withRecords, &lookup}) {
        float nextAhead = 0.0f, nextPlain = 0.0f;
        const SplineShearedLookup::FeedbackCells taken = ahead->GetFeedbackCells();
        const float currentAhead = ahead->EvaluateFeedback(taken, spline, x, kE, nextAhead);
        const float currentPlain = ahead->EvaluateFeedback(spline, x, kE, nextPlain);
        ASSERT_TRUE(currentAhead == currentPlain ||
                    (std::isnan(currentAhead) && std::isnan(currentPlain)))
            << what << " with the cells taken ahead at " << x;
        ASSERT_TRUE(nextAhead == nextPlain || (std::isnan(nextAhead) && std::isnan(nextPlain)))
            << what << " next with the cells taken ahead at " << x;
        // And with the segment of x.
        std::int32_t segmentAhead = -2, segmentPlain = -3;
        const float withSegmentAhead =
            ahead->EvaluateFeedback(taken, spline, x, kE, nextAhead, segmentAhead);
        const float withSegmentPlain =
            ahead->EvaluateFeedback(spline, x, kE, nextPlain, segmentPlain);
        ASSERT_TRUE(withSegmentAhead == withSegmentPlain ||
                    (std::isnan(withSegmentAhead) && std::isnan(withSegmentPlain)))
            << what << " with its segment, the cells taken ahead, at " << x;
        ASSERT_TRUE(nextAhead == nextPlain || (std::isnan(nextAhead) && std::isnan(nextPlain)))
            << what << " next with its segment, the cells taken ahead, at " << x;
        ASSERT_EQ(segmentAhead, segmentPlain)
            << what << " segment, the cells taken ahead, at " << x;
      }
      if (std::isfinite(want)) {
        const double exact = double(kA) * x + double(kG) * want + kE;
        const double scale = std::fabs(double(kA) * x) + kE +
                             std::fabs(double(kG)) * std::max(std::fabs(want), 1e-3f * peak);
        ASSERT_LE(std::fabs(next - exact), 4e-6 * scale)
            << what << " next at " << x << ": " << next << " against " << exact;
      }
    }
    const float fromCell = withRecords.EvaluateWith<false, true>(spline, x);
    ASSERT_TRUE(fromCell == want || (std::isnan(fromCell) && std::isnan(want)))
        << what << " from its cell at " << x << ": " << fromCell << " against " << want;
  }
}

TEST(SplineShearedLookup, GivesTheSplinesValueForEveryShearedCurveAndRate) {
  for (const float rate : {44100.0f, 48000.0f, 96000.0f, 4.0f * 44100.0f, 4.0f * 192000.0f}) {
    for (const float drive : {0.0f, 0.5f, 1.0f}) {
      VL2::TubeScreamerTraitsDetails::KAlgorithm stage;
      stage.Build(rate, drive);
      ExpectLookupIsTheSpline(stage.spline, VL2::TubeScreamerTraitsDetails::kDiodeCells,
                              "tube screamer");
    }
    using namespace VL2::DynacompCompSectionTraitsDetails;
    const float k = -1e8f / (2.0f * rate + 100.0f);
    std::vector<float> v(kDetectorCount);
    for (std::size_t j = 0; j < kDetectorCount; ++j)
      v[j] = static_cast<float>(-1.0 + 2.0 * static_cast<double>(j) / (kDetectorCount - 1));
    AudioMath::SplineCubic detector(kDetectorCount);
    ASSERT_TRUE(detector.Build(v.data(), DetectorTable(), kDetectorCount,
                               AudioMath::SplineKnots::kArbitrary, k));
    ExpectLookupIsTheSpline(detector, kDetectorCells, "dynacomp detector");
  }
}

// A curve whose ends lie at different magnitudes, its knots crowded around 0 as a shear leaves
// them: beyond the nearer end's magnitude, the far side's lookups are still the spline's.
TEST(SplineShearedLookup, GivesTheSplinesValueForACurveWithUnevenEnds) {
  std::vector<float> x, y;
  for (int k = 40; k >= 1; --k) x.push_back(-0.3f * std::pow(0.85f, static_cast<float>(40 - k)));
  x.push_back(0.0f);
  for (int k = 1; k <= 60; ++k) x.push_back(2.5f * std::pow(0.88f, static_cast<float>(60 - k)));
  for (const float v : x) y.push_back(std::tanh(3.0f * v) + 0.2f * v * v);
  AudioMath::SplineCubic spline(x.size());
  ASSERT_TRUE(spline.Build(x.data(), y.data(), x.size(), AudioMath::SplineKnots::kArbitrary));
  ExpectLookupIsTheSpline(spline, 512, "uneven ends");
}

// A spline it cannot hold leaves every lookup to the spline; a rebuild for fewer knots packs the
// new curve, not a mix with the old one.
TEST(SplineShearedLookup, FallsBackBeyondItsCapacityAndFollowsARebuild) {
  const std::vector<float> x = {-2.0f, -1.0f, 0.0f, 0.5f, 3.0f}, y = {4.0f, 1.0f, 0.0f, 0.2f, 9.0f};
  AudioMath::SplineCubic spline(x.size());
  ASSERT_TRUE(spline.Build(x.data(), y.data(), x.size(), AudioMath::SplineKnots::kArbitrary));
  SplineShearedLookup small(3, 64);
  EXPECT_FALSE(small.Build(spline));
  EXPECT_EQ(small.Evaluate(spline, 0.25f), spline.Evaluate(0.25f));

  SplineShearedLookup lookup(x.size(), 64), withRecords(x.size(), 64, true);
  ASSERT_TRUE(lookup.Build(spline));
  ASSERT_TRUE(withRecords.Build(spline));
  ASSERT_TRUE(spline.Build(x.data() + 1, y.data() + 1, 3, AudioMath::SplineKnots::kArbitrary));
  ASSERT_TRUE(lookup.Build(spline));
  ASSERT_TRUE(withRecords.Build(spline));
  for (const float probe : {-0.9f, -0.5f, 0.25f, 0.49f, 0.7f, -5.0f}) {
    EXPECT_EQ(lookup.Evaluate(spline, probe), spline.Evaluate(probe)) << probe;
    EXPECT_EQ((withRecords.EvaluateWith<false, true>(spline, probe)), spline.Evaluate(probe))
        << probe;
  }
}

}  // namespace
