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

// A node of three splines evaluated at the same input.
class GridNodeSplines final : public GridNodeFunction {
 public:
  GridNodeSplines(SplineCubicDouble y0, SplineCubicDouble y1, SplineCubicDouble y2);
  std::array<double, 3> Evaluate(double input) const override {
    // Splines over the same points share the segment of the input: one lookup for three.
    if (sharedPoints_ && input > first_ && input < last_) {
      const std::int32_t i = splines_[0].FindSegment(input);
      return {splines_[0].SegmentValue(i, input), splines_[1].SegmentValue(i, input),
              splines_[2].SegmentValue(i, input)};
    }
    return {splines_[0].Evaluate(input), splines_[1].Evaluate(input), splines_[2].Evaluate(input)};
  }

 private:
  std::array<SplineCubicDouble, 3> splines_;
  bool sharedPoints_ = false;
  double first_ = 0, last_ = 0;  // the shared points' open range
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

 private:
  const GridNodeFunction& Node(std::int32_t i, std::int32_t j) const {
    return *nodes_[static_cast<std::size_t>(i + 3 * j)];
  }

  GridAxes axes_;
  std::array<std::unique_ptr<GridNodeFunction>, 9> nodes_;
};

}  // namespace AudioEngine::AudioMath
