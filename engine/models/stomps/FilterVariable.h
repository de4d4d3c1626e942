#pragma once
// A filter module whose coefficients follow its parameters and the sample rate: every parameter
// set, rate change and process selection runs UpdateCoefficients, which replaces the
// coefficients as a whole and keeps the filter state. Reset does nothing.

#include <string_view>

#include "engine/framework/Module.h"

namespace AudioEngine {

template <class Filter>
class FilterVariable : public Filter {
 public:
  FilterVariable() = default;
  FilterVariable(const FilterVariable& other) : Filter(other) {}

  void SetParameter(std::string_view name, float value) override {
    ParameterHandler::SetParameter(name, value);
    UpdateCoefficients();
  }
  void SampleRateChanged() override { UpdateCoefficients(); }
  void SelectProcess() override {
    this->ChooseProcess();
    UpdateCoefficients();
  }
  void Reset() override {}

  virtual void UpdateCoefficients() = 0;
};

}  // namespace AudioEngine
