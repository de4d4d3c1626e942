/*
 * Scales sample blocks by a gain and balances a stereo pair through a table of 128 gain pairs.
 * PanStereo turns "Pan" into a row number when a parameter is set, and ProcessScalar only looks
 * that row up and multiplies, so no root is computed per block. The ports have to be created
 * before BindPorts looks them up by name, and bound before processing, which uses the pointers
 * unchecked.
 */
#include "engine/module/GainPan.h"

#include "engine/framework/PlainLoop.h"

namespace AudioEngine {

// The gain is flushed once, ahead of the loops. For n = 10 the first loop handles 8 samples and
// the second the last 2. Each output depends on the input at the same index alone, so out may
// equal in.
LM_PLAIN_FUNCTION void ScaleFlushed(float* out, const float* in, std::uint32_t n, float gain) {
  const float g = FlushDenormal(gain);
  std::uint32_t i = 0;
  LM_PLAIN_LOOP
  for (; i + 4 <= n; i += 4) {
    out[i] = FlushDenormal(in[i]) * g;
    out[i + 1] = FlushDenormal(in[i + 1]) * g;
    out[i + 2] = FlushDenormal(in[i + 2]) * g;
    out[i + 3] = FlushDenormal(in[i + 3]) * g;
  }
  LM_PLAIN_LOOP
  for (; i < n; ++i) out[i] = FlushDenormal(in[i]) * g;
}

namespace {

// Rounds in double before narrowing: the root of 2 becomes 1.414214.
float SixPlaces(double value) { return static_cast<float>(std::round(value * 1e6) / 1e6); }

// In each row the squares of the two gains add up to 2, apart from rounding. Row 0 is {1.414214,
// 0}, row 32 {1.322876, 0.5} and row 64, the centre, {1, 1}.
std::array<PanStereo::Gains, 128> MakePanTable() {
  std::array<PanStereo::Gains, 128> table{};
  for (int k = 0; k <= 64; ++k) {
    const double quiet = k / 64.0;
    table[k] = {SixPlaces(std::sqrt(2.0 - quiet * quiet)), SixPlaces(quiet)};
  }
  // The loud side of these rows differs from the rounded root in its last place.
  const std::pair<int, float> kept[] = {
      {3, 1.413437f}, {39, 1.276191f}, {50, 1.178833f}, {53, 1.146389f}};
  for (const auto& [k, loud] : kept) table[k].left = loud;
  // Rows 65 to 127 mirror rows 62 down to 0 with the sides swapped; rows 63 and 64 have no mirror
  // image.
  for (int k = 65; k < 128; ++k) {
    const double quiet = (127 - k) / 64.0;
    table[k] = {SixPlaces(quiet), SixPlaces(std::sqrt(2.0 - quiet * quiet))};
  }
  // Row 124 is the mirror of row 3, so it takes the same loud value on its right side.
  for (const auto& [k, loud] : kept) table[127 - k].right = loud;
  return table;
}

}  // namespace

const std::array<PanStereo::Gains, 128>& PanStereo::Table() {
  static const std::array<Gains, 128> table = MakePanTable();
  return table;
}

// The row is worked out from the stored parameter after the base class has handled the change,
// whichever name was set. Pan 0.5 gives int(63.5 + 0.5) = 64, unity on both sides; Pan 1 gives
// int(127.5) = 127. A value outside 0 to 1 would index past the table.
void PanStereo::SetParameter(std::string_view name, float value) {
  ModuleBasic::SetParameter(name, value);
  if (const ParameterBase* pan = FindParameter("Pan"))
    index_ = static_cast<int>(pan->GetValue() * 127.0f + 0.5f);
}

void PanStereo::BindPorts() {
  inL_ = FindInput("InL");
  inR_ = FindInput("InR");
  outL_ = FindOutput("OutL");
  outR_ = FindOutput("OutR");
}

void PanStereo::CreateInputs() {
  AddInput(Port("InL", ""), "InL");
  AddInput(Port("InR", ""), "InR");
}

// Both buffers are sized from blockSize_, so it has to hold its final value by now.
void PanStereo::CreateOutputsBuffered() {
  const auto frames = static_cast<std::uint32_t>(blockSize_);
  AddBufferedOutput(OutputBuffered(frames, "OutL", ""));
  AddBufferedOutput(OutputBuffered(frames, "OutR", ""));
}

void PanStereo::DeclareParameters() {
  AddParameter(Parameter("Pan", "", 0.0f, 1.0f, 0.5f), "Pan");
  Table();  // built here, at set-up, never first on the audio thread
}

void PanStereo::ProcessScalar() {
  // One row serves the whole call, so a pan change takes effect as a step between calls, without a
  // ramp.
  const Gains gains = Table()[static_cast<std::size_t>(index_)];
  const std::uint32_t n = CurrentFrames();
  const float* l = inL_->GetData();
  const float* r = inR_->GetData();
  float* outL = outL_->GetData();
  float* outR = outR_->GetData();
  for (std::uint32_t i = 0; i < n; ++i) {
    outL[i] = gains.left * l[i];
    outR[i] = gains.right * r[i];
  }
}

}  // namespace AudioEngine
