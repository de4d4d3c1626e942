/*
 * Implements the sample copying and adding, and wires the leaf modules into stereo and
 * add-then-split composites. The composites process no samples themselves: BuildChildren makes the
 * children, ConnectChildren feeds them from the composite's inputs or from each other, and
 * CreateOutputs presents child outputs under the composite's names. Children are looked up by
 * name, so the strings must agree across these methods.
 */
#include "engine/module/Splitters.h"

#include <cstring>

namespace AudioEngine {

// For n = 10 the first loop covers samples 0 to 7 and the second adds 8 and 9.
void AddInto(float* to, const float* from, std::uint32_t n) {
  std::uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    to[i] += from[i];
    to[i + 1] += from[i + 1];
    to[i + 2] += from[i + 2];
    to[i + 3] += from[i + 3];
  }
  for (; i < n; ++i) to[i] += from[i];
}

void AddInputs(Module& module, std::initializer_list<const char*> names) {
  for (const char* name : names) module.AddInput(Port(name, ""), name);
}

// The child and its ports must exist by the time this runs, because the port is looked up here,
// once. A missing child gives an output over null instead of a failed access.
void ExposeChildOutput(ModuleStructured& module, const char* name, const char* child,
                       const char* port) {
  Module* holder = module.FindChild(child);
  module.AddOutputHierarchic(
      OutputHierarchic(holder ? holder->FindOutput(port) : nullptr, name, ""), name);
}

void Splitter::BindPorts() {
  in_ = FindInput("In");
  out1_ = FindOutput("Out1");
  out2_ = FindOutput("Out2");
}

// Each output has its own buffer, so a reader that works in place on one, as Adder does on its
// first input, leaves the other intact.
void Splitter::CreateOutputsBuffered() {
  const auto frames = static_cast<std::uint32_t>(blockSize_);
  AddBufferedOutput(OutputBuffered(frames, "Out1", ""));
  AddBufferedOutput(OutputBuffered(frames, "Out2", ""));
}

void Splitter::ProcessScalar() {
  const std::uint32_t n = CurrentFrames();
  const float* in = in_->GetData();
  float* out1 = out1_->GetData();
  float* out2 = out2_->GetData();
  if (!in || n == 0) return;
  // An output that already shares the input's buffer needs no copy. With a null input the method
  // has returned before this, leaving both buffers as they were.
  if (out1 && out1 != in) std::memmove(out1, in, n * sizeof(float));
  if (out2 && out2 != in) std::memmove(out2, in, n * sizeof(float));
}

namespace VL2::Application {

void SplitterStereo::CreateInputs() { AddInputs(*this, {"InL", "InR"}); }
void SplitterStereo::CreateOutputs() {
  ExposeChildOutput(*this, "Out1L", "SplitterL", "Out1");
  ExposeChildOutput(*this, "Out2L", "SplitterL", "Out2");
  ExposeChildOutput(*this, "Out1R", "SplitterR", "Out1");
  ExposeChildOutput(*this, "Out2R", "SplitterR", "Out2");
}
void SplitterStereo::BuildChildren() {
  children_.AddNew<Splitter>("SplitterL");
  children_.AddNew<Splitter>("SplitterR");
}
// The composite's own input ports serve as the sources of the children's inputs.
void SplitterStereo::ConnectChildren() {
  FindChild("SplitterL")->ConnectInput("In", FindInput("InL"));
  FindChild("SplitterR")->ConnectInput("In", FindInput("InR"));
}

void AdderStereo::CreateInputs() { AddInputs(*this, {"In1L", "In2L", "In1R", "In2R"}); }
void AdderStereo::CreateOutputs() {
  ExposeChildOutput(*this, "OutL", "AdderL", "Out");
  ExposeChildOutput(*this, "OutR", "AdderR", "Out");
}
void AdderStereo::BuildChildren() {
  children_.AddNew<Adder<2>>("AdderL");
  children_.AddNew<Adder<2>>("AdderR");
}
// The sides never mix: In1L at 0.25 and In2L at 0.5 give 0.75 on OutL, whatever the right side
// carries.
void AdderStereo::ConnectChildren() {
  Module* left = FindChild("AdderL");
  Module* right = FindChild("AdderR");
  left->ConnectInput("In1", FindInput("In1L"));
  left->ConnectInput("In2", FindInput("In2L"));
  right->ConnectInput("In1", FindInput("In1R"));
  right->ConnectInput("In2", FindInput("In2R"));
}

void AddAndSplit::CreateInputs() { AddInputs(*this, {"In1", "In2"}); }
void AddAndSplit::CreateOutputs() {
  ExposeChildOutput(*this, "Out1", "Splitter", "Out1");
  ExposeChildOutput(*this, "Out2", "Splitter", "Out2");
}
void AddAndSplit::BuildChildren() {
  children_.AddNew<Adder<2>>("Adder");
  children_.AddNew<Splitter>("Splitter");
}
void AddAndSplit::ConnectChildren() {
  Module* adder = FindChild("Adder");
  adder->ConnectInput("In1", FindInput("In1"));
  adder->ConnectInput("In2", FindInput("In2"));
  FindChild("Splitter")->ConnectInput("In", adder->FindOutput("Out"));
}

void AddAndSplitStereo::CreateInputs() { AddInputs(*this, {"In1L", "In2L", "In1R", "In2R"}); }
void AddAndSplitStereo::CreateOutputs() {
  // One name serves both ends, which works only while SplitterStereo uses these same output names.
  for (const char* name : {"Out1L", "Out2L", "Out1R", "Out2R"})
    ExposeChildOutput(*this, name, "Splitter", name);
}
void AddAndSplitStereo::BuildChildren() {
  children_.AddNew<AdderStereo>("Adder");
  children_.AddNew<SplitterStereo>("Splitter");
}
void AddAndSplitStereo::ConnectChildren() {
  Module* adder = FindChild("Adder");
  // This loop likewise relies on AdderStereo having the same four input names.
  for (const char* name : {"In1L", "In2L", "In1R", "In2R"})
    adder->ConnectInput(name, FindInput(name));
  Module* splitter = FindChild("Splitter");
  // Only the summed pair passes on to the splitter, so Out1L and Out2L carry the same signal, as
  // do Out1R and Out2R.
  splitter->ConnectInput("InL", adder->FindOutput("OutL"));
  splitter->ConnectInput("InR", adder->FindOutput("OutR"));
}

}  // namespace VL2::Application
}  // namespace AudioEngine
