#pragma once
// The rack's delay effect: five stereo models under one "Mode", all with the delay core's five
// knobs ("Delay" 0 to 2000 ms, "Feedback", "Freq", "Q", "Level"), so a setting survives a switch:
//   "Stereo"  one core per channel;
//   "Mono"    one core fed (InL + InR) / 2, its echoes added to both sides;
//   "Double"  one core per channel, the right one 10 ms longer;
//   "LR"      ping-pong: a two-tap comb, first tap left, second right, fed back from the right;
//   "LCR"     a three-tap comb spread left, centre (half to each side), right.
// Every output is (1 - Level) x input + Level x wet. A switch starts the new model from silent
// lines with its delay time gliding up from 0 ms.
//
// Threads: built off the audio thread (all delay memory is made there and on rate changes);
// SetParameter, switches included, between slices and Process within one, on the audio thread.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/framework/BuildingBlocks.h"
#include "engine/framework/ModuleArray.h"
#include "engine/framework/ModuleSelector.h"
#include "engine/framework/ServiceModules.h"
#include "engine/models/postfx/PostFxModels.h"
#include "engine/models/stomps/DelayCore.h"

namespace AudioEngine {

// A comb of T taps in series: per frame v = Feedback x (last tap's previous output) + Dry x In
// passes the loop low pass once, then tap k delays what tap k - 1 has just put out by the same
// D samples; "Outk" is tap k's output. The loop is T x D + 1 samples long.
template <class Traits>
class FilterCombMulti : public ModuleExplicit {
 public:
  static constexpr int kTaps = Traits::kTaps;
  using Mixer = LinearComb2<VL2::DelayTraitsBaseDetails::FeedbackDescriptor,
                            VL2::DelayTraitsBaseDetails::DryDescriptor>;
  using Filter = FilterLP2<FilterLP2Traits<float>>;
  using Line = DelayLineVariable<DelayLineVariableTraits>;

  explicit FilterCombMulti(float maxDelay = 2000.0f)
      : ModuleExplicit(ModuleInfo("FilterCombMulti", "", 0)), maxDelay_(maxDelay) {}
  FilterCombMulti(const FilterCombMulti& other)
      : ModuleExplicit(other), maxDelay_(other.maxDelay_) {}

  void BuildChildren() override {
    children_.AddCopy("FeedMix", Mixer());
    filter_ = children_.AddCopy("Filter", Filter());
    for (int k = 0; k < kTaps; ++k)
      taps_[k] = children_.AddCopy(TapName("Delay", k), Line(maxDelay_));
  }
  void CreateInputs() override {
    AddInput(Port("In", ""), "In");
    AddInput(Port("InDelay", ""), "InDelay");
  }
  void CreateOutputs() override {
    for (int k = 0; k < kTaps; ++k) {
      const std::string name = TapName("Out", k);
      AddOutputBuffered(OutputBuffered(MaxSliceSize(), name, ""), name);
    }
  }
  void DeclareParameters() override {
    Module* mixer = FindChild("FeedMix");
    feedback_ = AddLinked(ParameterLinked(mixer, "A1", "Feedback", ""), "Feedback");
    dry_ = AddLinked(ParameterLinked(mixer, "A2", "Dry", ""), "Dry");
    LinkParameters("Filter");
  }
  void ConnectChildren() override {}
  void BindPorts() override {
    ModuleExplicit::BindPorts();
    in_ = FindInput("In");
    inDelay_ = FindInput("InDelay");
    for (int k = 0; k < kTaps; ++k) outs_[k] = FindOutput(TapName("Out", k));
  }
  // The loop filter forgets too, so nothing of the past re-enters the silent lines.
  void Reset() override {
    ModuleExplicit::Reset();
    filter_->ClearHistory();
    last_ = 0.0f;
  }
  void Process() override {
    const float g = feedback_->GetValue();
    const float c = dry_->GetValue();
    const float t = SampleRate() * 0.001f;
    const float* x = in_->GetData();
    const float* d = inDelay_->GetData();
    std::array<float*, kTaps> y;
    for (int k = 0; k < kTaps; ++k) y[k] = outs_[k]->GetData();
    const std::uint32_t n = CurrentFrames();
    float p = last_;
    for (std::uint32_t i = 0; i < n; ++i) {
      float s = FeedbackBiquadStep(*filter_, CombLoopInput(g * p + c * x[i]));
      const float delay = d ? t * d[i] : 0.0f;
      for (int k = 0; k < kTaps; ++k) {
        s = WriteAndReadDelayed(*taps_[k], s, delay);
        y[k][i] = s;
      }
      p = s;
    }
    last_ = p;
  }

