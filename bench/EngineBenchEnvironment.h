#pragma once
// The environment a host gives the modules it runs, for benches that run models outside an
// engine: fixed slices, a fixed rate, four-frame slice steps and the instance's own guard noise.

#include <cstdint>

#include "engine/framework/GuardNoise.h"
#include "engine/framework/Module.h"

namespace lm_bench {

class EngineBenchEnvironment : public AudioEngine::EnvironmentLocal {
public:
    EngineBenchEnvironment(std::uint32_t frames, float rate) : frames_(frames), rate_(rate) {}
    std::uint32_t MaxSliceSize() override { return frames_; }
    std::uint32_t CurrentFrames() override { return frames_; }
    float SampleRate() override { return rate_; }
    std::uint32_t SliceStep() override { return 4; }
    AudioEngine::AntiDenormalNoiseState* GuardNoise() override { return &noise; }
    AudioEngine::AntiDenormalNoiseState noise;

private:
    std::uint32_t frames_;
    float rate_;
};

}  // namespace lm_bench
