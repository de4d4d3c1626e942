/*
 * Runs the audio of a tube power amp: a clipper or a supply-dependent curve grid, then a
 * high-pass. Parameter changes become plain multipliers in SetParameter, so the sample loops only
 * apply them. In Level1 signal and supply form a loop: the drive and the last supply voltages give
 * the output and two load currents, the currents step the solver, and its new states are the
 * voltages for the next sample. SelectProcess must have built that solver first; until then Level1
 * writes zeros.
 */
#include "engine/models/amp/PowerAmpModel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/framework/StaticTables.h"

namespace AudioEngine::VL2 {

namespace {

// A float whose exponent field is zero (zero or subnormal) becomes +0.
inline float PowerAmpFlushed(float value) {
  // Infinity and NaN have a non-zero exponent field and pass through unchanged.
  return (std::bit_cast<std::uint32_t>(value) & 0x7F800000u) == 0 ? 0.0f : value;
}

// A gain set in dB far outside the declared range (a host's or preset's value) would overflow
// to infinity and stay in the post filter for good: the gain is that of the range's end.
float DecibelToLinear(float decibels) {
  const float clamped = std::clamp(decibels, kGainMinimumDb, kGainMaximumDb);
  return static_cast<float>(std::pow(10.0, 0.05 * static_cast<double>(clamped)));
}

}  // namespace

// ---- PowerAmpLevelBase ----

PowerAmpLevelBase::PowerAmpLevelBase(const ModuleInfo& info, PowerAmpModelId model)
    : ModuleBasic(info), data_(PowerAmpData(model)), model_(model) {}

void PowerAmpLevelBase::DeclareParameters() {
  AddParameter(Parameter("Volume", "", 0.0f, 1.0f, 0.5f, 0), "Volume");
  AddParameter(Parameter("GainPre", "", kGainMinimumDb, kGainMaximumDb, 0.0f, 4), "GainPre");
  AddParameter(Parameter("GainPost", "", kGainMinimumDb, kGainMaximumDb, 0.0f, 4), "GainPost");
  AddParameter(Parameter("Variac", "", 0.5f, 1.5f, 1.0f, 4), "Variac");
  AddParameter(Parameter("PlateCurrentGain", "", 0.0f, 10.0f, 1.0f, 4), "PlateCurrentGain");
  AddParameter(Parameter("ScreenCurrentGain", "", 0.0f, 10.0f, 1.0f, 4), "ScreenCurrentGain");
  // Looked up once the parameters exist. Volume has no derived factor; the process loops read it
  // through this pointer once per block.
  volume_ = FindParameter("Volume");
}

// The model's scales enter through this method alone: GainPre at 20 dB with an inputScale of 4
// gives 10 x 4 = 40. A current scale of -1 makes that load current enter the supply network with
// its sign reversed.
void PowerAmpLevelBase::SetParameter(std::string_view name, float value) {
  ParameterHandler::SetParameter(name, value);
  const PowerAmpScales& scales = data_.scales;
  if (name == "GainPre")
    inputGain_ = DecibelToLinear(value) * scales.inputScale;
  else if (name == "GainPost")
    outputGain_ = DecibelToLinear(value) * scales.outputScale;
  else if (name == "Variac")
    supplyInput_ = value * scales.supplyVoltage;
  else if (name == "PlateCurrentGain")
    plateCurrentFactor_ = value * scales.plateCurrentScale;
  else if (name == "ScreenCurrentGain")
    screenCurrentFactor_ = value * scales.screenCurrentScale;
}

void PowerAmpLevelBase::BindPorts() {
  in_ = FindInput("In");
  out_ = FindOutput("Out");
}

// ---- Level0 ----

PowerAmpLevel0Body::PowerAmpLevel0Body(PowerAmpModelId model)
    : PowerAmpLevelBase(ModuleInfo("PowerAmpL0", "PowerAmp DSM level 0", 19), model),
      clipper_(PowerAmpClipperSpline(model)) {}

void PowerAmpLevel0Body::ProcessScalar() {
  const std::uint32_t n = CurrentFrames();
  if (!in_ || !out_ || n == 0) return;
  const float g = volume_->GetValue() * inputGain_;
  const float* in = in_->GetData();
  float* out = out_->GetData();
  for (std::uint32_t k = 0; k < n; ++k)
    out[k] = static_cast<float>(clipper_.Evaluate(g * in[k])) * outputGain_;
}

// ---- Level1 ----

PowerAmpLevel1Body::PowerAmpLevel1Body(PowerAmpModelId model)
    : PowerAmpLevelBase(ModuleInfo("PowerAmpL1", "PowerAmp DSM level 1", 19), model),
      grid_(AudioMath::GridAxes(data_.plateAxis, data_.screenAxis), PowerAmpNodes(model)),
      rectifier_(PowerAmpRectifierCurve(model)) {}

void PowerAmpLevel1Body::SelectProcess() {
  ChooseProcess();
  BuildSolver();
}

// A rate change runs off the audio thread; the solver is rebuilt for the new rate and starts
// from its initial state, exactly as one built at that rate.
void PowerAmpLevel1Body::SampleRateChanged() {
  // Without a solver there is nothing to rebuild: SelectProcess builds one at the rate then in
  // force.
  if (solver_) BuildSolver();
}

// The cached voltages are read again after the states are reloaded, or the next sample would still
// use the old place on the grid.
void PowerAmpLevel1Body::Reset() {
  if (!solver_) return;
  solver_->LoadInitialState();
  ReadGridStates();
}

void PowerAmpLevel1Body::Rest() {
  if (!solver_) return;
  bool finite = true;
  for (int i = 0; i < solver_->States(); ++i) finite &= IsFiniteSample(solver_->State()[i]);
  // A non-finite state feeds the next step through the state matrix and would not decay, so the
  // initial state replaces it.
  if (!finite) Reset();
}

void PowerAmpLevel1Body::BuildSolver() {
  // Built aside first, so a failure leaves the running solver in place.
  auto fresh = std::make_unique<KMethodSolver>(data_.supply, rectifier_, SampleRate());
  solver_ = std::move(fresh);
  ReadGridStates();
}

void PowerAmpLevel1Body::ReadGridStates() {
  plateSupply_ = solver_->State()[data_.supply.plateState];
  screenSupply_ = solver_->State()[data_.supply.screenState];
}

void PowerAmpLevel1Body::ProcessScalar() {
  const std::uint32_t n = CurrentFrames();
  if (!in_ || !out_ || n == 0) return;
  const float* in = in_->GetData();
  float* out = out_->GetData();
  if (!solver_) {
    for (std::uint32_t k = 0; k < n; ++k) out[k] = 0.0f;
    return;
  }
  const PowerAmpSupplyNetwork& net = data_.supply;
  const float g = volume_->GetValue() * inputGain_;
  float u[PowerAmpSupplyNetwork::kInputs] = {};
  u[net.supplyInput] = supplyInput_;
  // Valid for the whole block because Step updates the array in place; fetched for each block
  // because a rebuild replaces the solver.
  const float* state = solver_->State();
  for (std::uint32_t k = 0; k < n; ++k) {
    // A non-finite drive reads as silence: the supply's state is the slow memory of the amp
    // (its sag), kept through a burst instead of lost with it.
    const float drive = g * in[k];
    // Testing the product also catches a finite sample that overflows, such as 1e38 at a gain of
    // 40.
    const float s = IsFiniteSample(drive) ? drive : 0.0f;
    // The voltages are those left by the previous sample, which breaks the circle between load
    // current and supply voltage without iterating.
    const std::array<double, 3> y = grid_.Evaluate(s, plateSupply_, screenSupply_);
    out[k] = static_cast<float>(y[0]) * outputGain_;
    u[net.plateInput] = static_cast<float>(y[1]) * plateCurrentFactor_;
    u[net.screenInput] = static_cast<float>(y[2]) * screenCurrentFactor_;
    solver_->Step(u);
    plateSupply_ = state[net.plateState];
    screenSupply_ = state[net.screenState];
  }
}

// ---- FilterPost ----

PowerAmpFilterPostBody::PowerAmpFilterPostBody(float corner)
    : ModuleBasic(FilterZeroPoleKind()), corner_(corner) {}

// No parameter value enters the coefficients, which depend on the corner and the rate; the update
// replaces any given to SetCoefficients.
void PowerAmpFilterPostBody::SetParameter(std::string_view name, float value) {
  ParameterHandler::SetParameter(name, value);
  UpdateCoefficients();
}

void PowerAmpFilterPostBody::SelectProcess() {
  ChooseProcess();
  UpdateCoefficients();
}

void PowerAmpFilterPostBody::BindPorts() {
  in_ = FindInput("In");
  out_ = FindOutput("Out");
}

void PowerAmpFilterPostBody::SetCoefficients(float b0, float b1, float a1) {
  b0_ = b0;
  b1_ = b1;
  a1_ = a1;
}

void PowerAmpFilterPostBody::UpdateCoefficients() {
  const double fs = SampleRate();
  // With no usable rate, NaN included, the coefficients stay as they were.
  if (!(fs > 0.0)) return;
  // The bilinear transform of s / (s + wc), with wc pre-warped. A 5 Hz corner at 48 kHz gives wc
  // of about 31.4 and k = 96000, so b0 is about 0.99967, b1 its exact negative, which blocks a
  // constant input, and a1 about -0.99935.
  const double wc = 2.0 * fs * std::tan(static_cast<double>(Constants::kPi) * corner_ / fs);
  const double k = 2.0 * fs;
  const double n = 1.0 / (wc + k);
  SetCoefficients(static_cast<float>(k * n), static_cast<float>(-k * n),
                  static_cast<float>((wc - k) * n));
}

void PowerAmpFilterPostBody::ProcessScalar() {
  const std::uint32_t n = CurrentFrames();
  if (!in_ || !out_ || n == 0) return;
  const float* in = in_->GetData();
  float* out = out_->GetData();
  for (std::uint32_t k = 0; k < n; ++k) {
    const float x = in[k];
    // Once the input is silent, y shrinks by the factor |a1| per sample towards the subnormal
    // range, where arithmetic can be slow; flushing before y1_ is stored ends the tail at zero.
    const float y = PowerAmpFlushed(b0_ * x + b1_ * x1_ - a1_ * y1_);
    x1_ = x;
    y1_ = y;
    out[k] = y;
  }
}

}  // namespace AudioEngine::VL2