 private:
  static std::string TapName(const char* stem, int k) { return stem + std::to_string(k); }

  float maxDelay_;
  Filter* filter_ = nullptr;
  std::array<Line*, kTaps> taps_{};
  std::array<Output*, kTaps> outs_{};
  Input* in_ = nullptr;
  Input* inDelay_ = nullptr;
  ParameterBase* feedback_ = nullptr;
  ParameterBase* dry_ = nullptr;
  float last_ = 0.0f;
};

namespace VL2 {

using DelayCore2000 = Delay<DelayTraitsBase<2000>>;

namespace DelayMonoFxTraitsDetails {
struct MixInDescriptor {
  static constexpr float kMinimum = 0.5f;
  static constexpr float kMaximum = 0.5f;
  static constexpr float kDefault = 0.5f;
};
// The mono model's core delivers echoes only.
class DelayLine : public DelayCore2000 {
 public:
  DelayLine() = default;
  DelayLine(const DelayLine& other) : DelayCore2000(other) {}
  void SelectProcess() override {
    DelayCore2000::SelectProcess();
    SetParameter("Level", 1.0f);
  }
};
}  // namespace DelayMonoFxTraitsDetails

namespace DelayLCRTraitsDetails {
struct MixC1Descriptor {
  static constexpr float kMinimum = 1.0f;
  static constexpr float kMaximum = 1.0f;
  static constexpr float kDefault = 1.0f;
};
struct MixC2Descriptor {
  static constexpr float kMinimum = 0.5f;
  static constexpr float kMaximum = 0.5f;
  static constexpr float kDefault = 0.5f;
};
}  // namespace DelayLCRTraitsDetails

struct DelayLRTraits {
  static constexpr int kTaps = 2;
};
struct DelayLCRTraits {
  static constexpr int kTaps = 3;
};
struct DelayMonoFxTraits {};
struct DelayDoubleTraits {};

// The frame of the models with stereo ports and one "Level" that sets the dry and wet gains of
// "MixOutL" and "MixOutR" from its stored value.
class DelayStereoFrame : public ModuleStructured {
 public:
  using MixIn = LinearComb2<DelayMonoFxTraitsDetails::MixInDescriptor,
                            DelayMonoFxTraitsDetails::MixInDescriptor>;

  explicit DelayStereoFrame(const char* name) : ModuleStructured(ModuleInfo(name, "", 0)) {}
  DelayStereoFrame(const DelayStereoFrame& other) : ModuleStructured(other) {}

  void CreateInputs() override {
    AddInput(Port("InL", ""), "InL");
    AddInput(Port("InR", ""), "InR");
  }
  void CreateOutputs() override {
    AddOutputHierarchic(OutputHierarchic(FindChild("MixOutL")->FindOutput("Out"), "OutL", ""),
                        "OutL");
    AddOutputHierarchic(OutputHierarchic(FindChild("MixOutR")->FindOutput("Out"), "OutR", ""),
                        "OutR");
  }
  // Undeclared names change nothing.
  void SetParameter(std::string_view name, float value) override {
    ParameterBase* parameter = FindParameter(name);
    if (!parameter) return;
    parameter->SetValue(value);
    if (name != "Level") return;
    const float level = parameter->GetValue();
    for (const char* mixer : {"MixOutL", "MixOutR"}) {
      FindChild(mixer)->SetParameter("A1", 1.0f - level);
      FindChild(mixer)->SetParameter("A2", level);
    }
  }

