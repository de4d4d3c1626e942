#pragma once
// The shell around every switchable section: ModuleVL2<T> adds "Process" to T, whose named
// state picks what a slice does: "Normal" (T's own processing), "Bypass" (each "In..." copied to
// the "Out..." of the same suffix), "Mute" (silent outputs), "MuteIn" (the input buffers
// silenced, then Normal) or "Stop" (nothing written, the outputs keep their last slice).
// A composite T resets its children when Bypass is entered.
//
// A "Process" value whose integer part names no state (7, 5, -1) changes nothing: neither the
// routine nor the stored value, so a later SelectProcess, which applies the stored value again,
// never falls into a state nobody asked for.
//
// Threads: as T: SetParameter between slices and Process within one, on the audio thread.

#include <string_view>
#include <type_traits>

#include "engine/framework/BuildingBlocks.h"
#include "engine/framework/Module.h"

namespace AudioEngine::VL2::Application {

template <class T>
class ModuleVL2 : public T {
 public:
  static constexpr bool kComposite = std::is_base_of_v<ModuleStructured, T>;

  ModuleVL2() = default;
  ModuleVL2(const ModuleVL2& other) : T(other) {}

  void SetParameter(std::string_view name, float value) override {
    if (name == "Process" && !state_.Select(this->FindParameter("Process"), value, [this] {
          if constexpr (kComposite) T::Reset();
        }))
      return;
    T::SetParameter(name, value);
  }
  void Process() override {
    state_.Run(*this, this->CurrentFrames(), [this] { T::Process(); });
  }
  void DeclareParameters() override {
    T::DeclareParameters();
    this->AddParameter(ProcessParameter(), "Process");
  }
  void SelectProcess() override {
    T::SelectProcess();
    if (const ParameterBase* process = this->FindParameter("Process"))
      SetParameter("Process", process->GetValue());
  }

  ProcessState::Routine Routine() const { return state_.Current(); }

 private:
  ProcessState state_;
};

// A model as an array slot holds it: T's inputs plus "InDry", which every slot of an array reads
// from the array's own dry input (the model may use it or not).
template <class T>
class ModuleArrayElement : public T {
 public:
  ModuleArrayElement() = default;
  ModuleArrayElement(const ModuleArrayElement& other) : T(other) {}

  void CreateInputs() override {
    T::CreateInputs();
    if (!this->FindInput("InDry")) this->AddInput(Port("InDry", ""), "InDry");
  }
};

}  // namespace AudioEngine::VL2::Application
