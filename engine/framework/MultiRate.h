#pragma once
// Oversampling: a wrapped module runs at 2 or 4 times the engine's rate between an up-converter
// chain and a down-converter chain. Every module here does its rate arithmetic through its
// environment: a stage reports to its children a slice length and frame count divided by its
// own factor, and the wrapper reports them (and the sample rate) multiplied, so every leaf
// simply processes its environment's current frame count and the wrapped module needs no
// knowledge of oversampling.
//
// The conversion filter is a two-path polyphase all-pass half-band low-pass,
// H(z) = (A(z^2) + z^-1 B(z^2)) / 2, whose cut-off lies at the lower rate's Nyquist frequency.
// Its state (in the all-pass sections and the delayed path-B sample) survives a Reset.

#include <cstdint>
#include <string>

#include "engine/framework/ModuleArray.h"
#include "engine/framework/ModuleSelector.h"
#include "engine/framework/StaticTables.h"

namespace AudioEngine::MultiRate {

// base^exponent by repeated squaring, in floating point.
double IntegerPower(double base, int exponent);

// y[n] = x[n-2] + c (x[n] - y[n-2]): the all-pass (c + z^-2) / (1 + c z^-2). A new section has
// c = 1 and passes the signal unchanged. Its state is kept through a Reset.
class FilterAllPassFloat : public ModuleBasic {
 public:
  FilterAllPassFloat() : ModuleBasic(FilterAllPassKind()) {}
  FilterAllPassFloat(const FilterAllPassFloat& other)
      : ModuleBasic(other), coefficient_(other.coefficient_) {}

  void BindPorts() override;
  void ProcessScalar() override;
  void ProcessOptimised() override { ProcessScalar(); }
  virtual void SetCoefficient(const float& coefficient) { coefficient_ = coefficient; }
  float Coefficient() const { return coefficient_; }
  void Rest() override { x1_ = x2_ = y1_ = y2_ = 0.0f; }

 private:
  Input* in_ = nullptr;
  Output* out_ = nullptr;
  float x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
  float coefficient_ = 1.0f;
};

// Coefficients of the two paths, one row per even order (row k: order 2k + 2, k + 1 values).
struct HalfBandCoefficients {
  static const float kPathA[6][6];
  static const float kPathB[6][6];
};
template <int Order>
struct HalfBandChainADescriptor {
  static constexpr int kOrder = Order;
  static const float (&Table())[6][6] { return HalfBandCoefficients::kPathA; }
};
template <int Order>
struct HalfBandChainBDescriptor {
  static constexpr int kOrder = Order;
  static const float (&Table())[6][6] { return HalfBandCoefficients::kPathB; }
};

template <class Descriptor>
class HalfBandAllPassCascade : public ModuleArray<FilterAllPassFloat, Descriptor::kOrder / 2> {
 public:
  HalfBandAllPassCascade() = default;
  HalfBandAllPassCascade(const HalfBandAllPassCascade& other)
      : ModuleArray<FilterAllPassFloat, Descriptor::kOrder / 2>(other) {}

  void SelectProcess() override {
    const int row = order_ / 2 - 1;
    for (int i = 0; i <= row; ++i)
      if (auto* section = dynamic_cast<FilterAllPassFloat*>(this->FindChild(std::to_string(i))))
        section->SetCoefficient(Descriptor::Table()[row][i]);
  }
  int Order() const { return order_; }

 private:
  int order_ = Descriptor::kOrder;
};

template <int Factor, int Order>
class FilterHalfBand;

template <>
class FilterHalfBand<2, 1> : public ModuleExplicit {
 public:
  FilterHalfBand() : ModuleExplicit(ModuleInfo("Two-Path AllPass HalfBand Filter", "", 0)) {}
  FilterHalfBand(const FilterHalfBand& other) : ModuleExplicit(other) {}

  void Process() override;
  void BindPorts() override;
  void CreateOutputs() override;
  void DeclareParameters() override;
  void BuildChildren() override;
  void ConnectChildren() override;
  void Rest() override {
    ModuleExplicit::Rest();
    delayedB_ = 0.0f;
  }

 private:
  Input* in_ = nullptr;
  Output* out_ = nullptr;
  Output* outA_ = nullptr;
  Output* outB_ = nullptr;
  Module* chainA_ = nullptr;
  Module* chainB_ = nullptr;
  float delayedB_ = 0.0f;
};

using FilterHalfBand2 = FilterHalfBand<2, 1>;

template <int Factor>
class ZeroPadder;

// out[2i] = 2 in[i], out[2i+1] = 0 over the environment's frame count (at the higher rate); the
// factor 2 restores the passband gain that the inserted zeros halve.
template <>
class ZeroPadder<2> : public ModuleBasic {
 public:
  ZeroPadder() : ModuleBasic(ModuleInfo("ZeroPadder", "", 18)) {}
  ZeroPadder(const ZeroPadder& other) : ModuleBasic(other) {}
  void BindPorts() override;
  void ProcessScalar() override;

 private:
  Input* in_ = nullptr;
  Output* out_ = nullptr;
};

template <int Factor>
class Decimator;

// out[i] = in[2i] over half the environment's frame count.
template <>
class Decimator<2> : public ModuleBasic {
 public:
  Decimator() : ModuleBasic(ModuleInfo("Decimator", "", 18)) {}
  Decimator(const Decimator& other) : ModuleBasic(other) {}
  void CreateOutputsBuffered() override;
  void BindPorts() override;
  void ProcessScalar() override;

