#pragma once
// Small dense linear algebra for the models' network set-up (run on parameter changes, never
// per sample).

namespace AudioEngine {

// The largest order GaussJordanInvert accepts.
inline constexpr int kGaussJordanMaxOrder = 16;

// Replaces the n x n row-major matrix `a` by its inverse, by Gauss-Jordan elimination with full
// pivoting. Returns 0 on success and -1 when the matrix is singular or n is outside 1 .. 16; on
// failure `a` is left partly transformed, so callers that must keep a usable matrix invert a copy.
int GaussJordanInvert(double* a, int n);

}  // namespace AudioEngine
