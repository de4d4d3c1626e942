/*
 * Each law picks a segment by comparing the sample with fixed thresholds and evaluates that
 * segment's formula, keeping nothing between calls. Adjacent segments meet at the thresholds up to
 * rounding, so a change to one constant must be matched in its neighbours or the output jumps
 * there.
 */
#include "engine/framework/ClipLaws.h"

#include <cmath>

namespace AudioEngine::VL1 {

namespace {

// The laws' constants are the models' single-precision values; arithmetic on them runs in
// double precision.
constexpr double F(float value) { return static_cast<double>(value); }

}  // namespace

float PreampModernDistDetails::ClipFunction::operator()(float x) const {
  const double v = x;
  double y;
  // The sine's amplitude 0.4 times its rate 2.5 is 1, so the knee leaves the straight part without
  // a change of slope. It peaks a quarter period on, at 0.4 + (pi/2)/2.5 = 1.0283185; an input of
  // 0.7 gives about 0.673.
  if (x > 0.4f)
    y = x >= 1.0283185f ? F(0.8f) : (std::sin((v - F(0.4f)) * F(2.5f)) + 1.0) * F(0.4f);
  else if (x >= -0.4f)
    y = v;
  else
    y = x <= -1.0283185f ? -F(0.8f) : -F(0.4f) - std::sin((v + F(0.4f)) * -F(2.5f)) * F(0.4f);
  return static_cast<float>(y);
}

float PreampSolidStateDistDetails::ClipFunction::operator()(float x) const {
  constexpr double a = F(1.2500001f), b = F(3.0000005f), c = F(0.8000001f);
  const double v = x;
  // Strict comparisons in this order: -0.8 passes unchanged, 1.2 gives 1, -1.2 takes the knee.
  if (x < -1.2f) return -1.0f;
  if (x < -0.8f) return static_cast<float>(v * (v * a + b) + c);
  if (x < 0.8f) return x;
  // This parabola peaks at 1.2 and falls beyond it, so the limit has to take over there: without
  // it an input of 2 would give 0.2.
  if (x < 1.2f) return static_cast<float>(v * (b - v * a) - c);
  return 1.0f;
}

float PreampVoxAC30Details::ClipFunction::operator()(float x) const {
  const double v = x;
  double y;
  if (x > 1.1f)
    y = x >= 1.4141592f ? F(1.3f)
                        : F(1.1f) + F(0.19999993f) * std::sin((v - F(1.1f)) * F(5.000002f));
  else if (x >= -1.0f)
    y = v;
  else
    y = x <= -1.314159f ? F(-1.2f) : -1.0 - F(0.20000005f) * std::sin((v + 1.0) * F(-4.999999f));
  return static_cast<float>(y);
}

float PreampFenderBassmanDetails::ClipFunction::operator()(float x) const {
  const double v = x;
  // The rational knee starts at (0.21 - 0.09) / 0.4 = 0.3 with a slope of 1, which joins it
  // smoothly to the straight part; an input of 1 gives about 0.555.
  double y;
  if (x > 0.3f)
    y = (F(0.7f) * v - F(0.09f)) / (v + F(0.09999996f));
  else if (x >= -0.5f)
    y = v;
  else
    y = x <= -0.8455753f ? F(-0.72f) : -0.5 - F(0.22000003f) * std::sin((v + 0.5) * F(-4.545454f));
  return static_cast<float>(y);
}

float PreampMesaDualRectifierDetails::ClipFunction::operator()(float x) const {
  constexpr double top = F(106.153f), bottom = F(154.213f);
  // The gain spends the curve early: an input of 0.001 gives u = 5.011 and about 0.534, -0.001
  // gives about -0.672, and both sides saturate near 0.02 in magnitude. Zero takes the lower half
  // and gives zero.
  const double u = F(5011.0f) * x;
  double p;
  if (u > 0.0) {
    if (u < 5.0) {
      p = u * (19.0 + u * (0.446135 - u * 0.166907));
    } else if (u < 10.0) {
      const double v = u - 5.0;
      p = 85.29 + v * (10.943325 + v * (-2.05747 + v * 0.128641));
    } else if (u < 100.0) {
      // Written from both ends, so the line meets the saturation exactly at u = 100.
      p = 104.65 + (u - 10.0) * (top - 104.65) / 90.0;
    } else {
      p = top;
    }
  } else {
    const double e = -u;
    if (e < 7.0) {
      p = -100.0 * e * (0.17 + e * (0.02193520408163 - e * 0.00260473760933));
    } else if (e < 10.0) {
      const double w = e - 7.0;
      p = -100.0 *
          (1.3714 + w * (0.09419642857143 + w * (-0.03276428571429 + w * 0.00382182539683)));
    } else if (e < 100.0) {
      p = -146.23 - (e - 10.0) * (bottom - 146.23) / 90.0;
    } else {
      p = -bottom;
    }
  }
  return static_cast<float>(F(0.00625f) * p);
}

float PreampSolidStateCleanDetails::ClipFunction::operator()(float x) const {
  constexpr double square = F(0.62499994f), offset = F(0.39999998f);
  const double v = x;
  if (x < -1.6000001f) return -1.2f;
  if (x < -0.8f) return static_cast<float>(square * v * v + 2.0 * v + offset);
  if (x < 0.8f) return x;
  if (x < 1.6000001f) return static_cast<float>(-square * v * v + 2.0 * v - offset);
  return 1.2f;
}

float PreampVintageCrunchDetails::ClipFunction::operator()(float x) const {
  constexpr double knee = F(0.96f), amplitude = F(0.24000007f), rate = F(4.1666656f);
  const double v = x;
  if (x <= -1.3369912f) return -1.2f;
  if (x < -0.96f) return static_cast<float>(-(knee + amplitude * std::sin(rate * (-v - knee))));
  if (x <= 0.96f) return x;
  if (x < 1.3369912f) return static_cast<float>(knee + amplitude * std::sin(rate * (v - knee)));
  return 1.2f;
}

// There is no knee, so the slope drops from 1 to 0 at both limits. NaN fails both tests and passes
// through.
float PreampFuzzDetails::ClipFunction::operator()(float x) const {
  if (x > 0.8f) return 0.8f;
  if (x < -0.45f) return -0.45f;
  return x;
}

}  // namespace AudioEngine::VL1
