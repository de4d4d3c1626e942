/*
 * Runs tone stacks as small linear state-space models whose matrices are written out as functions
 * of the knobs. Knob values go through MapControls first, because its limits keep the divisors in
 * ComputeMatrices away from zero. UpdateNetwork then calls ComputeMatrices and Discretise in that
 * order, and ProcessSamples advances the state with the result. The derived classes supply the
 * formulas for A, B, C and D; the base class owns the state, the discretisation and the output
 * gain.
 */
#include "engine/models/preamp/ToneEqStateSpace.h"

#include <algorithm>
#include <cmath>

#include "engine/framework/LinearAlgebra.h"
#include "engine/models/stomps/FlushSubnormal.h"

namespace AudioEngine::VL1 {

namespace {
constexpr float kStateSpaceAudioTaper = 3.321928024291992f;
}  // namespace

// The matrix m starts as kI - A and is inverted in place, after which m times B gives bd_ and m
// times (kI + A) gives ad_. C and D need no conversion, so ProcessSamples uses them as
// ComputeMatrices left them.
template <int N>
void ToneEqSchematicStateSpace<N>::Discretise(float sampleRate) {
  const double k = 2.0 * static_cast<double>(sampleRate);
  Matrix m;
  for (int i = 0; i < N * N; ++i) m[i] = -a_[i];
  for (int i = 0; i < N; ++i) m[i * N + i] += k;
  // Leaving here comes before the first write to ad_ or bd_, so the two cannot end up half
  // updated.
  if (GaussJordanInvert(m.data(), N) != 0) return;
  for (int r = 0; r < N; ++r) {
    double bd = 0;
    for (int j = 0; j < N; ++j) bd += m[r * N + j] * b_[j];
    bd_[r] = bd;
    for (int c = 0; c < N; ++c) {
      // The k term is the kI part of kI + A; the loop below adds the product with A.
      double sum = m[r * N + c] * k;
      for (int j = 0; j < N; ++j) sum += m[r * N + j] * a_[j * N + c];
      ad_[r * N + c] = sum;
    }
  }
}

template <int N>
void ToneEqSchematicStateSpace<N>::ProcessSamples(const float* in, float* out, std::uint32_t count,
                                                  float, float, float, float,
                                                  AntiDenormalNoiseState& noise) {
  for (std::uint32_t n = 0; n < count; ++n) {
    const double u = static_cast<double>(in[n]) + noise.Next();
    const double drive = u + uPrevious_;
    // The new state is built apart from x_, because each row reads the whole old state.
    Vector next;
    for (int r = 0; r < N; ++r) {
      double sum = bd_[r] * drive;
      for (int c = 0; c < N; ++c) sum += ad_[r * N + c] * x_[c];
      next[r] = FlushSubnormal(sum);
    }
    // The output uses the state just computed and the current input, so it must follow the loop
    // above and cannot use x_ before it is replaced.
    double y = d_ * u;
    for (int r = 0; r < N; ++r) y += c_[r] * next[r];
    x_ = next;
    // The stored input includes its guard noise, so the next sum adds the same value that was used
    // here.
    uPrevious_ = u;
    out[n] = static_cast<float>(gain_ * FlushSubnormal(y));
  }
}

// The template bodies are in this file and the header declares these sizes extern. Another N needs
// a line in both places, or its users will not link.
template class ToneEqSchematicStateSpace<3>;
template class ToneEqSchematicStateSpace<4>;

// ---- MesaDualRectifier ----

namespace {
// One polynomial coefficient of the network's transfer function as a sum of monomials in
// b, m, t; columns: 1, b, m, t, bm, bt, mt, m^2, t^2, bmt, bt^2, m^2 t, m t^2.
using MesaRow = std::array<double, 13>;

// Entries left out at the end of a row are zero. There is no row for the constant term, so the
// transfer function is zero at DC.
constexpr MesaRow kMesaNumerator[4] = {
    // N1
    {4.901072909e10, 1.960429164e12, 5.07357444e10, -1.72501531e10},
    // N2
    {15543910.01, 621756400.4, 36935621.92, 31136526.34, 980214581.8, 0, 0, -24505364.54},
    // N3
    {890.1078997, 35604.31599, 7608.078551, 10539.84354, 278447.9124, 324302.8782, -8107.571955,
     -6961.19781},
    // N4
    {0, 0, 0.3842471602, 0.6080678966, 15.36988641, 24.32271586, -0.6080678966, -0.3842471602},
};

// Row i belongs to the power s^i, whereas row i of the numerator table belongs to s^(i + 1).
constexpr MesaRow kMesaDenominator[5] = {
    // D0
    {1.04008276e14, 1.014714888e14, 0, 2.53678722e13},
    // D1
    {3.806983471e11, 2.533201217e12, -5.02791227e10, 1.681296319e11, 0, 4.901072909e11,
     -1.26839361e10, 0, -4312538274},
    // D2
    {182634706.4, 4242781060, -87899347.39, 309169387.4, 48181707.02, 2287771113, -59331140.53,
     -1204542.676, -27923685.32, 0, -86250765.48, 0, 2156269.137},
    // D3
    {26619.38384, 904775.3538, -16185.57753, 101653.2011, 156368.787, 2525851.181, -65842.0472,
     -3909.219674, -48214.1779, -8107.571955, -390284.7138, 202.6892989, 9757.117844},
    // D4
    {1, 40, -0.3688533392, 9.626730406, 25.24586643, 385.0692162, -10.25, -0.6311466608,
     -9.614265014, -24.93078376, -384.5706006, 0.623269594, 9.614265014},
};

// The order of these terms must match the columns of MesaRow, since coefficient and monomial are
// paired by index.
double Evaluate(const MesaRow& row, double b, double m, double t) {
  const double terms[13] = {1,     b,     m,         t,         b * m,     b * t,    m * t,
                            m * m, t * t, b * m * t, b * t * t, m * m * t, m * t * t};
  double sum = 0;
  for (int i = 0; i < 13; ++i) sum += row[i] * terms[i];
  return sum;
}

// The companion form is built in s / kMesaScale so that its coefficients stay near unity.
constexpr double kMesaScale = 1e4;
}  // namespace

ToneEqSchematicMesaDualRectifier::ToneEqSchematicMesaDualRectifier()
    : ToneEqSchematicStateSpace<4>(std::pow(10.0, 1.0 / 20.0)) {}

// The zero test comes after the taper, so it also catches a bass so small that the power
// underflows. With mid at 0.9999 and treble 0 the leading coefficient is about 1.6e-4 instead of
// 0. Treble passes through unchanged.
void ToneEqSchematicMesaDualRectifier::MapControls(float& bass, float& mid, float&) const {
  bass = std::pow(bass, kStateSpaceAudioTaper);
  // Bass 0 with mid 1 would make the leading denominator coefficient vanish.
  if (bass == 0.0f && mid == 1.0f) mid = 0.9999f;
}

// Evaluates the transfer function's coefficients at the knob setting, then writes it in companion
// form: a chain of states whose last row carries the denominator and whose output row carries the
// numerator.
void ToneEqSchematicMesaDualRectifier::ComputeMatrices(float bass, float mid, float treble, float) {
  const double b = bass, m = mid, t = treble;
  double num[5] = {0};
  double den[5];
  for (int i = 1; i <= 4; ++i) num[i] = Evaluate(kMesaNumerator[i - 1], b, m, t);
  for (int i = 0; i <= 4; ++i) den[i] = Evaluate(kMesaDenominator[i], b, m, t);
  // Monic in the scaled variable s' = s / kMesaScale.
  double scale = 1.0;
  double dn[5], nn[5];
  for (int i = 0; i <= 4; ++i) {
    // Substituting s = 1e4 s' multiplies coefficient i by 1e4^i. With all knobs at zero the
    // denominator, after division by its lead, becomes 0.0104, 0.381, 1.83, 2.66 and 1; unscaled,
    // its constant term would be 1.04e14.
    dn[i] = den[i] * scale;
    nn[i] = num[i] * scale;
    scale *= kMesaScale;
  }
  const double lead = dn[4];
  for (int i = 0; i <= 4; ++i) {
    dn[i] /= lead;
    nn[i] /= lead;
  }
  a_.fill(0.0);
  // The factor kMesaScale in A and B turns the derivative in scaled time back into one in seconds,
  // as Discretise expects.
  for (int i = 0; i < 3; ++i) a_[i * 4 + i + 1] = kMesaScale;
  for (int i = 0; i < 4; ++i) a_[12 + i] = -dn[i] * kMesaScale;
  b_ = {0, 0, 0, kMesaScale};
  d_ = nn[4];
  // The numerator has the same degree as the denominator, so d_ takes the ratio of the leading
  // terms and the states carry the remainder. At DC the first state settles at u / dn[0], and
  // c_[0] times it cancels d_ times u.
  for (int i = 0; i < 4; ++i) c_[i] = nn[i] - d_ * dn[i];
}

// ---- THDBivalve ----

ToneEqSchematicTHDBivalve::ToneEqSchematicTHDBivalve()
    : ToneEqSchematicStateSpace<4>(std::pow(10.0, 6.0 / 20.0)) {}

// L and T run against the knobs. The clamp keeps L off both ends, since a[10] is divided by L and
// a[15] by 1 - L: bass 1 gives L of about 0.0001 and bass 0 about 0.9999. As 0.0625 tapers to
// 0.0001, the lowest sixteenth of the bass travel gives one setting.
void ToneEqSchematicTHDBivalve::MapControls(float& bass, float&, float& treble) const {
  bass = std::pow(bass, kStateSpaceAudioTaper);
  treble = std::pow(treble, kStateSpaceAudioTaper);
  bass = std::min(std::max(bass, 0.0001f), 0.9999f);
  bass = 1.0f - bass;
  treble = 1.0f - treble;
}

void ToneEqSchematicTHDBivalve::ComputeMatrices(float bass, float, float treble, float) {
  const double L = bass, T = treble, T2 = T * T;
  // The four divisors are one polynomial at different scales: q1, q2 and q3 are 2e20, 2e22 and
  // 1e22 times q4. It is concave in T, with q4 = 17732 at T = 0 and 17661 at T = 1, so it stays
  // positive between them and treble needs no clamp.
  const double q1 = 5.48158e25 * T - 5.483e25 * T2 + 3.5464e24;
  const double q2 = 5.48158e27 * T - 5.483e27 * T2 + 3.5464e26;
  const double q3 = 2.74079e27 * T - 2.7415e27 * T2 + 1.7732e26;
  const double q4 = 274079 * T - 274150 * T2 + 17732;
  double* a = a_.data();
  a[0] = (1.166595744680851e29 * T - 1.2417021276595745e29) / q1;
  a[1] = -7.48936170212766e27 / q1;
  a[2] = (3.4297872340425533e28 - 3.427659574468085e28 * T) / q1;
  a[3] = (7.489361702127659e28 * T - 7.489361702127659e28) / q1;
  a[4] = -5.1764705882352945e28 / q2;
  a[5] = -(8.063235294117647e29 * T + 5.212058823529412e28) / q2;
  a[6] = -2.3529411764705883e29 * T / q2;
  a[7] = (5.191176470588235e29 * T + 3.235294117647059e26) / q2;
  a[8] = (1.7148936170212766e30 - 1.7138297872340425e30 * T) / q3;
  a[9] = -1.702127659574468e30 * T / q3;
  // Bass enters the model here and in a[15]; the remaining entries and B, C and D depend on treble
  // alone.
  a[10] = -(1.7148936170212766e30 * L + 5.831468085106383e30 * T + 1.8711702127659575e31 * T * L -
            1.872340425531915e31 * T2 * L - 5.832978723404255e30 * T2 + 3.7727659574468085e29) /
          (L * q3);
  a[11] = (1.702127659574468e31 * T2 - 1.702127659574468e31 * T) / q3;
  a[12] = -5.176470588235294e29 * (1 - T) / q2;
  a[13] = (5.191176470588235e29 * T + 3.235294117647059e26) / q2;
  a[14] = -2.3529411764705882e30 * T * (1 - T) / q2;
  a[15] = (2.873205882352941e30 * T * L + 3.6783823529411766e30 * T2 + 5.182941176470588e29 * L -
           3.679320588235294e30 * T - 2.872058823529412e30 * T2 * L - 5.704470588235294e29) /
          ((1 - L) * q2);
  b_[0] = (8.98723404255319e28 - 8.238297872340426e28 * T) / q1;
  b_[1] = (2.3529411764705883e29 * T + 5.1764705882352945e28) / q2;
  b_[2] = (2.0425531914893615e31 * T - 1.872340425531915e31 * T2) / q3;
  b_[3] = (5.176470588235294e29 + 1.835294117647059e30 * T - 2.3529411764705882e30 * T2) / q2;
  // With treble at 0, T is 1 and c_[0], c_[2], c_[3] and d_ come to zero while c_[1] is 17661 /
  // 17661 = 1, so the output is the second state by itself. With treble at 1, d_ is 17600 / 17732
  // = 0.993.
  c_[0] = (17600 * T - 17600) / q4;
  c_[1] = (17650 * T + 11) / q4;
  c_[2] = (80000 * T2 - 80000 * T) / q4;
  c_[3] = (176390 * T - 176500 * T2 + 110) / q4;
  d_ = (62400 * T - 80000 * T2 + 17600) / q4;
}

// ---- VoxAC30 ----

ToneEqSchematicVoxAC30::ToneEqSchematicVoxAC30()
    : ToneEqSchematicStateSpace<3>(std::pow(10.0, 8.0 / 20.0)) {}

// Bass keeps its direction here and needs a lower limit alone, because L is a divisor but 1 - L is
// not. Treble is inverted after its taper: 0.5 becomes 0.1 and then T = 0.9.
void ToneEqSchematicVoxAC30::MapControls(float& bass, float&, float& treble) const {
  bass = std::pow(bass, kStateSpaceAudioTaper);
  treble = std::pow(treble, kStateSpaceAudioTaper);
  if (bass <= 0.0001f) bass = 0.0001f;
  treble = 1.0f - treble;
}

void ToneEqSchematicVoxAC30::ComputeMatrices(float bass, float, float treble, float) {
  const double L = bass, T = treble, L2 = L * L, T2 = T * T;
  // g equals -2e23 times delta, so neither can vanish without the other. Over L and T from 0 to 1,
  // delta is linear in L and convex in T, which puts its largest value at a corner: -21411 at L =
  // T = 1. Hence delta stays negative and g positive.
  const double g = 3.2825e29 * T - 5.03354e29 * L + 3.54e29 * L * T2 - 3.2532e29 * L * T -
                   3.5722e29 * T2 + 5.079262e29;
  const double delta =
      2516770 * L - 1641250 * T - 1770000 * L * T2 + 1626600 * L * T + 1786100 * T2 - 2539631;
  // Four entries of the first two rows carry this extra factor L, which is why MapControls keeps
  // bass at 0.0001 or more.
  const double lg = L * g;
  double* a = a_.data();
  a[0] = -(1.4920454545454545e31 * T + 1.4545454545454545e32 * L2 * T2 -
           1.4690909090909091e32 * L2 * T - 2.097e32 * L2 - 1.3081818181818182e32 * L * T2 +
           1.335909090909091e32 * L * T + 1.8891727272727272e32 * L - 1.6237272727272728e31 * T2 +
           2.3087554545454544e31) /
         lg;
  a[1] = -(1.6237272727272728e31 * T2 + 4.5454545454545456e27 * L * T +
           1.4636363636363635e31 * L2 * T + 3.092727272727273e30 * L2 -
           1.6090909090909092e31 * L * T2 + 1.9756072727272727e31 * L - 1.4920454545454545e31 * T -
           2.3087554545454544e31) /
         lg;
  a[2] = (1.318181818181818e31 * L * T + 1.1521345454545454e31 - 1.3313636363636364e31 * T -
          1.1407272727272727e31 * L) /
         g;
  a[3] = -(1.6237272727272728e31 * T2 + 4.5454545454545456e27 * L * T +
           1.4636363636363635e31 * L2 * T + 1.9063636363636364e31 * L2 -
           1.6090909090909092e31 * L * T2 + 3.6254545454545454e30 * L - 1.4920454545454545e31 * T -
           2.3087554545454544e31) /
         lg;
  a[4] = (1.6237272727272728e31 * T2 + 1.6090909090909092e31 * L2 * T + 2.108090909090909e31 * L2 -
          1.6090909090909092e31 * L * T2 - 1.45e30 * L * T + 1.6070727272727273e30 * L -
          1.4920454545454545e31 * T - 2.3087554545454544e31) /
         lg;
  a[5] = -(1.9762727272727272e31 * L - 1.994129090909091e31) / g;
  // The third row of A, b_[2] and the output terms are divided by delta instead of g, so their
  // signs follow a negative divisor.
  a[6] = -(3.884e10 * L - 2.02e8 * T + 2e8 * L * T - 3.92284e10) / delta;
  a[7] = (4.319e10 * L - 4.358284e10) / delta;
  a[8] = -(3.5722e10 * T + 7.891e10 * L - 3.54e10 * L * T - 7.962484e10) / delta;
  b_[0] = (1.4545454545454545e32 * L * T2 - 1.4545454545454545e32 * L * T - 1.952e32 * L -
           1.4690909090909091e32 * T2 + 1.4690909090909091e32 * T + 1.97152e32) /
          g;
  b_[1] = (1.4545454545454547e30 * T - 1.4545454545454547e30 * L * T - 1.792290909090909e31 +
           1.7745454545454545e31 * L) /
          g;
  b_[2] = (3.552e10 * T + 7.456e10 * L - 3.52e10 * L * T - 7.52704e10) / delta;
  c_[0] = (1600000 * L * T + 155000 * L - 1616000 * T - 156550) / delta;
  c_[1] = -(1770000 * L * T + 159400 * L - 1786100 * T - 160850) / delta;
  c_[2] = -(1786100 * T + 1771600 * L - 1770000 * L * T - 1787700) / delta;
  // With bass and treble both at 1, this gives -16000 / -22861 = 0.70; with treble at 0 instead,
  // the numerator cancels and the direct path closes.
  d_ = (1616000 * T + 1776000 * L - 1600000 * L * T - 1792000) / delta;
}

}  // namespace AudioEngine::VL1
