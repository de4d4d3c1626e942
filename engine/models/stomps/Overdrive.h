#pragma once
// The overdrive stomp: a second-order 120 Hz high-pass whose pass-band gain follows "Drive"
// ("FilterPre"), a memoryless soft clipper that can run at four times the rate ("Clipper",
// switched by "Oversample") and a tone-and-level biquad ("FilterPost", "Tone" and "Volume").
// The high-pass takes DC out before the clipper, so a constant input leaves no lasting output.
// The only state is the two biquads' history, which no reset clears.
//
// Threads: SetParameter and Process on the audio thread, between slices; coefficients are
// recomputed when a knob is set, never per sample.

#include <cmath>

#include "engine/framework/Module.h"
#include "engine/framework/MultiRate.h"
#include "engine/models/stomps/BiquadFilter.h"
#include "engine/models/stomps/FilterVariable.h"
#include "engine/models/stomps/Function.h"

namespace AudioEngine::VL1 {

struct OverdriveTraits {
  // The soft clipper: linear within +-0.4, a quarter sine up to +-1.34248, then flat at +-1.
  template <class In, class Out>
  struct Clip {
    Out operator()(In x) const {
      constexpr In kKnee = 0.4f, kShoulder = 0.6f, kRate = 1.66667f, kEnd = 1.34248f;
      if (x >= kEnd) return Out(1);
      if (x <= -kEnd) return Out(-1);
      if (x > kKnee) return Out(kKnee + kShoulder * std::sin(kRate * (x - kKnee)));
      if (x < -kKnee) return Out(-kKnee - kShoulder * std::sin(kRate * (-kKnee - x)));
      return Out(x);
    }
  };

  // Gain stage: G s^2 / (s^2 + 1130.9401 s + 568455.6875) with G from 1 ("Drive" 0) to 22.28.
  class FilterPre : public FilterVariable<Biquad> {
   public:
    FilterPre() = default;
    FilterPre(const FilterPre& other) : FilterVariable<Biquad>(other) {}
    void DeclareParameters() override {
      drive_ = AddParameter(Parameter("Drive", "", 0.0f, 1.0f, 0.5f), "Drive");
    }
    void UpdateCoefficients() override;
    static float DriveGain(float drive);

   private:
    ParameterBase* drive_ = nullptr;
  };

  // Tone and level: A (w3 w4)/(w1 w2) (s + w1)(s + w2) / ((s + w3)(s + w4)), the gain A at DC
  // (-15 dB to +15 dB with "Volume", less 9 t^2 dB with "Tone" t).
  class FilterPost : public FilterVariable<Biquad> {
   public:
    FilterPost() = default;
    FilterPost(const FilterPost& other) : FilterVariable<Biquad>(other) {}
    void DeclareParameters() override {
      volume_ = AddParameter(Parameter("Volume", "", 0.0f, 1.0f, 0.5f), "Volume");
      tone_ = AddParameter(Parameter("Tone", "", 0.0f, 1.0f, 0.5f), "Tone");
    }
    void UpdateCoefficients() override;
    static BiquadFilterDetails::CoeffsS<float> Prototype(float volume, float tone);

   private:
    ParameterBase* volume_ = nullptr;
    ParameterBase* tone_ = nullptr;
  };
};

template <class Traits>
class Overdrive : public ModuleStructured {
 public:
  using Clipper =
      VL2::Application::ModuleOversampled<Function<typename Traits::template Clip<float, float>>,
                                          MultiRate::ModuleMultiRateTraits<2, 2, 2>>;

  Overdrive() : ModuleStructured(ModuleInfo("Overdrive", "", 0)) {}
  Overdrive(const Overdrive& other) : ModuleStructured(other) {}

  void BuildChildren() override {
    children_.AddCopy("FilterPre", typename Traits::FilterPre());
    children_.AddCopy("Clipper", Clipper());
    children_.AddCopy("FilterPost", typename Traits::FilterPost());
  }
  void DeclareParameters() override {
    AddLinked(ParameterLinked(FindChild("FilterPre"), "Drive", "Drive", ""), "Drive");
    AddLinked(ParameterLinked(FindChild("FilterPost"), "Tone", "Tone", ""), "Tone");
    AddLinked(ParameterLinked(FindChild("FilterPost"), "Volume", "Volume", ""), "Volume");
  }
};

}  // namespace AudioEngine::VL1

namespace AudioEngine::VL2 {

using OverdriveTraits = VL1::OverdriveTraits;

// Adds the clipper's "Oversample" to the first-generation model's knobs.
class Overdrive : public VL1::Overdrive<OverdriveTraits> {
 public:
  Overdrive() = default;
  Overdrive(const Overdrive& other) : VL1::Overdrive<OverdriveTraits>(other) {}
  void DeclareParameters() override {
    VL1::Overdrive<OverdriveTraits>::DeclareParameters();
    LinkParameters("Clipper");
  }
};

}  // namespace AudioEngine::VL2
