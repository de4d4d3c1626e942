#pragma once
// Filter banks: a structured module holding one biquad per mapper ("Filter0", "Filter1", ...)
// in series, whose coefficients are recomputed as a whole whenever a knob is set (even to its
// current value), the rate changes or the process is selected; never per slice. A mapper turns
// the bank's knobs and the rate into one section's digital coefficients and keeps no state.
//
// The biquads' state is zero only after construction: coefficient updates, rate changes and
// graph resets keep it. Thread: the thread that runs the module graph.

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/framework/Module.h"
#include "engine/models/stomps/BiquadFilter.h"

namespace AudioEngine::VL1 {

class FilterArrayBase : public ModuleStructured {
 public:
  using Coefficients = BiquadFilterDetails::CoeffsZ<float>;

  FilterArrayBase() : ModuleStructured(ModuleInfo("FilterArray", "", 0)) {}
  FilterArrayBase(const FilterArrayBase& other) : ModuleStructured(other) {}

  void SetParameter(std::string_view name, float value) override {
    ParameterHandler::SetParameter(name, value);
    UpdateCoefficients();
  }
  void BuildChildren() override;
  // A bank without sections passes its input.
  void CreateOutputs() override;
  void SampleRateChanged() override {
    ModuleStructured::SampleRateChanged();
    UpdateCoefficients();
  }
  void SelectProcess() override { UpdateCoefficients(); }

  // Hands every section its coefficients from its mapper.
  void UpdateCoefficients();
  Biquad* Section(std::size_t index) const;

  virtual std::size_t SectionCount() const = 0;
  virtual void MapCoefficients(Coefficients& out, std::size_t index) = 0;

 protected:
  float KnobValue(const ParameterBase* knob) const { return knob ? knob->GetValue() : 0.5f; }
};

// A preamp model's mapper: (gain, volume, rate) to one section.
class PreampFilterZMapper {
 public:
  virtual ~PreampFilterZMapper() = default;
  virtual BiquadFilterDetails::CoeffsZ<float>& Map(BiquadFilterDetails::CoeffsZ<float>& out,
                                                   float gain, float volume,
                                                   float sampleRate) const = 0;
};

using PreampFilterZMappers = std::vector<std::unique_ptr<PreampFilterZMapper>>;

// The preamp's filter bank with its knobs "Gain" and "Volume" (0 to 1, default 0.5). Mappers
// supplies a static Make() giving the model's mapper list in section order; every bank, copies
// included, owns a fresh list.
template <class Mappers>
class PreampFilters : public FilterArrayBase {
 public:
  PreampFilters() : mappers_(Mappers::Make()) {}
  PreampFilters(const PreampFilters& other) : FilterArrayBase(other), mappers_(Mappers::Make()) {}

  void DeclareParameters() override {
    gain_ = AddParameter(Parameter("Gain", "", 0.0f, 1.0f, 0.5f), "Gain");
    volume_ = AddParameter(Parameter("Volume", "", 0.0f, 1.0f, 0.5f), "Volume");
  }
  std::size_t SectionCount() const override { return mappers_.size(); }
  void MapCoefficients(Coefficients& out, std::size_t index) override {
    mappers_[index]->Map(out, KnobValue(gain_), KnobValue(volume_), SampleRate());
  }

 private:
  PreampFilterZMappers mappers_;
  ParameterBase* gain_ = nullptr;
  ParameterBase* volume_ = nullptr;
};

}  // namespace AudioEngine::VL1
