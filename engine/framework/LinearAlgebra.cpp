/*
 * Inverts a row-major square matrix in place, moving the largest remaining element to the diagonal
 * in each pass. A singular matrix gives -1 with the array already partly reduced, so a caller that
 * needs the input keeps a copy.
 */
#include "engine/framework/LinearAlgebra.h"

#include <cmath>
#include <utility>

namespace AudioEngine {

int GaussJordanInvert(double* a, int n) {
  if (!a || n < 1 || n > kGaussJordanMaxOrder) return -1;
  int used[kGaussJordanMaxOrder] = {};
  int pivotRows[kGaussJordanMaxOrder];
  int pivotColumns[kGaussJordanMaxOrder];
  auto at = [a, n](int row, int column) -> double& { return a[row * n + column]; };
  for (int pass = 0; pass < n; ++pass) {
    double best = 0.0;
    int row = 0;
    int column = 0;
    for (int j = 0; j < n; ++j) {
      if (used[j] == 1) continue;
      for (int k = 0; k < n; ++k) {
        if (used[k] > 1) return -1;
        if (used[k] == 0 && std::fabs(at(j, k)) >= best) {
          best = std::fabs(at(j, k));
          row = j;
          column = k;
        }
      }
    }
    ++used[column];
    if (row != column)
      for (int k = 0; k < n; ++k) std::swap(at(row, k), at(column, k));
    pivotRows[pass] = row;
    pivotColumns[pass] = column;
    const double pivot = at(column, column);
    if (pivot == 0.0) return -1;
    const double inverse = 1.0 / pivot;
    // Writing 1 before the scaling leaves the inverse's own column here, so no second matrix is
    // needed: a lone 4 becomes 0.25.
    at(column, column) = 1.0;
    for (int k = 0; k < n; ++k) at(column, k) *= inverse;
    for (int r = 0; r < n; ++r) {
      if (r == column) continue;
      const double factor = at(r, column);
      at(r, column) = 0.0;
      for (int k = 0; k < n; ++k) at(r, k) -= at(column, k) * factor;
    }
  }
  // Row swaps are undone as column swaps, last first. For {0, 1; 2, 0} the passes leave {0.5, 0;
  // 0, 1}, and swapping the columns gives {0, 0.5; 1, 0}.
  for (int pass = n - 1; pass >= 0; --pass) {
    if (pivotRows[pass] == pivotColumns[pass]) continue;
    for (int r = 0; r < n; ++r) std::swap(at(r, pivotRows[pass]), at(r, pivotColumns[pass]));
  }
  return 0;
}

}  // namespace AudioEngine
