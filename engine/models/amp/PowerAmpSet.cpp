#include "engine/models/amp/PowerAmpSet.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/models/amp/PowerAmpModel.h"

namespace AudioEngine::VL2::Application {

namespace {

inline float SolidStateFlushed(float value) {
  return (std::bit_cast<std::uint32_t>(value) & 0x7F800000u) == 0 ? 0.0f : value;
}

// As the tube models: a value outside the declared range gives the gain of the range's end.
float SolidStateGain(float decibels) {
  const float clamped = std::clamp(decibels, VL2::kGainMinimumDb, VL2::kGainMaximumDb);
  return static_cast<float>(std::pow(10.0, 0.05 * static_cast<double>(clamped)));
}

struct PowerAmpModelValueEntry {
  std::string_view key;
  float value;
};

// The amp binding reads this table by key; it never walks a graph, so a model switch on the
// audio thread cannot race with it.
constexpr PowerAmpModelValueEntry kPowerAmpModelValues[] = {
    {"SolidState", 0.0f}, {"MarshallJcm800-100W", 0.0f}, {"MarshallJcm800-50W", 0.0f},
    {"FenderTwin", 0.0f}, {"FenderTwin-50W", 0.0f},      {"VoxAC30", 1.0f},
    {"Supro", 1.0f},
};

}  // namespace

// ---- PowerAmpSolidState ----

float PowerAmpSolidState::ClipLevel() {
  static const auto level = static_cast<float>(std::pow(10.0, -2.0 / 20.0));
  return level;
}

void PowerAmpSolidState::DeclareParameters() {
  AddParameter(Parameter("Volume", "", 0.0f, 1.0f, 1.0f), "Volume");
  AddParameter(Parameter("GainPre", "", VL2::kGainMinimumDb, VL2::kGainMaximumDb, 0.0f), "GainPre");
  AddParameter(Parameter("GainPost", "", VL2::kGainMinimumDb, VL2::kGainMaximumDb, 0.0f),
               "GainPost");
  AddParameter(Parameter("Variac", "", 0.5f, 1.5f, 1.0f), "Variac");
  AddParameter(Parameter("PlateCurrentGain", "", 0.0f, 10.0f, 1.0f), "PlateCurrentGain");
  AddParameter(Parameter("ScreenCurrentGain", "", 0.0f, 10.0f, 1.0f), "ScreenCurrentGain");
  ParameterBase::States levels;
  levels.Add("Level0");
  levels.Add("Level1");
  AddParameter(Parameter("DSM", "", levels, "Level1"), "DSM");
}

void PowerAmpSolidState::SetParameter(std::string_view name, float value) {
  ParameterHandler::SetParameter(name, value);
  if (name == "Volume")
    volume_ = value;
  else if (name == "GainPre")
    preGain_ = SolidStateGain(value);
  else if (name == "GainPost")
    postGain_ = SolidStateGain(value);
}

void PowerAmpSolidState::BindPorts() {
  in_ = FindInput("In");
  out_ = FindOutput("Out");
}

void PowerAmpSolidState::ProcessScalar() {
  const std::uint32_t n = CurrentFrames();
  if (!in_ || !out_ || n == 0) return;
  const float level = ClipLevel();
  const float* in = in_->GetData();
  float* out = out_->GetData();
  for (std::uint32_t k = 0; k < n; ++k) {
    const float a = SolidStateFlushed(preGain_ * volume_ * in[k]);
    // A true clamp at any drive (min and max compile to single instructions, no branch): the
    // form by absolute values lost the level to rounding once |a| dwarfed it.
    const float c = std::min(std::max(a, -level), level);
    out[k] = SolidStateFlushed(c * postGain_);
  }
}

// ---- PowerAmpSet ----

PowerAmpSet::PowerAmpSet() : ModuleCreatorSet("Amp") {
  Register<PowerAmpSolidState>("SolidState");
  Register<PowerAmp<PowerAmpModelId::kMarshallJcm800_100W>>("MarshallJcm800-100W");
  Register<PowerAmp<PowerAmpModelId::kMarshallJcm800_50W>>("MarshallJcm800-50W");
  Register<PowerAmp<PowerAmpModelId::kFenderTwin>>("FenderTwin");
  Register<PowerAmp<PowerAmpModelId::kFenderTwin_50W>>("FenderTwin-50W");
  Register<PowerAmp<PowerAmpModelId::kVoxAC30>>("VoxAC30");
  Register<PowerAmp<PowerAmpModelId::kSupro>>("Supro");
}

std::optional<float> PowerAmpSet::ModelValue(std::string_view key) {
  for (const PowerAmpModelValueEntry& entry : kPowerAmpModelValues)
    if (entry.key == key) return entry.value;
  return std::nullopt;
}

PowerAmpSelector& PowerAmpSelectorOversampled::CurrentPowerAmps() const {
  Module* variant = GetCurrentModel();
  if (auto* direct = dynamic_cast<PowerAmpSelector*>(variant)) return *direct;
  auto* wrapped = static_cast<ModuleStructured*>(variant);
  return *static_cast<PowerAmpSelector*>(wrapped->FindChild("Module"));
}

}  // namespace AudioEngine::VL2::Application
