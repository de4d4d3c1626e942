/*
 * Turns a continuous two-state circuit into its discrete form with small value-returning matrix
 * helpers. Discretise drives them: it shifts and inverts the state matrix once, then multiplies
 * that inverse into each term. Casting the first operand to double makes a whole expression run in
 * double before it is stored as float.
 */
#include "engine/framework/KMethodKit.h"

#include "engine/framework/LinearAlgebra.h"

namespace AudioEngine::KMethodDetails {

Vector2 Add(const Vector2& a, const Vector2& b) {
  return {{static_cast<float>(static_cast<double>(a.v[0]) + b.v[0]),
           static_cast<float>(static_cast<double>(a.v[1]) + b.v[1])}};
}

Vector2 Subtract(const Vector2& a, const Vector2& b) {
  return {{static_cast<float>(static_cast<double>(a.v[0]) - b.v[0]),
           static_cast<float>(static_cast<double>(a.v[1]) - b.v[1])}};
}

Vector2 Multiply(const Matrix2& a, const Vector2& x) {
  Vector2 out;
  for (int r = 0; r < 2; ++r)
    out.v[r] = static_cast<float>(static_cast<double>(a.At(r, 0)) * x.v[0] +
                                  static_cast<double>(a.At(r, 1)) * x.v[1]);
  return out;
}

Matrix2 Multiply(const Matrix2& a, const Matrix2& b) {
  Matrix2 out;
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c)
      out.m[2 * r + c] = static_cast<float>(static_cast<double>(a.At(r, 0)) * b.At(0, c) +
                                            static_cast<double>(a.At(r, 1)) * b.At(1, c));
  return out;
}

float ScaledDifference(float s, const Matrix2& a, const Matrix2& b, int row, int column) {
  return static_cast<float>(static_cast<double>(s) * a.At(row, column) -
                            static_cast<double>(b.At(row, column)));
}

Matrix2 ShiftedMinus(float s, const Matrix2& a) {
  Matrix2 identity;
  identity.m[0] = identity.m[3] = 1.0f;
  Matrix2 out;
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) out.m[2 * r + c] = ScaledDifference(s, identity, a, r, c);
  return out;
}

Matrix2 ShiftedPlus(float s, const Matrix2& a) {
  Matrix2 out;
  // Elements 0 and 3 are the diagonal in row-major order, so s is added only there.
  for (int k = 0; k < 4; ++k)
    out.m[k] = static_cast<float>((k == 0 || k == 3 ? static_cast<double>(s) : 0.0) + a.m[k]);
  return out;
}

float RowTimesPlus(const Matrix2& a, const Vector2& x, float offset) {
  return static_cast<float>(static_cast<double>(a.At(0, 0)) * x.v[0] +
                            static_cast<double>(a.At(0, 1)) * x.v[1] + offset);
}

// The elimination works on a double copy and the result is written only on success, so a failure
// leaves out alone and a and out may be the same matrix.
bool Invert(const Matrix2& a, Matrix2& out) {
  double work[4] = {a.m[0], a.m[1], a.m[2], a.m[3]};
  if (GaussJordanInvert(work, 2) != 0) return false;
  for (int k = 0; k < 4; ++k) out.m[k] = static_cast<float>(work[k]);
  return true;
}

bool Discretise(const Continuous2& system, float sampleRate, Discrete2& out) {
  const float c = 2.0f * sampleRate;
  Matrix2 h;
  if (!Invert(ShiftedMinus(c, system.a), h)) return false;
  out.ad = Multiply(h, ShiftedPlus(c, system.a));
  out.bd = Multiply(h, system.b);
  out.cd = Multiply(h, system.c);
  Matrix2 row;
  row.m[0] = system.d.v[0];
  row.m[1] = system.d.v[1];
  // This needs cd first, and uses its stored, already rounded values. Only the first row of the
  // helper matrix is read.
  out.k = RowTimesPlus(row, out.cd, system.f);
  return true;
}

}  // namespace AudioEngine::KMethodDetails
