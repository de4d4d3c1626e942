#include "engine/module/Arrays.h"

#include <cstring>

namespace AudioEngine::VL2::Application {

namespace {
void Copy(Output* out, Input* in, std::uint32_t n) {
  float* to = out->GetData();
  const float* from = in->GetData();
  if (to && from && to != from && n) std::memmove(to, from, n * sizeof(float));
}
}  // namespace

void EmptyStomp::CreateInputs() {
  AddInput(Port("In", ""), "In");
  AddInput(Port("InDry", ""), "InDry");
}
void EmptyStomp::BindPorts() {
  in_ = FindInput("In");
  out_ = FindOutput("Out");
}
void EmptyStomp::ProcessScalar() { Copy(out_, in_, CurrentFrames()); }

void EmptyPostFx::CreateInputs() {
  for (const char* name : {"InL", "InR", "InDry"}) AddInput(Port(name, ""), name);
}
void EmptyPostFx::CreateOutputsBuffered() {
  const auto frames = static_cast<std::uint32_t>(blockSize_);
  AddBufferedOutput(OutputBuffered(frames, "OutL", ""));
  AddBufferedOutput(OutputBuffered(frames, "OutR", ""));
}
void EmptyPostFx::BindPorts() {
  inL_ = FindInput("InL");
  inR_ = FindInput("InR");
  outL_ = FindOutput("OutL");
  outR_ = FindOutput("OutR");
}
void EmptyPostFx::ProcessScalar() {
  Copy(outL_, inL_, CurrentFrames());
  Copy(outR_, inR_, CurrentFrames());
}

}  // namespace AudioEngine::VL2::Application
