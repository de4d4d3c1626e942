#pragma once
// Blends node functions laid on a 3 x 3 grid of two coordinates (a power stage's two supply
// voltages): each node maps one input to three outputs (for instance an output voltage and two
// currents, each a spline), and the four nodes around the coordinates are mixed bilinearly.
//
// Thread contract: built once when the owning module is set up (construction allocates and may
// throw); Find and Evaluate are const, allocate nothing and take no lock, so the audio thread
// calls them every sample.

#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include "engine/framework/Curve.h"

namespace AudioEngine::AudioMath {

// Axis values A0 < A1 < A2 and B0 < B1 < B2 with the inverse spacings of their two cells.
class GridAxes {
 public:
  // Throws std::invalid_argument unless both axes rise strictly and are finite.
  GridAxes(const std::array<double, 3>& a, const std::array<double, 3>& b);

  const std::array<double, 3>& A() const { return a_; }
  const std::array<double, 3>& B() const { return b_; }
  double InvSpacingA(std::int32_t cell) const { return invA_[static_cast<std::size_t>(cell)]; }
  double InvSpacingB(std::int32_t cell) const { return invB_[static_cast<std::size_t>(cell)]; }

 private:
  std::array<double, 3> a_, b_;
  std::array<double, 2> invA_, invB_;
};

// The lower and upper node index on each axis of the cell around a pair of coordinates.
struct GridCell {
  std::int32_t aLo = 0, aHi = 1, bLo = 0, bHi = 1;
};

// A coordinate equal to the middle value goes to the upper cell; beyond an axis, the end cell.
GridCell FindGridCell(const GridAxes& axes, double a, double b);

// One node of the grid: three outputs of one input.
class GridNodeFunction {
 public:
  virtual ~GridNodeFunction() = default;
  virtual std::array<double, 3> Evaluate(double input) const = 0;
};

// Whether two splines lie over the same points (and so find the same segment for any input).
bool SplinesSharePoints(const SplineCubicDouble& a, const SplineCubicDouble& b);

// A node of three splines evaluated at the same input. A power stage's plate and screen
// currents (the second and third) lie over the same points: they share one segment lookup. The
// values are each spline's own, bit for bit.
class GridNodeSplines final : public GridNodeFunction {
 public:
  GridNodeSplines(SplineCubicDouble y0, SplineCubicDouble y1, SplineCubicDouble y2);
  std::array<double, 3> Evaluate(double input) const override {
    const std::array<double, 2> pair = Pair(input);
    return {splines_[0].Evaluate(input), pair[0], pair[1]};
  }
  // The first value in segment i of the first spline's points, for an input inside them.
  double FirstValue(std::int32_t i, double input) const {
    return splines_[0].SegmentValue(i, input);
  }
  // The second and third values.
  std::array<double, 2> Pair(double input) const {
    if (pairShared_ && input > pairFirst_ && input < pairLast_) {
      const std::int32_t i = splines_[1].FindSegment(input);
      return {splines_[1].SegmentValue(i, input), splines_[2].SegmentValue(i, input)};
    }
    return {splines_[1].Evaluate(input), splines_[2].Evaluate(input)};
  }
  const SplineCubicDouble& First() const { return splines_[0]; }

 private:
  std::array<SplineCubicDouble, 3> splines_;
  bool pairShared_ = false;
  double pairFirst_ = 0, pairLast_ = 0;  // the pair's shared points' open range
};

class GridInterpolator3 {
 public:
  // Node (i, j), i on axis A and j on axis B, is nodes[i + 3 j]; every slot must be filled
  // (std::invalid_argument otherwise).
  GridInterpolator3(const GridAxes& axes, std::array<std::unique_ptr<GridNodeFunction>, 9> nodes);

  // The four nodes of the cell at the input, blended with the coordinates clamped to the axes,
  // so coordinates beyond an axis give the blend of its edge nodes.
  std::array<double, 3> Evaluate(double input, double a, double b, const GridCell& cell) const;
  std::array<double, 3> Evaluate(double input, double a, double b) const {
    return Evaluate(input, a, b, FindGridCell(axes_, a, b));
  }
  const GridAxes& Axes() const { return axes_; }
  // Whether every node's first spline lies over one set of points, looked up once a cell.
  bool SharedFirstLookup() const { return sharedFirst_; }

 private:
  const GridNodeFunction& Node(std::int32_t i, std::int32_t j) const {
    return *nodes_[static_cast<std::size_t>(i + 3 * j)];
  }
  const GridNodeSplines& Splines(std::int32_t i, std::int32_t j) const {
    return *splines_[static_cast<std::size_t>(i + 3 * j)];
  }

  GridAxes axes_;
  std::array<std::unique_ptr<GridNodeFunction>, 9> nodes_;
  // When every node is splines and their first splines lie over one set of points (a power
  // stage's output curves), the four nodes of a cell share that spline's segment lookup.
  std::array<const GridNodeSplines*, 9> splines_{};
  bool sharedFirst_ = false;
  double first_ = 0, last_ = 0;
};

}  // namespace AudioEngine::AudioMath
