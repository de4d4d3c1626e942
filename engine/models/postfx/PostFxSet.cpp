#include "engine/models/postfx/PostFxSet.h"

#include <cstring>

namespace AudioEngine {

void EmptyStereo::CreateInputs() {
  AddInput(Port("InL", ""), "InL");
  AddInput(Port("InR", ""), "InR");
}
void EmptyStereo::CreateOutputsBuffered() {
  const auto frames = static_cast<std::uint32_t>(blockSize_);
  AddBufferedOutput(OutputBuffered(frames, "OutL", ""));
  AddBufferedOutput(OutputBuffered(frames, "OutR", ""));
}
void EmptyStereo::BindPorts() {
  inL_ = FindInput("InL");
  inR_ = FindInput("InR");
  outL_ = FindOutput("OutL");
  outR_ = FindOutput("OutR");
}
void EmptyStereo::ProcessScalar() {
  const std::uint32_t n = CurrentFrames();
  if (n == 0) return;
  std::memmove(outL_->GetData(), inL_->GetData(), n * sizeof(float));
  std::memmove(outR_->GetData(), inR_->GetData(), n * sizeof(float));
}

namespace VL2::Application {

namespace {
template <class T>
using RackElement = ModuleArrayElement<PostFxVL2<T, 15>>;
}  // namespace

PostFxSet::PostFxSet() : ModuleCreatorSet("Fx") {
  Register<RackElement<EmptyStereo>>("Empty");
  Register<RackElement<ModuleDualMono<EqParametric<EqParametricTraits<float>>,
                                      ModuleDualMonoDetails::LinkParameter>>>("EqParametric");
  // Stand-ins until their effects are built.
  for (const char* key : {"PolyPS", "Rotary", "Compressor", "Harmonizer", "Flanger"})
    Register<RackElement<EmptyStereo>>(key);
  Register<RackElement<Enhancer<EnhancerTraits>>>("Enhancer");
  for (const char* key : {"ChorusCE1", "Chorus", "Delay", "Reverb"})
    Register<RackElement<EmptyStereo>>(key);
}

void RegisterPostFxModels(ModuleRegistry& registry) {
  registry.Add<PostFxRack>("PostFx");
  registry.AddModelSet<PostFxSelector>("PostFx");
}

}  // namespace VL2::Application
}  // namespace AudioEngine
