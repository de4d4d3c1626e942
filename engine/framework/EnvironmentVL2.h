#pragma once
// The engine's concrete host environment: the transactional host at the engine's sample rate,
// holding the process-graph record the root module set is built from. The module host derives
// from it and supplies the root's ports and the slice processing.

#include <cstdint>

#include "engine/framework/EnvironmentHost.h"
#include "engine/framework/ProcessGraphRecord.h"

namespace Vosk::VL2SPM::Engine {

class EnvironmentVL2 : public AudioEngine::EnvironmentHostTransactional<64, 4, 20> {
 public:
  explicit EnvironmentVL2(AudioEngine::ProcessGraphRecord processGraph)
      : processGraph_(std::move(processGraph)) {}

  float SampleRate() override { return sampleRate_; }
  std::uint32_t SliceStep() override { return sliceStep_; }
  // Every leaf of the engine gets buffered outputs.
  std::int32_t OutputPolicy(AudioEngine::Module*) override { return 0; }

  virtual const AudioEngine::ProcessGraphRecord& GetProcessGraph() const { return processGraph_; }

  // Rates that are not positive and finite are refused; the previous rate stays.
  void SetSampleRateValue(float rate) {
    if (rate > 0.0f && rate < 1.0e7f) sampleRate_ = rate;
  }

 protected:
  AudioEngine::ProcessGraphRecord processGraph_;
  float sampleRate_ = 44100.0f;
  std::uint32_t sliceStep_ = 4;
};

}  // namespace Vosk::VL2SPM::Engine
