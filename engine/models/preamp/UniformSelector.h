#pragma once
// A selector over models that all declare the same parameter names (the tone-stack entries, the
// oversampling variants). Its parameter links follow whichever model is current, so a switch
// keeps the links it made at initialisation: it carries the knob values over, makes the new model
// current and re-points the ports, and allocates nothing. Every model is built at initialisation.
//
// The choice switches on the stored value, which the choice parameter clamps to its states, so
// no value selects beyond the model list.
//
// Thread: switches run between slices on the thread that runs the module graph.

#include <array>
#include <cmath>
#include <cstddef>
#include <string>

#include "engine/framework/ModuleSelector.h"

namespace AudioEngine::VL1 {

// Stands for the same-named parameter of the selector's current model.
class ParameterCurrentModel : public ParameterBase {
 public:
  ParameterCurrentModel(const ModuleSelectorBase* selector, std::string name)
      : selector_(selector), name_(std::move(name)) {}

  void SetValue(float value) override {
    if (Module* model = selector_->GetCurrentModel()) model->SetParameter(name_, value);
  }
  const std::string& GetName() const override { return name_; }
  const std::string& GetDescription() const override { return Real().GetDescription(); }
  float GetValue() const override { return Real().GetValue(); }
  float GetMinimum() const override { return Real().GetMinimum(); }
  float GetMaximum() const override { return Real().GetMaximum(); }
  float GetDefault() const override { return Real().GetDefault(); }
  const States& GetStates() const override { return Real().GetStates(); }
  std::int32_t GetFlags() const override { return Real().GetFlags(); }

 private:
  // Every model of a uniform selector declares the name, so the lookup always succeeds.
  const ParameterBase& Real() const { return *selector_->GetCurrentModel()->FindParameter(name_); }

  const ModuleSelectorBase* selector_;
  std::string name_;
};

template <class Set>
class UniformSelector : public ModuleSelector<Set> {
  using Base = ModuleSelector<Set>;

 public:
  static constexpr std::size_t kMaxCarried = 8;

  UniformSelector() = default;
  UniformSelector(const UniformSelector& other) : Base(other) {}

  void DeclareParameters() override {
    if (this->GetParameterCount() != 0) return;
    Base::DeclareParameters();
    // Replace the base's fixed links by links that follow the current model.
    this->RemoveModelParameters();
    if (!this->current_) return;
    for (const auto& [name, parameter] : this->current_->GetParameters())
      this->AddParameterObject(std::make_unique<ParameterCurrentModel>(this, name), name);
  }

  void SelectIndex(std::size_t index) override {
    if (this->models_.empty()) return;
    if (index >= this->models_.size()) index = this->models_.size() - 1;
    std::array<float, kMaxCarried> carried{};
    std::size_t count = 0;
    for (const auto& [name, parameter] : this->parameters_)
      if (name != this->parameterName_ && count < kMaxCarried)
        carried[count++] = parameter->GetValue();
    this->current_ = this->models_[index].get();
    if (this->parent_ && this->parent_->GetState() == 0) this->current_->Reset();
    count = 0;
    for (const auto& [name, parameter] : this->parameters_)
      if (name != this->parameterName_ && count < kMaxCarried)
        parameter->SetValue(carried[count++]);
    this->SelectProcess();
    this->Connect();
    this->ResolvePorts();
    this->BindPorts();
  }

  std::size_t CurrentIndex() const {
    for (std::size_t i = 0; i < this->models_.size(); ++i)
      if (this->models_[i].get() == this->current_) return i;
    return 0;
  }
};

}  // namespace AudioEngine::VL1
