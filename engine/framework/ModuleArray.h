#pragma once
// Composite building blocks: an array of N children of one kind named "0" to "N-1", wired in
// series (and, through its header, the composite whose kind processes its children itself).

#include <string>

#include "engine/framework/Module.h"
#include "engine/framework/ModuleExplicit.h"

namespace AudioEngine {

template <class T, int N>
class ModuleArray : public ModuleStructured {
 public:
  ModuleArray() : ModuleStructured(ModuleInfo("ModuleArray", "", 0)) {}
  explicit ModuleArray(const ModuleInfo& info) : ModuleStructured(info) {}
  ModuleArray(const ModuleArray& other) : ModuleStructured(other) {}

  void BuildChildren() override {
    for (int i = 0; i < N; ++i) children_.AddCopy(std::to_string(i), T());
  }
  // The array's ports mirror its last child's.
  void CreateInputs() override {
    Module* last = children_.Back();
    if (!last) return;
    for (const auto& [name, input] : last->GetInputs()) AddInput(Port(name, ""), name);
  }
  void CreateOutputs() override {
    Module* last = children_.Back();
    if (!last) return;
    for (const auto& [name, output] : last->GetOutputs())
      AddOutputHierarchic(OutputHierarchic(output.get(), name, ""), name);
  }
};

}  // namespace AudioEngine
