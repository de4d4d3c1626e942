#pragma once
// Gain and pan stages of the graph: a mono gain in decibels (Gain<Range>), its dual-mono stereo
// form (GainStereo<Range>), a constant-power balance through a fixed 128-row table (PanStereo),
// and the two in series (PanVolume<Range>). Gains and samples whose exponent field is zero
// (zero and denormals) are taken as 0, so nothing denormal leaves a gain stage.
//
// Threads: SetParameter and Process on the engine's audio thread, between slices and within one.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/framework/BuildingBlocks.h"
#include "engine/framework/Module.h"

namespace AudioEngine {

// x with a zero exponent field (zero or denormal) becomes 0.
inline float FlushDenormal(float x) {
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return (bits & 0x7f800000u) == 0 ? 0.0f : x;
}

// out[i] = flush(in[i]) x flush(gain) over n samples, four at a time, then the rest.
void ScaleFlushed(float* out, const float* in, std::uint32_t n, float gain);

namespace VL2::Application {

// "Gain" in dB from -Range to +Range, default 0; the factor 10^(Gain x 0.05) is taken once per
// slice.
template <int Range>
class Gain : public ModuleBasic {
 public:
  Gain() : ModuleBasic(ModuleInfo("GaindB", "", 403)) {}
  Gain(const Gain& other) : ModuleBasic(other) {}

  void DeclareParameters() override {
    AddParameter(Parameter("Gain", "", -static_cast<float>(Range), static_cast<float>(Range), 0.0f),
                 "Gain");
    gain_ = FindParameter("Gain");
  }
  void BindPorts() override {
    in_ = FindInput("In");
    out_ = FindOutput("Out");
  }
  void ProcessSse() override {
    ScaleFlushedSse(out_->GetData(), in_->GetData(), CurrentFrames(), Factor());
  }
  void ProcessScalar() override {
    ScaleFlushed(out_->GetData(), in_->GetData(), CurrentFrames(), Factor());
  }
  float Factor() const { return std::pow(10.0f, gain_->GetValue() * 0.05f); }

 private:
  Input* in_ = nullptr;
  Output* out_ = nullptr;
  ParameterBase* gain_ = nullptr;
};

template <int Range>
class GainStereo : public DualMono<Gain<Range>> {
 public:
  GainStereo() = default;
  GainStereo(const GainStereo& other) : DualMono<Gain<Range>>(other) {}
};

}  // namespace VL2::Application

// "Pan" 0 (left) to 1 (right), default 0.5; the table row is int(Pan x 127 + 0.5), taken when
// "Pan" is set, so until then the stage pans fully left.
class PanStereo : public ModuleBasic {
 public:
  struct Gains {
    float left;
    float right;
  };
  static const std::array<Gains, 128>& Table();

  PanStereo() : ModuleBasic(ModuleInfo("PanStereo", "", 18)) {}
  PanStereo(const PanStereo& other) : ModuleBasic(other) {}

  void SetParameter(std::string_view name, float value) override;
  void BindPorts() override;
  void CreateInputs() override;
  void CreateOutputsBuffered() override;
  void DeclareParameters() override;
  void ProcessScalar() override;

  int Index() const { return index_; }

 private:
  Input* inL_ = nullptr;
  Input* inR_ = nullptr;
  Output* outL_ = nullptr;
  Output* outR_ = nullptr;
  int index_ = 0;
};

namespace VL2::Application {

// "Pan" (PanStereo) then "Volume" (GainStereo): parameters Pan_Pan and Gain_Volume.
template <int Range>
class PanVolume : public ModuleStructured {
 public:
  PanVolume() : ModuleStructured(ModuleInfo("PanVolume", "", 0)) {}
  PanVolume(const PanVolume& other) : ModuleStructured(other) {}

  void CreateInputs() override {
    AddInput(Port("InL", ""), "InL");
    AddInput(Port("InR", ""), "InR");
  }
  void CreateOutputs() override {
    Module* volume = FindChild("Volume");
    for (const char* name : {"OutL", "OutR"})
      AddOutputHierarchic(OutputHierarchic(volume->FindOutput(name), name, ""), name);
  }
  void BuildChildren() override {
    children_.AddNew<PanStereo>("Pan");
    children_.AddNew<GainStereo<Range>>("Volume");
  }
};

}  // namespace VL2::Application
}  // namespace AudioEngine
