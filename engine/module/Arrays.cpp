/*
 * Passes the signal straight through an empty stomp slot and gives both empty models the extra dry
 * input that the slot rows wire up.
 */
#include "engine/module/Arrays.h"

#include <cstring>

namespace AudioEngine::VL2::Application {

namespace {
// A null buffer, or an output that shares the input's buffer, gets no copy; memmove also tolerates
// partial overlap.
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
  EmptyStereo::CreateInputs();
  AddInput(Port("InDry", ""), "InDry");
}

}  // namespace AudioEngine::VL2::Application
