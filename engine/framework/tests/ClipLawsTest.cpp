/*
 * Checks the clipping laws and compressor curves against reference numbers. The closed-form laws
 * are wrapped as std::function, so that tables of cases can run them through the same loops for
 * values, joins and limits. The spline laws are checked through their tables, their end behaviour
 * and the agreement of separate instances. Where a comparison is exact, the expected value is
 * formed with the same table data and rounding as the law is meant to use.
 */
#include "engine/framework/ClipLaws.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "engine/framework/ClipTables.h"
#include "engine/framework/CompressorCurves.h"

namespace {

using namespace AudioEngine::VL1;
using Law = std::function<float(float)>;

// The case tables below keep references to these members, so the Laws object must outlive them.
struct Laws {
  Law modernDist = PreampModernDistDetails::ClipFunction{};
  Law solidStateDist = PreampSolidStateDistDetails::ClipFunction{};
  Law vox = PreampVoxAC30Details::ClipFunction{};
  Law bassman = PreampFenderBassmanDetails::ClipFunction{};
  Law mesa = PreampMesaDualRectifierDetails::ClipFunction{};
  Law solidStateClean = PreampSolidStateCleanDetails::ClipFunction{};
  Law crunch = PreampVintageCrunchDetails::ClipFunction{};
  Law fuzz = PreampFuzzDetails::ClipFunction{};
};

TEST(ClipLaws, ValuesOfEveryClosedFormLaw) {
  const Laws l;
  struct Case {
    const char* model;
    const Law& law;
    float x, y;
    // With 0 the result must equal y exactly.
    double tolerance;
  };
  // The expected values can be recomputed. ModernDist between its knees fits 0.4 + 0.4 sin((x -
  // 0.4) / 0.4): at 0.7 that is 0.4 + 0.4 sin(0.75) = 0.6726555. SolidStateDist between 0.8 and
  // 1.2 fits x - (x - 0.8)^2 / 0.8: at 0.9 that is 0.9 - 0.01 / 0.8 = 0.8875.
  const Case cases[] = {
      {"ModernDist", l.modernDist, 0.3f, 0.3f, 0},
      {"ModernDist", l.modernDist, 0.4f, 0.4f, 0},
      {"ModernDist", l.modernDist, 0.7f, 0.6726555f, 1e-7},
      {"ModernDist", l.modernDist, 1.0f, 0.7989980f, 1e-7},
      {"ModernDist", l.modernDist, 2.0f, 0.8f, 0},
      {"ModernDist", l.modernDist, -0.7f, -0.6726555f, 1e-7},
      {"ModernDist", l.modernDist, -2.0f, -0.8f, 0},
      {"SolidStateDist", l.solidStateDist, 0.5f, 0.5f, 0},
      {"SolidStateDist", l.solidStateDist, 0.8f, 0.8f, 3e-7},
      {"SolidStateDist", l.solidStateDist, 0.9f, 0.8875f, 3e-7},
      {"SolidStateDist", l.solidStateDist, 1.0f, 0.9500003f, 1e-7},
      {"SolidStateDist", l.solidStateDist, 1.1f, 0.9875f, 3e-7},
      {"SolidStateDist", l.solidStateDist, 1.2f, 1.0f, 0},
      {"SolidStateDist", l.solidStateDist, 3.0f, 1.0f, 0},
      {"SolidStateDist", l.solidStateDist, -0.8f, -0.8f, 0},
      {"SolidStateDist", l.solidStateDist, -1.0f, -0.9500003f, 1e-7},
      {"SolidStateDist", l.solidStateDist, -1.2f, -1.0f, 5e-7},  // through the knee
      {"SolidStateDist", l.solidStateDist, -2.0f, -1.0f, 0},
      {"VoxAC30", l.vox, 1.0f, 1.0f, 0},
      {"VoxAC30", l.vox, 1.1f, 1.1f, 0},
      {"VoxAC30", l.vox, 2.0f, 1.3f, 0},
      {"VoxAC30", l.vox, -1.0f, -1.0f, 0},
      {"VoxAC30", l.vox, -5.0f, -1.2f, 0},
      {"FenderBassman", l.bassman, 0.3f, 0.3f, 1e-7},
      {"FenderBassman", l.bassman, 1.0f, 0.5545455f, 1e-7},
      {"FenderBassman", l.bassman, -0.5f, -0.5f, 0},
      {"FenderBassman", l.bassman, -2.0f, -0.72f, 0},
      {"MesaDualRectifier", l.mesa, 0.0f, 0.0f, 0},
      {"MesaDualRectifier", l.mesa, 0.0199561f, 0.66345626f, 1e-7},
      {"MesaDualRectifier", l.mesa, 1.0f, 0.66345626f, 1e-7},
      {"MesaDualRectifier", l.mesa, -0.0199561f, -0.96383125f, 1e-7},
      {"MesaDualRectifier", l.mesa, -1.0f, -0.96383125f, 1e-7},
      {"MesaDualRectifier", l.mesa, 5.0f / 5011.0f, 0.00625f * 85.29f, 1e-6},
      {"MesaDualRectifier", l.mesa, -7.0f / 5011.0f, -0.00625f * 137.14f, 1e-6},
      {"SolidStateClean", l.solidStateClean, 0.5f, 0.5f, 0},
      {"SolidStateClean", l.solidStateClean, 1.2f, 1.1f, 2e-7},
      {"SolidStateClean", l.solidStateClean, -1.2f, -1.1f, 2e-7},
      {"SolidStateClean", l.solidStateClean, 1.6000001f, 1.2f, 0},
      {"SolidStateClean", l.solidStateClean, -9.0f, -1.2f, 0},
      {"VintageCrunch", l.crunch, 0.96f, 0.96f, 0},
      {"VintageCrunch", l.crunch, 1.0f, 0.99982f, 1e-5},
      {"VintageCrunch", l.crunch, 1.2f, 1.16195f, 1e-5},
      {"VintageCrunch", l.crunch, -1.2f, -1.16195f, 1e-5},
      {"VintageCrunch", l.crunch, 1.3369912f, 1.2f, 0},
      {"Fuzz", l.fuzz, 1.0f, 0.8f, 0},
      {"Fuzz", l.fuzz, -1.0f, -0.45f, 0},
      {"Fuzz", l.fuzz, 0.3f, 0.3f, 0},
      {"Fuzz", l.fuzz, -0.3f, -0.3f, 0},
  };
  for (const Case& c : cases) EXPECT_NEAR(c.law(c.x), c.y, c.tolerance) << c.model << " at " << c.x;
  // The positive side nears 0.7 without a hard stop. The row at 1.0 fits 0.3 + 0.4 x 0.7 / (0.7 +
  // 0.4) = 0.5545455, and the same expression gives about 0.698 at 100.
  EXPECT_LT(l.bassman(100.0f), 0.7f);
}

// Each law joins its pieces without a step, and the soft knees without a bend: the value and the
// slope just below and just above every knee agree.
TEST(ClipLaws, ContinuousAtEveryKnee) {
  const Laws l;
  struct Case {
    const char* model;
    const Law& law;
    float knee;
    bool smooth;  // slope continuous too
  };
  const Case cases[] = {
      {"ModernDist", l.modernDist, 0.4f, true},
      {"ModernDist", l.modernDist, 1.0283185f, true},
      {"ModernDist", l.modernDist, -0.4f, true},
      {"ModernDist", l.modernDist, -1.0283185f, true},
      {"SolidStateDist", l.solidStateDist, 0.8f, true},
      {"SolidStateDist", l.solidStateDist, 1.2f, true},
      {"SolidStateDist", l.solidStateDist, -0.8f, true},
      {"SolidStateDist", l.solidStateDist, -1.2f, true},
      {"VoxAC30", l.vox, 1.1f, true},
      {"VoxAC30", l.vox, 1.4141592f, true},
      {"VoxAC30", l.vox, -1.0f, true},
      {"VoxAC30", l.vox, -1.314159f, true},
      {"FenderBassman", l.bassman, 0.3f, true},
      {"FenderBassman", l.bassman, -0.5f, true},
      {"FenderBassman", l.bassman, -0.8455753f, true},
      {"MesaDualRectifier", l.mesa, 5.0f / 5011, false},
      {"MesaDualRectifier", l.mesa, 10.0f / 5011, false},
      {"MesaDualRectifier", l.mesa, 100.0f / 5011, false},
      {"MesaDualRectifier", l.mesa, -7.0f / 5011, false},
      {"MesaDualRectifier", l.mesa, -10.0f / 5011, false},
      {"MesaDualRectifier", l.mesa, -100.0f / 5011, false},
      {"SolidStateClean", l.solidStateClean, 0.8f, true},
      {"SolidStateClean", l.solidStateClean, 1.6000001f, true},
      {"SolidStateClean", l.solidStateClean, -0.8f, true},
      {"SolidStateClean", l.solidStateClean, -1.6000001f, true},
      {"VintageCrunch", l.crunch, 0.96f, true},
      {"VintageCrunch", l.crunch, 1.3369912f, true},
      {"VintageCrunch", l.crunch, -0.96f, true},
      {"VintageCrunch", l.crunch, -1.3369912f, true},
  };
  for (const Case& c : cases) {
    // The step scales with the knee, because MesaDualRectifier's first knee is near 0.001 and
    // others lie above 1. A knee at 0 would give a zero step and a division by zero.
    const double h = 2e-4 * std::fabs(c.knee);
    auto at = [&](double x) { return static_cast<double>(c.law(static_cast<float>(x))); };
    const double below = at(c.knee - h), above = at(c.knee + h);
    // The added 1e-3 keeps the tolerance above zero even for a law value near 0.
    const double scale = std::fabs(at(c.knee)) + 1e-3;
    // A step would show as a jump far larger than what the slope covers over 2h.
    const double slopeBelow = (at(c.knee - h) - at(c.knee - 2 * h)) / h;
    const double slopeAbove = (at(c.knee + 2 * h) - at(c.knee + h)) / h;
    // On a straight line of slope m both sides are 2hm, so what remains is the step at the knee,
    // held to a thousandth of the value there.
    EXPECT_NEAR(above - below, 0.5 * (slopeBelow + slopeAbove) * 2 * h, 1e-3 * scale)
        << c.model << " " << c.knee;
    if (c.smooth) {
      // At SolidStateDist's knee of 0.8, h is 1.6e-4 and the slope goes from 1 to about 0.9994,
      // well within 0.02. A hard corner from slope 1 into a flat limit would differ by 1.
      EXPECT_NEAR(slopeBelow, slopeAbove, 0.02) << c.model << " " << c.knee;
    }
  }
  // MesaDualRectifier's small-signal slopes.
  const float dx = 1e-8f;
  // The input must stay far below the first knee at 5 / 5011, about 0.001, to give the slope at 0
  // itself: the chord up to that knee is only 0.5330625 x 5011 / 5 = 534.
  EXPECT_NEAR(l.mesa(dx) / dx, 595.06, 0.01);
  EXPECT_NEAR(l.mesa(-dx) / -dx, 532.42, 0.01);
}

TEST(ClipLaws, LimitsHoldForAnyInput) {
  const Laws l;
  struct Case {
    const char* model;
    const Law& law;
    float low, high;
  };
  const Case cases[] = {{"ModernDist", l.modernDist, -0.8f, 0.8f},
                        {"SolidStateDist", l.solidStateDist, -1, 1},
                        {"VoxAC30", l.vox, -1.2f, 1.3f},
                        {"FenderBassman", l.bassman, -0.72f, 0.7f},
                        {"MesaDualRectifier", l.mesa, -0.96383125f, 0.66345626f},
                        {"SolidStateClean", l.solidStateClean, -1.2f, 1.2f},
                        {"VintageCrunch", l.crunch, -1.2f, 1.2f},
                        {"Fuzz", l.fuzz, -0.45f, 0.8f}};
  for (const Case& c : cases) {
    // Minus infinity lets the first sample pass the rising check; each law starts afresh.
    float previous = -std::numeric_limits<float>::infinity();
    for (float x = -4.0f; x <= 4.0f; x += 0.001f) {
      const float y = c.law(x);
      // The knees' stored constants may pass a limit by a few single-precision steps.
      ASSERT_GE(y, c.low - 5e-7f) << c.model << " " << x;
      ASSERT_LE(y, c.high + 5e-7f) << c.model << " " << x;
      // Every first-generation closed-form law rises (or holds) with its input.
      ASSERT_GE(y, previous - 5e-7f) << c.model << " " << x;
      previous = y;
    }
    // At the largest finite inputs the limits hold without the sweep's tolerance, and an overflow
    // that ended in NaN would fail both comparisons.
    for (float far : {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()}) {
      EXPECT_GE(c.law(far), c.low) << c.model << " " << far;
      EXPECT_LE(c.law(far), c.high) << c.model << " " << far;
    }
  }
}

using SuproClip = PreampSuproLate50sDetails::ClipperDetails::ClipSpline;
using JcmClip = PreampMarshallJcm900Details::ClipperDetails::ClipSpline;
using ThdClip = PreampTHDBivalveDetails::ClipperDetails::ClipSpline;
using EasyBassClip = PreampEasyBassDetails::ClipperDetails::ClipSpline;

TEST(SplineClips, EasyBassFollowsItsShape) {
  const EasyBassClip clip;
  const auto& points = clip.Spline().Curve().points;
  ASSERT_EQ(points.size(), 201u);
  EXPECT_EQ(points[0].x, -32.0);
  // The middle point lies just below 0, so 0 itself is not a point and its value comes from inside
  // a segment.
  EXPECT_EQ(points[100].x, -7.152557373046875e-7);  // -3 / 2^22
  EXPECT_EQ(points[200].x, static_cast<double>(31.999998f));
  // Evenly spaced points put point 95 near -32 + 95 x 0.32 = -1.6, where the shape gives
  // -sqrt(atan(1.6^2)) = -1.0947.
  EXPECT_EQ(points[95].y, static_cast<double>(-1.0947137f));
  EXPECT_EQ(points[200].y, static_cast<double>(1.2529244f));
  struct Case {
    float x, y;
    double tolerance;
  };
  // Beyond the last point the law goes on in a straight line with the end slope, about 2.44e-5, so
  // 1000 gives 1.2529 + 968 x 2.44e-5 = 1.2765. That is above the 1.2533 the shape itself
  // approaches, so this law has no fixed limit.
  for (const Case& c : {Case{0.0f, 0.0f, 1e-8}, Case{0.01f, 0.0100119f, 2e-7},
                        Case{1.0f, 0.8862967f, 2e-7}, Case{2.0f, 1.1514465f, 2e-7},
                        Case{0.316228f, 0.315700f, 2e-6}, Case{32.0f, 1.2529244f, 2e-7},
                        Case{1000.0f, 1.2765f, 1e-4}, Case{-1000.0f, -1.2765f, 1e-4}})
    EXPECT_NEAR(clip(c.x), c.y, c.tolerance) << c.x;
  for (float x = 0.0f; x <= 40.0f; x += 0.01f) ASSERT_LE(std::fabs(clip(x) + clip(-x)), 3e-7f) << x;
  // Within a spline segment the law stays near the shape it was sampled from.
  for (float x = 0.05f; x < 32.0f; x += 0.0371f) {
    // This expression is positive for either sign of x, so only positive inputs are compared; the
    // symmetry loop above covers the negative side.
    const double shape = std::sqrt(std::atan(static_cast<double>(x) * x));
    ASSERT_NEAR(clip(x), shape, 6e-4) << x;
  }
}

TEST(SplineClips, ThdBivalveSaturatesAtItsEndValuesAndNeverBeyond) {
  const ThdClip clip;
  EXPECT_NEAR(clip.InputScale(), 1.80936e-4, 1e-9);
  // The plateaus are the table's end rows times the output scale: 196.66 / 197 = 0.998274 at the
  // top and -148.924 / 197 = -0.755959 at the bottom. The product is formed in double and rounded
  // once, which the exact comparisons below rely on.
  const float top =
      static_cast<float>(static_cast<double>(ThdBivalveClipTable().back()) * clip.OutputScale());
  const float bottom =
      static_cast<float>(static_cast<double>(ThdBivalveClipTable().front()) * clip.OutputScale());
  EXPECT_NEAR(top, 0.998274f, 1e-6);
  EXPECT_NEAR(bottom, -0.755959f, 1e-6);
  // 276.4 x 1.80936e-4 = 0.05001, just past the table's last point at 0.05, so from here on the
  // end value is held.
  for (float x : {276.4f, 300.0f, 1e4f, std::numeric_limits<float>::max()}) {
    EXPECT_EQ(clip(x), top) << x;
    EXPECT_EQ(clip(-x), bottom) << x;
  }
  float low = 0, high = 0;
  for (float x = -400.0f; x <= 400.0f; x += 0.01f) {
    low = std::min(low, clip(x));
    high = std::max(high, clip(x));
  }
  // Equality with the ends shows that the spline does not overshoot them anywhere in the sweep.
  EXPECT_EQ(high, top);
  EXPECT_EQ(low, bottom);
  EXPECT_NEAR(clip(0.0f), 0.0f, 1e-9);
  EXPECT_NEAR(clip(0.01f), 0.01f / 197, 1e-8);
  EXPECT_NEAR(clip(177.0f), 0.99818f, 2e-5);
  // Past the abrupt stop the law stays on its plateau: within its stated band, down to the
  // 196.640 / 197 = 0.998173 of the table's own row at 0.035, with no dip below it where the
  // spline rings after the stop. Below, the same for the negative end.
  for (float x = 177.0f; x <= 400.0f; x += 0.25f) {
    // 177 x 1.80936e-4 = 0.0320, the table row where the curve has just stopped rising steeply.
    ASSERT_GE(clip(x), 0.99816f) << x;
    ASSERT_LE(clip(x), top) << x;
    // The negative end stops later, so its input is moved on by 39: x = 177 tests -216, which
    // scales to -0.0391, just past the row at -0.039.
    ASSERT_LE(clip(-x - 39.0f), -0.7530f) << -x - 39.0f;
    ASSERT_GE(clip(-x - 39.0f), bottom) << -x - 39.0f;
  }
}

TEST(SplineClips, MarshallJcm900HoldsItsEnds) {
  const JcmClip clip;
  EXPECT_EQ(clip.Spline().Curve().points.size(), 401u);
  // The table covers -1 to 1 in 400 steps of 0.005, so 1.0 is already its last point and larger
  // inputs must return the same value.
  for (float x : {1.0f, 1.5f, 1e9f}) {
    EXPECT_EQ(clip(x), 70.5627f) << x;
    EXPECT_EQ(clip(-x), -69.8652f) << x;
  }
  EXPECT_NEAR(clip(0.0f), 0.0f, 1e-6);
  // 0.02 falls on table row (0.02 + 1) / 0.005 = 204, so this checks a point and not the curve
  // between points.
  EXPECT_NEAR(clip(0.02f), 54.1813f, 1e-4);
}

TEST(SplineClips, SuproLate50sFollowsItsStraightContinuationUnclamped) {
  const SuproClip clip;
  EXPECT_NEAR(clip.InputScale(), 1.0 / 2064.4, 1e-8);
  EXPECT_EQ(clip.OutputScale(), 0.008928572f);
  const auto& range = clip.Spline().GetRange();
  // The negative slope at the left end makes the output climb again as the input falls below the
  // table.
  EXPECT_NEAR(range.slopeFirst, -4.844, 0.01);
  EXPECT_NEAR(range.slopeLast, 0.0559, 0.003);
  // The check values of the continuation, by the scaled input u.
  struct Case {
    double u, y;
  };
  // For u = -1, which is 0.9 below the first point at -0.1, the line gives (-111.562 + 0.9 x
  // 4.844) x 0.008928572 = -0.9572. It reaches zero at -0.1 - 111.562 / 4.844, about -23.1.
  for (const Case& c :
       {Case{1, 0.8673}, Case{10, 0.8718}, Case{1e4 / 2064.4, 0.8692}, Case{-0.2, -0.9918},
        Case{-1, -0.9572}, Case{-10, -0.5679}, Case{-23.1, 0.0}}) {
    const float x = static_cast<float>(c.u / clip.InputScale());
    EXPECT_NEAR(clip(x), c.y, 1.5e-3) << c.u;
  }
  // Far below the table the line has crossed zero and keeps going: no hold, no clamp.
  for (float u : {-0.5f, -30.0f, -1e4f}) {
    const float x = u / clip.InputScale();
    // Dividing by the scale and multiplying back may land on a neighbour of u, so the scaled input
    // is formed again as a float product; the comparison below is exact.
    const float scaled = x * clip.InputScale();
    const double line =
        range.yFirst + range.slopeFirst * (static_cast<double>(scaled) - range.xFirst);
    EXPECT_EQ(clip(x), static_cast<float>(line * clip.OutputScale())) << u;
  }
  EXPECT_GT(clip(-1e4f / clip.InputScale()), 0.0f);
  EXPECT_NEAR(clip(0.0f), 0.0f, 1e-12);
  // 1e-36 / 2064.4 is about 4.8e-40, below the smallest normal float of about 1.2e-38.
  EXPECT_EQ(clip(1e-36f), clip(0.0f));  // a subnormal scaled input counts as zero
}

TEST(SplineClips, EveryCopyAndEveryInstanceIsTheSameLaw) {
  // The oversampled variant builds its own law; it must be the same function bit for bit.
  auto same = [](const auto& a, const auto& b, float scale) {
    // The scale stretches this sweep past both ends of each table: 1.5 takes JcmClip to inputs of
    // 3, where its table ends at 1, and 40 takes EasyBassClip to 80, where its points end near 32.
    for (float x = -2.0f; x <= 2.0f; x += 0.00037f)
      if (a(x * scale) != b(x * scale)) return false;
    return true;
  };
  const SuproClip supro;
  const JcmClip jcm;
  const ThdClip thd;
  const EasyBassClip bass;
  EXPECT_TRUE(same(supro, SuproClip(), 300.0f));
  EXPECT_TRUE(same(jcm, JcmClip(), 1.5f));
  EXPECT_TRUE(same(thd, ThdClip(), 400.0f));
  EXPECT_TRUE(same(bass, EasyBassClip(), 40.0f));
  const EasyBassClip copy(bass);
  EXPECT_TRUE(same(bass, copy, 40.0f));
}

// The generated tables pass through every value their models state.
TEST(SplineClips, TablesHoldTheTellingRows) {
  // A table holds values only; a is the input of its first row and step the distance between rows.
  struct Row {
    std::span<const float> table;
    double a, step, x;
    float y;
  };
  const auto supro = SuproLate50sClipTable();
  const auto jcm = MarshallJcm900ClipTable();
  const auto thd = ThdBivalveClipTable();
  const Row rows[] = {
      {supro, -0.1, 0.001, -0.1, -111.562f},  {supro, -0.1, 0.001, -0.03, -66.8661f},
      {supro, -0.1, 0.001, 0.0, 0.0f},        {supro, -0.1, 0.001, 0.005, 10.2113f},
      {supro, -0.1, 0.001, 0.1, 97.0865f},    {jcm, -1.0, 0.005, -1.0, -69.8652f},
      {jcm, -1.0, 0.005, -0.005, -21.9848f},  {jcm, -1.0, 0.005, 0.25, 66.0641f},
      {jcm, -1.0, 0.005, 1.0, 70.5627f},      {thd, -0.05, 0.001, -0.05, -148.924f},
      {thd, -0.05, 0.001, -0.039, -148.312f}, {thd, -0.05, 0.001, 0.031, 194.625f},
      {thd, -0.05, 0.001, 0.032, 196.629f},   {thd, -0.05, 0.001, 0.05, 196.66f},
  };
  for (const Row& r : rows) {
    // Rounding is needed because the quotient may fall just short of a whole number: (-0.03 + 0.1)
    // / 0.001 should give row 70, and truncation could give 69.
    const auto index = static_cast<std::size_t>(std::lround((r.x - r.a) / r.step));
    EXPECT_EQ(r.table[index], r.y) << r.x;
  }
}

namespace Dynacomp = AudioEngine::VL2::DynacompCompSectionTraitsDetails;

TEST(CompressorCurves, SplinesAtTheirReferencePoints) {
  const auto& neg = Dynacomp::ClipperNegBounds();
  const auto& pos = Dynacomp::ClipperPosBounds();
  const auto& ron = Dynacomp::ROnFunctionBounds();
  EXPECT_EQ(neg.GetRange().xFirst, -1.8000000636675395e-5);
  EXPECT_EQ(neg.GetRange().xLast, 9.99000039882958e-4);
  EXPECT_EQ(neg.Curve().points.size(), 1018u);
  EXPECT_EQ(ron.Curve().points.size(), 2001u);
  struct Case {
    const char* name;
    const AudioEngine::AudioMath::SplineCubicDouble& spline;
    double first, middle, last, smallest, slopeFirst, slopeLast;
  };
  const Case cases[] = {
      {"ClipCurveNeg", neg, 9.0, 6.8196, 9.283278, 4.569, 0.0, 4851.0},
      {"ClipCurvePos", pos, 0.0, 6.8113, 9.277479, 0.0, 0.0, 4854.0},
      {"ROnCurve", ron, 7.24828e11, 7.4508e11, 128.823, 104.70, 1.627e10, 101.06575}};
  for (const Case& c : cases) {
    const auto& points = c.spline.Curve().points;
    const auto& r = c.spline.GetRange();
    EXPECT_EQ(c.spline.Evaluate(r.xFirst), c.first) << c.name;
    EXPECT_EQ(c.spline.Evaluate(r.xLast), c.last) << c.name;
    // This is the middle by index, not by x: point 509 of the 1018 in ClipCurveNeg.
    EXPECT_NEAR(points[points.size() / 2].y, c.middle, 1e-9 * c.middle) << c.name;
    // The ends do not bound the curve: ClipCurveNeg dips to 4.569 between end values of 9.0 and
    // 9.283278, so all the points are searched.
    double smallest = points[0].y;
    for (const auto& p : points) smallest = std::min(smallest, p.y);
    EXPECT_NEAR(smallest, c.smallest, 1e-12) << c.name;
    // The cubics meet the imposed end slopes.
    EXPECT_NEAR(c.spline.SegmentSlope(0, r.xFirst), c.slopeFirst,
                1e-6 * std::fabs(c.slopeFirst) + 1e-6)
        << c.name;
    // The last slopes are all above zero, so a purely relative tolerance works here; two of the
    // first slopes are 0, which is why the check above adds 1e-6.
    EXPECT_NEAR(c.spline.SegmentSlope(r.lastSegment, r.xLast), c.slopeLast, 1e-6 * c.slopeLast)
        << c.name;
    // The stored slope must be the imposed number itself, while the one worked out from the
    // segment's cubic may carry rounding.
    EXPECT_EQ(r.slopeFirst, c.slopeFirst) << c.name;
  }
  EXPECT_EQ(neg.Derivative(neg.GetRange().xFirst), 0.0);
  // Between its points each spline stays within the span of its curve's values.
  const auto& ronPoints = ron.Curve().points;
  // Writing i + 1 on the left avoids subtracting from an unsigned size. The step of 7 samples
  // every seventh segment at its midpoint.
  for (std::size_t i = 0; i + 1 < ronPoints.size(); i += 7) {
    const double x = 0.5 * (ronPoints[i].x + ronPoints[i + 1].x);
    // The values fall from about 7e11 to near 100, so a cubic that swung between points could go
    // far too low. The bound sits just under the smallest point, 104.70.
    ASSERT_GT(ron.Evaluate(x), 100.0) << x;
  }
}

}  // namespace