 protected:
  // Every parameter of `child` but those named in `skip`, linked under its own name.
  template <std::size_t M>
  void LinkExcept(std::string_view child, const std::array<std::string_view, M>& skip) {
    Module* target = FindChild(child);
    for (const auto& [name, parameter] : target->GetParameters()) {
      bool skipped = false;
      for (std::string_view s : skip) skipped = skipped || name == s;
      if (!skipped) AddLinked(ParameterLinked(target, name, name, ""), name);
    }
  }
  void AddLevel() { AddParameter(Parameter("Level", "", 0.0f, 1.0f, 0.0f), "Level"); }
  void ConnectMixIn() {
    Module* mix = FindChild("MixIn");
    mix->ConnectInput("In1", FindInput("InL"));
    mix->ConnectInput("In2", FindInput("InR"));
    FindChild("MixOutL")->ConnectInput("In1", FindInput("InL"));
    FindChild("MixOutR")->ConnectInput("In1", FindInput("InR"));
  }
};

template <class Traits>
class DelayMonoFx : public DelayStereoFrame {
 public:
  DelayMonoFx() : DelayStereoFrame("DelayMonoFx") {}
  DelayMonoFx(const DelayMonoFx& other) : DelayStereoFrame(other) {}

  void BuildChildren() override {
    children_.AddCopy("MixIn", MixIn());
    children_.AddCopy("Delay", DelayMonoFxTraitsDetails::DelayLine());
    children_.AddCopy("MixOutL", Mixer2());
    children_.AddCopy("MixOutR", Mixer2());
  }
  void DeclareParameters() override {
    LinkExcept("Delay", std::array<std::string_view, 2>{"Level", "Process"});
    AddLevel();
  }
  void ConnectChildren() override {
    ConnectMixIn();
    Module* delay = FindChild("Delay");
    delay->ConnectInput("In", FindChild("MixIn")->FindOutput("Out"));
    FindChild("MixOutL")->ConnectInput("In2", delay->FindOutput("Out"));
    FindChild("MixOutR")->ConnectInput("In2", delay->FindOutput("Out"));
  }
};

template <class Traits>
class DelayDouble : public ModuleStructured {
 public:
  static constexpr float kRightLag = 10.0f;

  DelayDouble() : ModuleStructured(ModuleInfo("DelayDouble", "", 0)) {}
  DelayDouble(const DelayDouble& other) : ModuleStructured(other) {}

  void BuildChildren() override {
    children_.AddCopy("DelayL", DelayCore2000());
    children_.AddCopy("DelayR", Delay<DelayTraitsBase<2010>>());
  }
  void CreateInputs() override {
    AddInput(Port("InL", ""), "InL");
    AddInput(Port("InR", ""), "InR");
  }
  void CreateOutputs() override {
    AddOutputHierarchic(OutputHierarchic(FindChild("DelayL")->FindOutput("Out"), "OutL", ""),
                        "OutL");
    AddOutputHierarchic(OutputHierarchic(FindChild("DelayR")->FindOutput("Out"), "OutR", ""),
                        "OutR");
  }
  void DeclareParameters() override {
    const std::vector<ParameterHandler*> both = CollectEntryPointers(children_);
    for (const auto& [name, parameter] : FindChild("DelayL")->GetParameters())
      if (name != "Delay") AddMultiLink(ParameterMultiLink(name, both));
    AddParameter(Parameter("Delay", "", 0.0f, 2000.0f, 0.0f), "Delay");
  }
  void ConnectChildren() override {
    FindChild("DelayL")->ConnectInput("In", FindInput("InL"));
    FindChild("DelayR")->ConnectInput("In", FindInput("InR"));
  }
  // The right line follows the stored "Delay" 10 ms later; undeclared names change nothing.
  void SetParameter(std::string_view name, float value) override {
    ParameterBase* parameter = FindParameter(name);
    if (!parameter) return;
    parameter->SetValue(value);
    if (name != "Delay") return;
    FindChild("DelayL")->SetParameter("Delay", parameter->GetValue());
    FindChild("DelayR")->SetParameter("Delay", parameter->GetValue() + kRightLag);
  }
};

// "LR" (two taps) and "LCR" (three taps): one smoothed delay time drives a multi-tap comb fed
// with the channel average.
template <class Traits>
class DelayTaps : public DelayStereoFrame {
 public:
  using Comb = FilterCombMulti<Traits>;
  using Smoother = LatchParameterSmooth<DelayTraitsBase<2000>::DelayParameter, 25>;
  using CentreLeft =
      LinearComb2<DelayLCRTraitsDetails::MixC1Descriptor, DelayLCRTraitsDetails::MixC2Descriptor>;

