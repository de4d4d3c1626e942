/*
 * Interpolates three-valued functions of one input over a 3 by 3 grid of two further coordinates.
 * FindGridCell picks the four nodes around a point, and GridInterpolator3::Evaluate evaluates
 * those nodes at the input and blends them by position in the cell. Constructors check the axes
 * and nodes and record which splines have identical knots, so that evaluation can do one segment
 * search for several splines.
 */
#include "engine/framework/SplineGrid.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace AudioEngine::AudioMath {

namespace {

// The middle value needs no finiteness test: NaN fails both comparisons, and nothing infinite lies
// between two finite ends.
bool RisesStrictly(const std::array<double, 3>& axis) {
  return std::isfinite(axis[0]) && std::isfinite(axis[2]) && axis[0] < axis[1] && axis[1] < axis[2];
}

// Bisection over three values; the lower index of the cell, 0 or 1.
std::int32_t LowerIndex(const std::array<double, 3>& axis, double value) {
  // Values beyond the axis fall in the nearer end cell; the middle value itself and NaN give 1.
  return value < axis[1] ? 0 : 1;
}

}  // namespace

GridAxes::GridAxes(const std::array<double, 3>& a, const std::array<double, 3>& b) : a_(a), b_(b) {
  if (!RisesStrictly(a) || !RisesStrictly(b))
    throw std::invalid_argument("grid axes must rise strictly");
  // The strict rise checked above keeps these divisors above zero.
  invA_ = {1.0 / (a[1] - a[0]), 1.0 / (a[2] - a[1])};
  invB_ = {1.0 / (b[1] - b[0]), 1.0 / (b[2] - b[1])};
}

GridCell FindGridCell(const GridAxes& axes, double a, double b) {
  const std::int32_t ia = LowerIndex(axes.A(), a);
  const std::int32_t ib = LowerIndex(axes.B(), b);
  return GridCell{ia, ia + 1, ib, ib + 1};
}

bool SplinesSharePoints(const SplineCubicDouble& a, const SplineCubicDouble& b) {
  const auto& p = a.Curve().points;
  const auto& q = b.Curve().points;
  if (a.Segments().empty() || b.Segments().empty() || a.Uniform() != b.Uniform() ||
      p.size() != q.size())
    return false;
  // The comparison is exact, because a segment index found on one spline is reused on the other.
  for (std::size_t i = 0; i < p.size(); ++i)
    if (p[i].x != q[i].x) return false;
  return true;
}

GridNodeSplines::GridNodeSplines(SplineCubicDouble y0, SplineCubicDouble y1, SplineCubicDouble y2)
    : splines_{std::move(y0), std::move(y1), std::move(y2)} {
  // Compares the members, as y1 and y2 have been moved from by now.
  pairShared_ = SplinesSharePoints(splines_[1], splines_[2]);
  if (pairShared_) {
    pairFirst_ = splines_[1].GetRange().xFirst;
    pairLast_ = splines_[1].GetRange().xLast;
  }
}

GridInterpolator3::GridInterpolator3(const GridAxes& axes,
                                     std::array<std::unique_ptr<GridNodeFunction>, 9> nodes)
    : axes_(axes), nodes_(std::move(nodes)) {
  for (const auto& node : nodes_)
    if (!node) throw std::invalid_argument("every grid node needs a function");
  sharedFirst_ = true;
  // If node 0 is not a GridNodeSplines, sharedFirst_ turns false at k = 0, and the short circuit
  // then keeps the null splines_[0] from being dereferenced.
  for (std::size_t k = 0; k < nodes_.size(); ++k) {
    splines_[k] = dynamic_cast<const GridNodeSplines*>(nodes_[k].get());
    sharedFirst_ = sharedFirst_ && splines_[k] &&
                   SplinesSharePoints(splines_[k]->First(), splines_[0]->First());
  }
  if (sharedFirst_) {
    first_ = splines_[0]->First().GetRange().xFirst;
    last_ = splines_[0]->First().GetRange().xLast;
  }
}

std::array<double, 3> GridInterpolator3::Evaluate(double input, double a, double b,
                                                  const GridCell& cell) const {
  const auto& axisA = axes_.A();
  const auto& axisB = axes_.B();
  const double loA = axisA[static_cast<std::size_t>(cell.aLo)];
  const double loB = axisB[static_cast<std::size_t>(cell.bLo)];
  // A NaN coordinate counts as the cell's lower node, so a fault upstream gives finite output.
  const double ca = std::isnan(a) ? loA : std::clamp(a, axisA[0], axisA[2]);
  const double cb = std::isnan(b) ? loB : std::clamp(b, axisB[0], axisB[2]);
  // With axis {0, 1, 3} and a = 2, cell 1 gives wa = (2 - 1) * 0.5 = 0.5; a = 5 is clamped to 3
  // and gives 1. The cell must be the one found for a and b, or the weights can leave 0 to 1.
  const double wa = (ca - loA) * axes_.InvSpacingA(cell.aLo);
  const double wb = (cb - loB) * axes_.InvSpacingB(cell.bLo);
  std::array<double, 3> f00, f10, f01, f11;
  // Strictly inside the shared range one search serves the first spline of all four nodes. An
  // input at or past an end, or NaN, goes through each node's own Evaluate.
  if (sharedFirst_ && input > first_ && input < last_) {
    const std::int32_t i = splines_[0]->First().FindSegment(input);
    const auto node = [&](std::int32_t a, std::int32_t b) __attribute__((always_inline))
                          ->std::array<double, 3> {
      const GridNodeSplines& n = Splines(a, b);
      const std::array<double, 2> pair = n.Pair(input);
      return {n.FirstValue(i, input), pair[0], pair[1]};
    };
    f00 = node(cell.aLo, cell.bLo);
    f10 = node(cell.aHi, cell.bLo);
    f01 = node(cell.aLo, cell.bHi);
    f11 = node(cell.aHi, cell.bHi);
  } else {
    f00 = Node(cell.aLo, cell.bLo).Evaluate(input);
    f10 = Node(cell.aHi, cell.bLo).Evaluate(input);
    f01 = Node(cell.aLo, cell.bHi).Evaluate(input);
    f11 = Node(cell.aHi, cell.bHi).Evaluate(input);
  }
  std::array<double, 3> y{};
  // Blends along a first, then along b. For wa = 0.5 and wb = 0.25 the weights are 0.375 for f00
  // and f10 and 0.125 for f01 and f11, adding up to 1.
  for (std::size_t k = 0; k < 3; ++k)
    y[k] =
        (1.0 - wb) * ((1.0 - wa) * f00[k] + wa * f10[k]) + wb * ((1.0 - wa) * f01[k] + wa * f11[k]);
  return y;
}

}  // namespace AudioEngine::AudioMath
