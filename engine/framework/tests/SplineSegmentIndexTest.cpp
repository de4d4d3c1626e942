#include "engine/framework/SplineSegmentIndex.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using namespace AudioEngine::AudioMath;

// The value's bits, so that NaN compares equal to NaN and -0 differs from +0.
std::uint32_t SegmentIndexBits(float v) { return std::bit_cast<std::uint32_t>(v); }

struct SegmentIndexCase {
  const char* name;
  std::vector<float> x, y;
  float shear;
};

std::vector<SegmentIndexCase> SegmentIndexCases() {
  std::vector<SegmentIndexCase> cases;
  // A diode pair sheared as a clipping stage's solver shears it: knots packed around 0, spread
  // over twelve octaves towards the ends.
  SegmentIndexCase diode{"diode", {}, {}, -41480.0f};
  const auto f = [](double u) { return 2.55e-9 * (std::exp(21.978022 * u) - 1.0); };
  for (int k = 0; k <= 200; ++k) {
    const double v = -1.0 + 0.01 * k;
    diode.x.push_back(static_cast<float>(v));
    diode.y.push_back(static_cast<float>(f(v) - f(-v)));
  }
  cases.push_back(diode);
  // Many even knots, a mild shear: the cells must still separate neighbours near 0.
  SegmentIndexCase even{"even", {}, {}, -2.0f};
  for (int k = 0; k <= 2000; ++k) {
    const double v = -1.0 + 0.001 * k;
    even.x.push_back(static_cast<float>(v));
    even.y.push_back(static_cast<float>(std::tanh(3.0 * v) + 0.2 * v * v));
  }
  cases.push_back(even);
  // All knots positive and uneven; no knot at 0.
  cases.push_back({"positive", {0.5f, 0.75f, 3.0f, 3.1f, 40.0f, 1000.0f}, {1, -2, 0, 5, 4, 2}, 0});
  // Three knots, the smallest case the index serves.
  cases.push_back({"three", {-1.0f, 0.0f, 2.0f}, {0.0f, 1.0f, 0.0f}, 0.0f});
  return cases;
}

// Every lookup must give the very value of the spline's own bisection, bit for bit: on each knot,
// one float either side of it, between knots, at random over the range and beyond both ends, and
// for the values no knot search can place.
TEST(SplineSegmentIndex, GivesTheSplinesOwnValueBitForBit) {
  for (const SegmentIndexCase& c : SegmentIndexCases()) {
    SCOPED_TRACE(c.name);
    SplineCubic spline(c.x.size());
    ASSERT_TRUE(spline.Build(c.x.data(), c.y.data(), c.x.size(), SplineKnots::kArbitrary, c.shear));
    for (std::size_t cells : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
      SplineSegmentIndex index(cells);
      index.Build(spline);
      std::vector<float> probes = {0.0f,
                                   -0.0f,
                                   1e-30f,
                                   -1e-30f,
                                   std::numeric_limits<float>::quiet_NaN(),
                                   std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity(),
                                   std::numeric_limits<float>::max(),
                                   -std::numeric_limits<float>::max()};
      for (std::size_t k = 0; k < spline.KnotCount(); ++k) {
        const float x = spline.KnotX(k);
        probes.push_back(x);
        probes.push_back(std::nextafter(x, -INFINITY));
        probes.push_back(std::nextafter(x, INFINITY));
        if (k + 1 < spline.KnotCount()) probes.push_back(0.5f * (x + spline.KnotX(k + 1)));
      }
      const float lo = spline.GetRange().xMin, hi = spline.GetRange().xMax;
      std::mt19937 random(11);
      std::uniform_real_distribution<float> wide(lo - 0.1f * (hi - lo), hi + 0.1f * (hi - lo));
      std::uniform_real_distribution<float> near(-0.05f, 0.05f);
      for (int k = 0; k < 20000; ++k) probes.push_back(k % 2 ? wide(random) : near(random));
      for (float x : probes)
        ASSERT_EQ(SegmentIndexBits(index.Evaluate(spline, x)), SegmentIndexBits(spline.Evaluate(x)))
            << "cells " << cells << " x " << x;
    }
  }
}

// A model rebuilds its spline for a new drive and then the index; the index must then follow the
// new knots, and an index over fewer than three knots must still answer as the spline does.
TEST(SplineSegmentIndex, FollowsARebuiltSplineAndServesTinyOnes) {
  const std::vector<SegmentIndexCase> cases = SegmentIndexCases();
  const SegmentIndexCase& diode = cases[0];
  SplineCubic spline(diode.x.size());
  SplineSegmentIndex index(4096);
  for (float shear : {-41480.0f, -500.0f, -9e5f}) {
    ASSERT_TRUE(spline.Build(diode.x.data(), diode.y.data(), diode.x.size(),
                             SplineKnots::kArbitrary, shear));
    index.Build(spline);
    for (std::size_t k = 0; k + 1 < spline.KnotCount(); ++k) {
      const float x = 0.25f * spline.KnotX(k) + 0.75f * spline.KnotX(k + 1);
      ASSERT_EQ(index.Evaluate(spline, x), spline.Evaluate(x)) << shear << " " << x;
    }
    // Where the knots are densest each cell's walk starts at most a segment before its x.
    for (std::size_t k = 90; k + 1 < 110; ++k) {
      const float x = spline.KnotX(k);
      EXPECT_LE(k - static_cast<std::size_t>(index.FirstSegment(index.Cell(x))), 2u) << shear;
    }
  }
  const float x[] = {-1.0f, 1.0f}, y[] = {2.0f, 4.0f};
  ASSERT_TRUE(spline.Build(x, y, 2, SplineKnots::kArbitrary));
  index.Build(spline);
  for (float v : {-2.0f, -0.5f, 0.0f, 0.7f, 3.0f})
    EXPECT_EQ(index.Evaluate(spline, v), spline.Evaluate(v));
}

}  // namespace
