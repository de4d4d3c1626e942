#pragma once
// The slot rows of a chain: six stomp slots before the amplifier ("Stomps") and four post-effect
// slots after the cabinet ("PostFx"), each slot a model selector. Every slot has a dry input
// "InDry" beside its signal inputs; each slot after the first reads its signal from the slot
// before and its dry signal from the array's own "InDry". Until the effect sets arrive the slots
// offer the empty models only.
//
// Threads: as every module: set-up off the audio thread, SetParameter and Process on it.

#include <string>

#include "engine/framework/BuildingBlocks.h"
#include "engine/framework/ModuleArray.h"
#include "engine/framework/ModuleSelector.h"
#include "engine/module/ModuleVL2.h"

namespace AudioEngine::VL2::Application {

// The empty stomp model: "In" to "Out"; "InDry" is read by nothing.
class EmptyStomp : public ModuleBasic {
 public:
  EmptyStomp() : ModuleBasic(ModuleInfo("Empty", "", 0)) {}
  EmptyStomp(const EmptyStomp& other) : ModuleBasic(other) {}
  void CreateInputs() override;
  void BindPorts() override;
  void ProcessScalar() override;

 private:
  Input* in_ = nullptr;
  Output* out_ = nullptr;
};

// The empty post-effect model: "InL"/"InR" to "OutL"/"OutR"; "InDry" is read by nothing.
class EmptyPostFx : public EmptyStereo {
 public:
  EmptyPostFx() = default;
  EmptyPostFx(const EmptyPostFx& other) : EmptyStereo(other) {}
  void CreateInputs() override;
};

// The slot sets of this library alone; the stomp and post-effect model libraries register their
// full sets under the same factory keys.
struct EmptyStompSet : ModuleCreatorSet {
  EmptyStompSet() : ModuleCreatorSet("Model") { Register<EmptyStomp>("Empty"); }
};
struct EmptyPostFxSet : ModuleCreatorSet {
  EmptyPostFxSet() : ModuleCreatorSet("Model") { Register<EmptyPostFx>("Empty"); }
};

using EmptyStompSelector = ModuleSelector<EmptyStompSet>;
using EmptyPostFxSelector = ModuleSelector<EmptyPostFxSet>;

// N slots of T in series under the dry-input rule.
template <class T, int N>
class ModuleArrayVL2 : public ModuleArray<T, N>, public SlotArrayLinks {
 public:
  ModuleArrayVL2() = default;
  ModuleArrayVL2(const ModuleArrayVL2& other) : ModuleArray<T, N>(other) {}

  void DeclareParameters() override { links_.Declare(*this, this->parameters_); }
  // A slot's switch only moves links made at set-up (see ArrayParameterLinks); anything else
  // relinks in full. Either way the parent hears of it.
  void ParametersChanged() override {
    if (!links_.Follow(this->parameters_)) links_.Rebuild(*this, this->parameters_);
    if (this->parent_) this->parent_->ParametersChanged();
  }

  void ConnectChildren() override {
    Module* previous = nullptr;
    for (const auto& entry : this->children_) {
      Module* child = entry.object.get();
      if (!previous)
        ConnectInputsToFirst(*child);
      else
        ConnectAfter(*this, *previous, *child);
      previous = child;
    }
    if (!previous) return;
    std::size_t k = 0;
    for (const auto& [name, output] : this->outputs_)
      if (Output* source = previous->GetOutputs().At(k++)) output->Connect(source);
  }
  // The array's inputs to the first slot's, pairwise in name order.
  void ConnectInputsToFirst(Module& first) {
    std::size_t k = 0;
    for (const auto& [name, input] : first.GetInputs())
      if (Input* own = this->inputs_.At(k++)) input->Connect(own);
  }

 private:
  ArrayParameterLinks links_;
};

using Stomps = ModuleVL2<ModuleArrayVL2<EmptyStompSelector, 6>>;
using PostFxArray = PostFxArrayOf<EmptyPostFxSelector>;

}  // namespace AudioEngine::VL2::Application
