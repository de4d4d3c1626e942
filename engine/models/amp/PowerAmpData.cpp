/*
 * Supplies the constant records and curves from which a power-amp model is built. The embedded
 * table file is split on first use into views that keep pointing at its bytes; the builders then
 * pick tables by position, widen them into curves and fit clamped splines. Position alone ties a
 * model to its tables, so the enum, kPowerAmpModels and the file must keep the same order.
 * Rectifier laws leave as plain curves, because the K-method solver has to shear them for each
 * sample rate.
 */
#include "engine/models/amp/PowerAmpData.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace AudioEngine::VL2 {

namespace {

using AudioMath::CurveDouble;
using AudioMath::GridNodeFunction;
using AudioMath::GridNodeSplines;
using AudioMath::SplineCubicDouble;

// Per model: the clipper, 8 output curves and 18 current curves.
constexpr int kPowerAmpTablesPerModel = 27;
constexpr int kPowerAmpStoredRectifiers = 2;  // JCM800 100 W, Supro
// 6 x 27 + 2 = 164 records, with the two rectifiers last, at positions 162 and 163.
constexpr int kPowerAmpTableCount =
    kTubePowerAmpModels * kPowerAmpTablesPerModel + kPowerAmpStoredRectifiers;

struct PowerAmpTableIndex {
  std::array<PowerAmpTable, kPowerAmpTableCount> tables{};
};

// A record is a 12-byte header (count, first, last) followed by count floats, so one with 101
// values takes 12 + 404 = 416 bytes. The fields are copied in the machine's own byte order.
PowerAmpTableIndex ReadPowerAmpTables() {
  PowerAmpTableIndex index;
  const std::span<const std::uint8_t> file = PowerAmpTableFile();
  const std::uint8_t* at = file.data();
  const std::uint8_t* end = file.data() + file.size();
  for (PowerAmpTable& table : index.tables) {
    std::uint32_t count = 0;
    if (end - at < 12) throw std::runtime_error("power-amp table file is truncated");
    std::memcpy(&count, at, 4);
    std::memcpy(&table.first, at + 4, 4);
    std::memcpy(&table.last, at + 8, 4);
    at += 12;
    // Comparing with the bytes left keeps the span inside the file; a count below 2 gives no
    // spacing between points and is refused as well.
    if (count < 2 || static_cast<std::size_t>(end - at) < count * sizeof(float))
      throw std::runtime_error("power-amp table file is truncated");
    // Every record starts 4-byte aligned in a 16-aligned file, so the values are read in place.
    table.y = std::span<const float>(reinterpret_cast<const float*>(at), count);
    at += count * sizeof(float);
  }
  // Leftover bytes mean that the file and kPowerAmpTableCount disagree, and tables picked by
  // position could then belong to another model.
  if (at != end) throw std::runtime_error("power-amp table file has trailing data");
  return index;
}

const PowerAmpTableIndex& PowerAmpTables() {
  // The static is initialised once even when threads arrive together; if reading throws, the next
  // call tries again.
  static const PowerAmpTableIndex index = ReadPowerAmpTables();
  return index;
}

// The models' curves: x evenly spaced between single-precision bounds and stored, like y, in
// single precision; `shift` is added to every y in single precision.
CurveDouble PowerAmpSingleCurve(const PowerAmpTable& table, float shift = 0.0f) {
  const std::vector<double> y(table.y.begin(), table.y.end());
  CurveDouble curve;
  curve.SetUniform(y.data(), static_cast<std::uint32_t>(y.size()), table.first, table.last);
  curve.RoundToSingle();
  if (shift != 0.0f)
    for (auto& point : curve.points)
      point.y = static_cast<double>(static_cast<float>(point.y) + shift);
  return curve;
}

// The clipper and all the node curves pass through here, so a drive beyond a table's range meets a
// flat curve instead of a running cubic.
SplineCubicDouble PowerAmpClampedSpline(const CurveDouble& curve) {
  return SplineCubicDouble::Clamped(curve, 0.0, 0.0);
}

// i = 2.55e-9 (e^(21.978022 v / 2) - 1) - 9.86e-5 e^(-38.461536 (v / 2 + 1000)): two equal
// junctions in series, 101 points on [-2, 2], in the single precision the law is stated in.
CurveDouble TwoJunctionDiodeCurve() {
  CurveDouble curve;
  for (int k = 0; k <= 100; ++k) {
    // 0.01f lies slightly below 0.01, so k = 50 gives about -4.5e-8 instead of 0, and k = 100
    // about 1.9999999. A double 0.01 would move the points.
    const auto v =
        static_cast<float>(static_cast<double>(k) * 4.0 * static_cast<double>(0.01f) - 2.0);
    const float h = v / 2.0f;
    const auto forward = static_cast<float>(2.55e-9f * (std::exp(21.978022f * h) - 1.0f));
    // h + 1000 is at least 999 here, so the exponent is below -38000 and this term underflows to 0
    // at every point. The current at v = 2 is about 8.9.
    const auto reverse = static_cast<float>(9.86e-5f * std::exp(-38.461536f * (h + 1000.0f)));
    curve.points.push_back({v, forward - reverse});
  }
  return curve;
}

// i = (s p + p) scale with p = |x|^1.5 and s the sign of x: a three-halves law on 501 points on
// [0, 500], zero for reverse voltage.
CurveDouble ThreeHalvesCurve(float scale, float factor) {
  CurveDouble curve;
  for (int k = 0; k <= 500; ++k) {
    const auto x = static_cast<float>(static_cast<double>(k) * 500.0 * static_cast<double>(0.002f));
    const auto p = static_cast<float>(std::pow(std::fabs(static_cast<double>(x)), 1.5));
    const float s = x >= 0.0f ? 1.0f : -1.0f;
    // x is never negative on this grid, so s is 1 and the sum is 2 p: at x = 100, p is 1000, and a
    // scale of 0.000155 with factor 1 gives 0.31.
    const float y = ((s * p + p) * scale) * factor;
    curve.points.push_back({x, y});
  }
  return curve;
}

constexpr float kSuproOutputShift = -2.2629893f;

// Rows follow PowerAmpModelId, whose value is the index. In each network a has row stride 4 and b
// row stride 3 even with fewer states, and elements left out are zero. The five integers that
// close a network are indices into u and x: in the first row, 0, 1, 2, 0, 2 put the supply in u[0]
// and the load currents in u[1] and u[2], and take the plate and screen voltages from x[0] = 470
// and x[2] = 468, the middle of both axes.
const PowerAmpModelData kPowerAmpModels[kTubePowerAmpModels] = {
    {"MarshallJcm800-100W",
     {483.5f, -1.0f, -1.0f, 4.0f, static_cast<float>(1.0 / 45.0)},
     5.0f,
     {415, 470, 500},
     {410, 468, 490},
     {3,
      {0, -10000, 0, 0, 0.1f, -50, -0.1f, 0, 0, 20000, -0.1785714f, 0},
      {0, -10000, 0, 0, 0, 0, 0, 0, -20000},
      {10000, 0, 0},
      {-1, 0, 0},
      {1, 0, 0},
      -50.042f,
      {470, 0.004f, 468},
      {483.5f, 0.11f, 0},
      0,
      1,
      2,
      0,
      2},
     0.0f},
    {"MarshallJcm800-50W",
     {371.5f, -1.0f, -1.0f, 4.0f, 0.033333335f},
     5.0f,
     {300, 367, 420},
     {300, 365, 420},
     {3,
      {0, -20000, 0, 0, 0.2f, -64, -0.2f, 0, 0, 20000, 0, 0},
      {0, -20000, 0, 0, 0, 0, 0, 0, -20000},
      {20000, 0, 0},
      {-1, 0, 0},
      {1, 0, 0},
      -50.084f,
      {367, 0.006f, 365},
      {371.5f, 0.051f, 0.006f},
      0,
      1,
      2,
      0,
      2},
     0.0f},
    {"FenderTwin",
     {437.5f, -1.0f, -1.0f, 4.0f, 0.05f},
     25.0f,
     {320, 397, 450},
     {280, 395, 450},
     {3,
      {0, -25000, 0, 0, 0.14285715f, -57.142857f, -0.14285715f, 0, 0, 50000, 0, 0},
      {0, -25000, 0, 0, 0, 0, 0, 0, -50000},
      {25000, 0, 0},
      {-1, 0, 0},
      {1, 0, 0},
      -50.0f,
      {397, 0.0053f, 395},
      {437.5f, 0.063f, 0.0053f},
      0,
      1,
      2,
      0,
      2},
     0.0f},
    {"FenderTwin-50W",
     {415.0f, -1.0f, -1.0f, 2.0f, 0.0621118f},
     25.0f,
     {350, 405, 450},
     {280, 300, 320},
     {4,
      {0, 0, 0, -62500, 0, -1.1737089f, 1.1737089f, 62500, 0, 1.1737089f, -1.1737089f, 0, 0.1f,
       -0.1f, 0, -4},
      {0, 0, 0, 0, -62500, 0, 0, 0, -62500, 0, 0, 0},
      {62500, 0, 0, 0},
      {-1, 0, 0, 0},
      {1, 0, 0},
      -50.0f,
      {405.96f, 405, 300, 0.024f},
      {415, 0.022f, 0.002f},
      0,
      1,
      2,
      1,
      2},
     0.0f},
    {"VoxAC30",
     {339.0f, -1.0f, -1.0f, 4.0f, 0.0613497f},
     2.0f,
     {240, 310, 360},
     {240, 304, 360},
     {4,
      {0, 0, 0, -66666.67f, 0, -173.16017f, 173.16017f, 66666.67f, 0, 118.06375f, -118.06375f, 0,
       0.1f, -0.1f, 0, -4},
      {0, 0, 0, 0, -66666.67f, 0, 0, 0, -45454.55f, 0, 0, 0},
      {66666.67f, 0, 0, 0},
      {-1, 0, 0, 0},
      {1, 0, 0},
      -50.0f,
      {317.3f, 310, 304, 0.1825f},
      {339, 0.168f, 0.0145f},
      0,
      1,
      2,
      1,
      2},
     0.0f},
    {"Supro",
     {330.0f, 1.0f, 1.0f, 100.0f, 0.1f},
     25.0f,
     {220, 305, 380},
     {15, 280, 380},
     {2,
      {-7.3529415f, 7.3529415f, 0, 0, 14.705883f, -14.705883f, 0, 0},
      {-50000, 0, 0, 0, -100000, 0},
      {50000, 0},
      {-1, 0},
      {0, 0, 1},
      -25.0f,
      {300, 270},
      {0.035f, 0.004f, 330},
      2,
      0,
      1,
      0,
      1},
     kSuproOutputShift},
};

int PowerAmpModelIndex(PowerAmpModelId model) { return static_cast<int>(model); }

}  // namespace