  DelayTaps() : DelayStereoFrame(Traits::kTaps == 2 ? "MyDelayLR" : "MyDelayLCR") {}
  DelayTaps(const DelayTaps& other) : DelayStereoFrame(other) {}

  void BuildChildren() override {
    children_.AddCopy("DelayValue", Smoother());
    children_.AddCopy("MixIn", MixIn());
    children_.AddCopy("Delay", Comb());
    if constexpr (Traits::kTaps == 3) {
      children_.AddCopy("MixCL", CentreLeft());
      children_.AddCopy("MixCR", CentreLeft());
    }
    children_.AddCopy("MixOutL", Mixer2());
    children_.AddCopy("MixOutR", Mixer2());
  }
  void DeclareParameters() override {
    LinkExcept("Delay", std::array<std::string_view, 2>{"Level", "Dry"});
    AddLevel();
    AddLinked(ParameterLinked(FindChild("DelayValue"), "Delay", "Delay", ""), "Delay");
  }
  void ConnectChildren() override {
    ConnectMixIn();
    Module* comb = FindChild("Delay");
    comb->ConnectInput("In", FindChild("MixIn")->FindOutput("Out"));
    comb->ConnectInput("InDelay", FindChild("DelayValue")->FindOutput("Out"));
    if constexpr (Traits::kTaps == 2) {
      FindChild("MixOutL")->ConnectInput("In2", comb->FindOutput("Out0"));
      FindChild("MixOutR")->ConnectInput("In2", comb->FindOutput("Out1"));
    } else {
      Module* left = FindChild("MixCL");
      Module* right = FindChild("MixCR");
      left->ConnectInput("In1", comb->FindOutput("Out0"));
      left->ConnectInput("In2", comb->FindOutput("Out1"));
      right->ConnectInput("In1", comb->FindOutput("Out2"));
      right->ConnectInput("In2", comb->FindOutput("Out1"));
      FindChild("MixOutL")->ConnectInput("In2", left->FindOutput("Out"));
      FindChild("MixOutR")->ConnectInput("In2", right->FindOutput("Out"));
    }
  }
};

template <class Traits>
using MyDelayLR = DelayTaps<Traits>;
template <class Traits>
using MyDelayLCR = DelayTaps<Traits>;

struct DelayFxSet : ModuleCreatorSet {
  DelayFxSet() : ModuleCreatorSet("Mode") {
    Register<ModuleDualMono<DelayCore2000, ModuleDualMonoDetails::LinkParameter>>("Stereo");
    Register<DelayMonoFx<DelayMonoFxTraits>>("Mono");
    Register<DelayDouble<DelayDoubleTraits>>("Double");
    Register<MyDelayLR<DelayLRTraits>>("LR");
    Register<MyDelayLCR<DelayLCRTraits>>("LCR");
  }
};

using DelayFx = ModuleSelector<DelayFxSet>;

}  // namespace VL2
}  // namespace AudioEngine
