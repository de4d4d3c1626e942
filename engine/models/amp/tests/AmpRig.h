#pragma once
// What the amp section's tests share: the preamp tests' rig (a module with nothing around it),
// the tube models by key, and a way to reach the level module a power stage is running.

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/models/amp/Amp.h"
#include "engine/models/amp/PowerAmpModel.h"
#include "engine/models/amp/PowerAmpSet.h"
#include "engine/models/preamp/tests/Rig.h"

namespace AmpTest {

using namespace PreampTest;
using namespace AudioEngine::VL2;
using AudioEngine::VL2::Application::PowerAmpSelector;
using AudioEngine::VL2::Application::PowerAmpSelectorOversampled;
using AudioEngine::VL2::Application::PowerAmpSet;

struct TubeModel {
  const char* key;
  PowerAmpModelId id;
  float index;  // the state of "Amp"
};

inline const std::array<TubeModel, 6>& TubeModels() {
  static const std::array<TubeModel, 6> models = {{
      {"MarshallJcm800-100W", PowerAmpModelId::kMarshallJcm800_100W, 1},
      {"MarshallJcm800-50W", PowerAmpModelId::kMarshallJcm800_50W, 2},
      {"FenderTwin", PowerAmpModelId::kFenderTwin, 3},
      {"FenderTwin-50W", PowerAmpModelId::kFenderTwin_50W, 4},
      {"VoxAC30", PowerAmpModelId::kVoxAC30, 5},
      {"Supro", PowerAmpModelId::kSupro, 6},
  }};
  return models;
}

// The level module ("Level0" or "Level1") that a tube power-amp model runs.
inline AudioEngine::Module* RunningLevel(AudioEngine::Module& powerAmp) {
  auto* model = static_cast<AudioEngine::ModuleStructured*>(&powerAmp);
  auto* dsm = static_cast<AudioEngine::ModuleSelectorBase*>(model->FindChild("PowerAmp"));
  return dsm->GetCurrentModel();
}

// The power-amp model that a power stage runs, whichever variant is current.
inline AudioEngine::Module* RunningModel(const PowerAmpSelectorOversampled& stage) {
  return stage.CurrentPowerAmps().GetCurrentModel();
}

inline bool BitEqual(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return false;
  return true;
}

}  // namespace AmpTest
