#pragma once
// The data of the six tube power-amp models: scales, post-filter corner, supply grid, the supply
// network of the K-method stage with its initial state, and the curves (output clipper, the nine
// grid nodes' output and current curves, the rectifier law). The tabulated curves come from one
// generated file embedded in the library (tools/curves/make_power_amp_tables.py); the rectifier
// laws that are formulas are computed here.
//
// Thread contract: the records are constant; the curve and spline builders allocate and run when
// a model is set up, never on the audio thread.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "engine/framework/Curve.h"
#include "engine/framework/SplineGrid.h"

namespace AudioEngine::VL2 {

enum class PowerAmpModelId : std::uint8_t {
  kMarshallJcm800_100W,
  kMarshallJcm800_50W,
  kFenderTwin,
  kFenderTwin_50W,
  kVoxAC30,
  kSupro,
};
inline constexpr int kTubePowerAmpModels = 6;

struct PowerAmpScales {
  float supplyVoltage;
  float plateCurrentScale;
  float screenCurrentScale;
  float inputScale;
  float outputScale;
};

// dx/dt = A x + B u + C i, rectifier voltage v = D x + E u + F i; row-major, n states (2 to 4),
// three inputs, one rectifier current.
struct PowerAmpSupplyNetwork {
  static constexpr int kMaxStates = 4;
  static constexpr int kInputs = 3;
  int states;
  float a[kMaxStates * kMaxStates];
  float b[kMaxStates * kInputs];
  float c[kMaxStates];
  float d[kMaxStates];
  float e[kInputs];
  float f;
  // Initial state.
  float x[kMaxStates];
  float uPrevious[kInputs];
  // Where the supply voltage and the two load currents sit in u, and which states are the
  // plate and screen supplies that place the output stage on the grid.
  int supplyInput, plateInput, screenInput;
  int plateState, screenState;
};

struct PowerAmpModelData {
  const char* key;
  PowerAmpScales scales;
  float postCorner;  // Hz
  std::array<double, 3> plateAxis;
  std::array<double, 3> screenAxis;
  PowerAmpSupplyNetwork supply;
  // Added to every output curve's y when it is built (0 except for the Supro).
  float outputShift;
};

const PowerAmpModelData& PowerAmpData(PowerAmpModelId model);

// The output clipper of Level0, which is also the output curve of grid node (1, 1): a clamped
// spline with zero end slopes, so it holds its end values beyond its range.
AudioMath::SplineCubicDouble PowerAmpClipperSpline(PowerAmpModelId model);
// The nine nodes of Level1's grid, slot i + 3 j (i on the plate axis, j on the screen axis).
std::array<std::unique_ptr<AudioMath::GridNodeFunction>, 9> PowerAmpNodes(PowerAmpModelId model);
// The rectifier law i(v) that the K-method shears.
AudioMath::CurveDouble PowerAmpRectifierCurve(PowerAmpModelId model);

// One generated table as stored: count y values on [first, last].
struct PowerAmpTable {
  float first = 0.0f;
  float last = 0.0f;
  std::span<const float> y;
};
// Table `index` of a model in file order: 0 the clipper, then per slot the output (not for slot
// 4), plate-current and screen-current curves.
PowerAmpTable PowerAmpStoredTable(PowerAmpModelId model, int index);
// The whole embedded file, for the test that compares it with the generator's output.
std::span<const std::uint8_t> PowerAmpTableFile();

}  // namespace AudioEngine::VL2