 private:
  Input* in_ = nullptr;
  Output* out_ = nullptr;
  AudioContainers::SampleBuffer dropped_;  // the odd samples, made with the output
};

// One 2x stage. Its children see the slice length and frame count divided by its factor.
template <class Converter, class Filter>
class RateConverterStage : public ModuleStructured {
 public:
  explicit RateConverterStage(std::int32_t factor)
      : ModuleStructured(ModuleInfo("RateConverterStage", "", 0)),
        converterFactor_(factor < 1 ? 1 : factor) {}
  RateConverterStage(const RateConverterStage& other)
      : ModuleStructured(other), converterFactor_(other.converterFactor_) {}

  std::uint32_t MaxSliceSize() override {
    return EnvironmentLocal::MaxSliceSize() / static_cast<std::uint32_t>(converterFactor_);
  }
  std::uint32_t CurrentFrames() override {
    return EnvironmentLocal::CurrentFrames() / static_cast<std::uint32_t>(converterFactor_);
  }
  std::int32_t ConverterFactor() const { return converterFactor_; }

 protected:
  std::int32_t converterFactor_;
};

template <class Converter, class Filter>
class RateConverterStageUp : public RateConverterStage<Converter, Filter> {
 public:
  static constexpr bool kUp = true;
  explicit RateConverterStageUp(std::int32_t factor = 1)
      : RateConverterStage<Converter, Filter>(factor) {}
  RateConverterStageUp(const RateConverterStageUp& other)
      : RateConverterStage<Converter, Filter>(other) {}
  void BuildChildren() override {
    this->children_.AddCopy("Stage", Converter());
    this->children_.AddCopy("Filter", Filter());
  }
};

template <class Converter, class Filter>
class RateConverterStageDown : public RateConverterStage<Converter, Filter> {
 public:
  static constexpr bool kUp = false;
  explicit RateConverterStageDown(std::int32_t factor = 1)
      : RateConverterStage<Converter, Filter>(factor) {}
  RateConverterStageDown(const RateConverterStageDown& other)
      : RateConverterStage<Converter, Filter>(other) {}
  void BuildChildren() override {
    this->children_.AddCopy("Filter", Filter());
    this->children_.AddCopy("Stage", Converter());
  }
};

// N stages in series. Up chains start at the lowest rate (stage i has factor 2^(N-1-i)), down
// chains at the highest (2^i), both seen from the highest rate.
template <class Stage, int N>
class RateConverterChain : public ModuleStructured {
 public:
  RateConverterChain() : ModuleStructured(ModuleInfo("RateConverterChain", "", 0)) {}
  RateConverterChain(const RateConverterChain& other) : ModuleStructured(other) {}
  void BuildChildren() override {
    for (int i = 0; i < N; ++i) {
      const int exponent = Stage::kUp ? N - 1 - i : i;
      children_.AddCopy(std::to_string(i),
                        Stage(static_cast<std::int32_t>(IntegerPower(2.0, exponent))));
    }
  }
};

using UpStage = RateConverterStageUp<ZeroPadder<2>, FilterHalfBand2>;
using DownStage = RateConverterStageDown<Decimator<2>, FilterHalfBand2>;
template <int N>
using UpChain = RateConverterChain<UpStage, N>;
template <int N>
using DownChain = RateConverterChain<DownStage, N>;

template <int A, int Stages, int C>
struct ModuleMultiRateTraits {
  static constexpr int kStages = Stages;
  static constexpr std::uint32_t kRate = 1u << Stages;
};

// Runs T at R times the rate: "Interpolator" (up chain), "Module" (T), "Decimator" (down chain).
template <class T, class Traits>
class ModuleMultiRate : public ModuleStructured {
 public:
  static constexpr std::uint32_t kRate = Traits::kRate;

  ModuleMultiRate() : ModuleStructured(ModuleInfo("ModuleMultiRate", "", 0)) {}
  ModuleMultiRate(const ModuleMultiRate& other) : ModuleStructured(other) {}

  void BuildChildren() override {
    children_.AddCopy("Interpolator", UpChain<Traits::kStages>());
    children_.AddCopy("Module", T());
    children_.AddCopy("Decimator", DownChain<Traits::kStages>());
  }
  void DeclareParameters() override { LinkParameters("Module"); }

  std::uint32_t MaxSliceSize() override { return EnvironmentLocal::MaxSliceSize() * kRate; }
  float SampleRate() override { return EnvironmentLocal::SampleRate() * static_cast<float>(kRate); }
  std::uint32_t CurrentFrames() override { return EnvironmentLocal::CurrentFrames() * kRate; }
};

// A pass-through leaf.
class Bypass : public ModuleBasic {
 public:
  Bypass() : ModuleBasic(ModuleInfo("Bypass", "", 0)) {}
  Bypass(const Bypass& other) : ModuleBasic(other) {}
  void BindPorts() override;
  void ProcessScalar() override;

 private:
  Input* in_ = nullptr;
  Output* out_ = nullptr;
};

}  // namespace AudioEngine::MultiRate

namespace AudioEngine::VL2::Application {

// The choice "Oversample": "Off" runs T, "On" runs T oversampled.
template <class T, class Traits>
struct OversampledSet : ModuleCreatorSet {
  OversampledSet() : ModuleCreatorSet("Oversample") {
    Register<T>("Off");
    Register<MultiRate::ModuleMultiRate<T, Traits>>("On");
  }
};

template <class T, class Traits>
class ModuleOversampled : public ModuleSelector<OversampledSet<T, Traits>> {
 public:
  ModuleOversampled() = default;
  ModuleOversampled(const ModuleOversampled& other)
      : ModuleSelector<OversampledSet<T, Traits>>(other) {}
};

}  // namespace AudioEngine::VL2::Application
