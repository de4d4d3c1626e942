#pragma once
// The 2-by-2 algebra of the K-method set-ups (the discretisation of a two-state circuit by the
// trapezoidal rule). Values are stored in single precision and every operation is evaluated in
// double precision, so a set-up rounds once per stored result.
//
// Thread contract: pure functions on values; nothing allocates or locks, so a solver may be set
// up on the audio thread between slices.

namespace AudioEngine::KMethodDetails {

struct Vector2 {
  float v[2] = {0.0f, 0.0f};
};

// Row-major.
struct Matrix2 {
  float m[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float At(int row, int column) const { return m[2 * row + column]; }
};

Vector2 Add(const Vector2& a, const Vector2& b);
Vector2 Subtract(const Vector2& a, const Vector2& b);
Vector2 Multiply(const Matrix2& a, const Vector2& x);
Matrix2 Multiply(const Matrix2& a, const Matrix2& b);
// Element (row, column) of s A - B.
float ScaledDifference(float s, const Matrix2& a, const Matrix2& b, int row, int column);
// s I - A and s I + A.
Matrix2 ShiftedMinus(float s, const Matrix2& a);
Matrix2 ShiftedPlus(float s, const Matrix2& a);
// The first row of `a` times x, plus `offset`.
float RowTimesPlus(const Matrix2& a, const Vector2& x, float offset);
// The inverse by Gauss-Jordan elimination with full pivoting; false (and `out` untouched) when
// the matrix is singular.
bool Invert(const Matrix2& a, Matrix2& out);

// The trapezoidal discretisation with c = 2 fs of x' = A x + B u + C i, p = D x + E u, with
// H = (c I - A)^-1: Ad = H (c I + A), Bd = H B, Cd = H C and K = D Cd + F.
struct Continuous2 {
  Matrix2 a;
  Vector2 b, c, d;
  float e = 0.0f, f = 0.0f;
};
struct Discrete2 {
  Matrix2 ad;
  Vector2 bd, cd;
  float k = 0.0f;
};
bool Discretise(const Continuous2& system, float sampleRate, Discrete2& out);

}  // namespace AudioEngine::KMethodDetails
