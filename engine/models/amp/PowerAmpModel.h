#pragma once
// A tube power-amp model: PowerAmp<Id> runs its detail-level selector "PowerAmp" ("DSM":
// "Level0", a memoryless output clipper, or "Level1", output curves over a grid of supply
// voltages whose supply is solved sample by sample with the K-method) and then its post filter
// "FilterPost", a first-order high-pass at the model's corner. The model data is PowerAmpData.
//
// Both levels are built when the model is initialised; a "DSM" switch only re-points ports.
// Level1 builds its solver for the current rate when its process is selected and again on every
// rate change, so a model set to a new rate runs exactly as one built at that rate; a solver
// that cannot be built throws to whoever initialises the model or changes the rate.
//
// Threads: as every module: initialisation and rate changes by the thread that builds the graph
// (they allocate); SetParameter, Reset and Process on the audio thread, allocating nothing.

#include <memory>
#include <string_view>

#include "engine/framework/Curve.h"
#include "engine/framework/ModuleSelector.h"
#include "engine/framework/SplineGrid.h"
#include "engine/models/amp/KMethodSolver.h"
#include "engine/models/amp/PowerAmpData.h"

namespace AudioEngine::VL2 {

// The declared range of "GainPre" and "GainPost" in every power amp; derived gains stay in it.
inline constexpr float kGainMinimumDb = -80.0f;
inline constexpr float kGainMaximumDb = 80.0f;

// What both detail levels share: the six parameters and the gains derived from them.
class PowerAmpLevelBase : public ModuleBasic {
 public:
  PowerAmpLevelBase(const ModuleInfo& info, PowerAmpModelId model);
  PowerAmpLevelBase(const PowerAmpLevelBase&) = delete;

  void DeclareParameters() override;
  // The derived gain follows the value as passed, held to the declared range.
  void SetParameter(std::string_view name, float value) override;
  void BindPorts() override;

  PowerAmpModelId Model() const { return model_; }
  float InputGain() const { return inputGain_; }
  float OutputGain() const { return outputGain_; }
  float SupplyInput() const { return supplyInput_; }
  float PlateCurrentFactor() const { return plateCurrentFactor_; }
  float ScreenCurrentFactor() const { return screenCurrentFactor_; }

 protected:
  const PowerAmpModelData& data_;
  PowerAmpModelId model_;
  Input* in_ = nullptr;
  Output* out_ = nullptr;
  ParameterBase* volume_ = nullptr;
  float inputGain_ = 1.0f;
  float outputGain_ = 1.0f;
  float supplyInput_ = 1.0f;
  float plateCurrentFactor_ = 1.0f;
  float screenCurrentFactor_ = 1.0f;
};

// out = Clip(Volume x InputGain x in) x OutputGain; no state between samples.
class PowerAmpLevel0Body : public PowerAmpLevelBase {
 public:
  explicit PowerAmpLevel0Body(PowerAmpModelId model);
  void ProcessScalar() override;
  const AudioMath::SplineCubicDouble& Clipper() const { return clipper_; }

 private:
  AudioMath::SplineCubicDouble clipper_;
};

class PowerAmpLevel1Body : public PowerAmpLevelBase {
 public:
  explicit PowerAmpLevel1Body(PowerAmpModelId model);

  void SelectProcess() override;
  void SampleRateChanged() override;
  void Reset() override;
  // The supply's state only when it is not finite: finite, it is the slow sag of the supply,
  // which the clamped curve grid keeps in range whatever reached the input.
  void Rest() override;
  void ProcessScalar() override;

  float PlateSupply() const { return plateSupply_; }
  float ScreenSupply() const { return screenSupply_; }
  const KMethodSolver* Solver() const { return solver_.get(); }

 private:
  void BuildSolver();
  void ReadGridStates();

  AudioMath::GridInterpolator3 grid_;
  AudioMath::CurveDouble rectifier_;
  std::unique_ptr<KMethodSolver> solver_;
  float plateSupply_ = 0.0f;
  float screenSupply_ = 0.0f;
};

// y = b0 x + b1 x1 - a1 y1, a first-order high-pass pre-warped to the model's corner; a
// pass-through until its coefficients are first computed. Its state survives a coefficient
// update and a Reset.
class PowerAmpFilterPostBody : public ModuleBasic {
 public:
  explicit PowerAmpFilterPostBody(float corner);
  PowerAmpFilterPostBody(const PowerAmpFilterPostBody&) = delete;

  void SetParameter(std::string_view name, float value) override;
  void SampleRateChanged() override { UpdateCoefficients(); }
  void SelectProcess() override;
  void BindPorts() override;
  void ProcessScalar() override;
  void ProcessOptimised() override { ProcessScalar(); }
  void Rest() override { x1_ = y1_ = 0.0f; }

  void SetCoefficients(float b0, float b1, float a1);
  float B0() const { return b0_; }
  float B1() const { return b1_; }
  float A1() const { return a1_; }

 private:
  void UpdateCoefficients();

  float corner_;
  Input* in_ = nullptr;
  Output* out_ = nullptr;
  float b0_ = 1.0f, b1_ = 0.0f, a1_ = 0.0f, x1_ = 0.0f, y1_ = 0.0f;
};

template <PowerAmpModelId Id>
class PowerAmpLevel0 : public PowerAmpLevel0Body {
 public:
  PowerAmpLevel0() : PowerAmpLevel0Body(Id) {}
};

template <PowerAmpModelId Id>
class PowerAmpLevel1 : public PowerAmpLevel1Body {
 public:
  PowerAmpLevel1() : PowerAmpLevel1Body(Id) {}
};

template <PowerAmpModelId Id>
class PowerAmpFilterPost : public PowerAmpFilterPostBody {
 public:
  PowerAmpFilterPost() : PowerAmpFilterPostBody(PowerAmpData(Id).postCorner) {}
};

template <PowerAmpModelId Id>
struct PowerAmpDSMSet : ModuleCreatorSet {
  PowerAmpDSMSet() : ModuleCreatorSet("DSM") {
    Register<PowerAmpLevel0<Id>>("Level0");
    Register<PowerAmpLevel1<Id>>("Level1");
  }
};

template <PowerAmpModelId Id>
using PowerAmpDSMSelector = ModuleSelector<PowerAmpDSMSet<Id>>;

template <PowerAmpModelId Id>
class PowerAmp : public ModuleStructured {
 public:
  PowerAmp() : ModuleStructured(ModuleInfo("PowerAmp", "", 0)) {}
  PowerAmp(const PowerAmp& other) : ModuleStructured(other) {}

  void BuildChildren() override {
    children_.AddNew<PowerAmpDSMSelector<Id>>("PowerAmp");
    children_.AddNew<PowerAmpFilterPost<Id>>("FilterPost");
  }
  void DeclareParameters() override { LinkParameters("PowerAmp"); }
};

}  // namespace AudioEngine::VL2