// The id is used as an index without a check, so it has to be one of the enumerators.
const PowerAmpModelData& PowerAmpData(PowerAmpModelId model) {
  return kPowerAmpModels[PowerAmpModelIndex(model)];
}

// Model 2, table 3 is record 2 x 27 + 3 = 57. The range check stops an index from running on into
// the next model's tables.
PowerAmpTable PowerAmpStoredTable(PowerAmpModelId model, int index) {
  if (index < 0 || index >= kPowerAmpTablesPerModel)
    throw std::out_of_range("power-amp table index");
  return PowerAmpTables().tables[static_cast<std::size_t>(
      PowerAmpModelIndex(model) * kPowerAmpTablesPerModel + index)];
}

SplineCubicDouble PowerAmpClipperSpline(PowerAmpModelId model) {
  return PowerAmpClampedSpline(
      PowerAmpSingleCurve(PowerAmpStoredTable(model, 0), PowerAmpData(model).outputShift));
}

std::array<std::unique_ptr<GridNodeFunction>, 9> PowerAmpNodes(PowerAmpModelId model) {
  // The shift goes to the output curves; plate and screen currents are built without it.
  const float shift = PowerAmpData(model).outputShift;
  std::array<std::unique_ptr<GridNodeFunction>, 9> nodes;
  int table = 1;
  for (int slot = 0; slot < 9; ++slot) {
    // Slot 4 takes its output from table 0 and leaves the counter alone, so its currents are
    // tables 13 and 14 and slot 5 starts at 15; after slot 8 the counter is 27. The three curves
    // are built in separate statements because table++ within one argument list would have no
    // fixed order.
    SplineCubicDouble output = slot == 4 ? PowerAmpClipperSpline(model)
                                         : PowerAmpClampedSpline(PowerAmpSingleCurve(
                                               PowerAmpStoredTable(model, table++), shift));
    SplineCubicDouble plate =
        PowerAmpClampedSpline(PowerAmpSingleCurve(PowerAmpStoredTable(model, table++)));
    SplineCubicDouble screen =
        PowerAmpClampedSpline(PowerAmpSingleCurve(PowerAmpStoredTable(model, table++)));
    nodes[static_cast<std::size_t>(slot)] =
        std::make_unique<GridNodeSplines>(std::move(output), std::move(plate), std::move(screen));
  }
  return nodes;
}

CurveDouble PowerAmpRectifierCurve(PowerAmpModelId model) {
  const auto stored = [](int k) {
    return PowerAmpSingleCurve(
        PowerAmpTables().tables[kTubePowerAmpModels * kPowerAmpTablesPerModel + k]);
  };
  switch (model) {
    case PowerAmpModelId::kMarshallJcm800_100W:
      return stored(0);
    case PowerAmpModelId::kMarshallJcm800_50W:
      return TwoJunctionDiodeCurve();
    case PowerAmpModelId::kFenderTwin:
      return ThreeHalvesCurve(0.000155f, 1.0f);
    case PowerAmpModelId::kFenderTwin_50W:
      return ThreeHalvesCurve(0.00198f, 2.0f);
    case PowerAmpModelId::kVoxAC30:
      return ThreeHalvesCurve(0.00198f, 1.0f);
    case PowerAmpModelId::kSupro:
      return stored(1);
  }
  // Reached by a value outside the enumerators; with no default label, a compiler can warn when a
  // new model is left out of the switch.
  throw std::invalid_argument("unknown power-amp model");
}

}  // namespace AudioEngine::VL2
