#pragma once
// The first-generation preamp frame. Every model is one composite of seven children in series:
// the filter bank "FiltersPre", the tone-stack selector "ToneEq", the trims "GainPre" and
// "PreTrim", the clipper "Clipper" (its law plain or four times oversampled, chosen by
// "Oversample"), the fixed post gain "FiltersPost" and the trim "GainPost". PreampPreEq puts the
// tone stack right after the filter bank, PreampPostEq between "FiltersPost" and "GainPost".
//
// A model differs from another only in its traits: the clip leaf, the filter bank, the post gain
// (dB) and the pre-trim default (dB). Both clipper variants and all tone stacks are built at
// initialisation; switching either allocates nothing.
//
// Thread: built and set up on the control side, then processed and set between slices on the
// thread that runs the module graph.

#include <string>

#include "engine/framework/MultiRate.h"
#include "engine/models/preamp/PreampParts.h"
#include "engine/models/preamp/ToneEqSet.h"
#include "engine/models/preamp/UniformSelector.h"

namespace AudioEngine::VL1 {

template <class Clip, class Filters, int Flag, int PostGainDb, int TrimDefaultDb>
struct PreampTraits {
  using ClipType = Clip;
  using FiltersType = Filters;
  static constexpr int kFlag = Flag;
  static constexpr int kPostGainDb = PostGainDb;
  static constexpr int kTrimDefaultDb = TrimDefaultDb;
};

template <class Clip>
using Clipper = UniformSelector<
    VL2::Application::OversampledSet<Clip, MultiRate::ModuleMultiRateTraits<2, 2, 2>>>;

template <class Traits>
class Preamp : public ModuleStructured {
 public:
  Preamp() : ModuleStructured(ModuleInfo("Preamp", "", 0)) {}
  Preamp(const Preamp& other) : ModuleStructured(other) {}

  void DeclareParameters() override {
    for (const char* name : {"GainPre", "GainPost"}) {
      ParameterMaster master(name, -40.0f, 40.0f, 0.0f);
      master.AddTarget(children_.Find(name), "Gain");
      AddParameterObject(std::make_unique<ParameterMaster>(master), name);
    }
    const std::vector<ParameterHandler*> filters = {children_.Find("FiltersPre"),
                                                    children_.Find("FiltersPost")};
    for (const char* name : {"Gain", "Volume"})
      InsertMultiLink(ParameterMultiLink(name, filters), name);
    Module* toneEq = children_.Find("ToneEq");
    for (const char* name : {"Bass", "Mid", "Treble"})
      AddLinked(ParameterLinked(toneEq, name, name, ""), name);
    AddLinked(ParameterLinked(toneEq, "Model", "EqModel", ""), "EqModel");
    AddLinked(ParameterLinked(toneEq, "Presence", "Presence", ""), "Presence");
    LinkParameters("Clipper");
  }
  void SelectProcess() override {}

 protected:
  void AddFiltersPre() { children_.AddCopy("FiltersPre", typename Traits::FiltersType()); }
  void AddToneEq() { AddToneEqSelector(children_, ToneEqSelector(), "ToneEq"); }
  void AddDrive() {
    children_.AddCopy("GainPre", PreampTraitsDetails::SubGain());
    children_.AddCopy("PreTrim",
                      PreampTraitsDetails::TrimDecibel(static_cast<float>(Traits::kTrimDefaultDb)));
    children_.AddCopy("Clipper", Clipper<typename Traits::ClipType>());
    children_.AddCopy("FiltersPost", PreampTraitsDetails::FilterPost(Traits::kPostGainDb));
  }
  void AddGainPost() { children_.AddCopy("GainPost", PreampTraitsDetails::SubGain()); }
};

template <class Traits>
class PreampPreEq : public Preamp<Traits> {
 public:
  PreampPreEq() = default;
  PreampPreEq(const PreampPreEq& other) : Preamp<Traits>(other) {}
  void BuildChildren() override {
    this->AddFiltersPre();
    this->AddToneEq();
    this->AddDrive();
    this->AddGainPost();
  }
};

template <class Traits>
class PreampPostEq : public Preamp<Traits> {
 public:
  PreampPostEq() = default;
  PreampPostEq(const PreampPostEq& other) : Preamp<Traits>(other) {}
  void BuildChildren() override {
    this->AddFiltersPre();
    this->AddDrive();
    this->AddToneEq();
    this->AddGainPost();
  }
};

namespace PreampBypassDetails {

// A pass-through filter bank that declares "Gain" and "Volume" for the frame's links.
class FiltersPreType : public Empty {
 public:
  FiltersPreType() = default;
  FiltersPreType(const FiltersPreType& other) : Empty(other) {}
  void DeclareParameters() override {
    AddParameter(Parameter("Gain", "", 0.0f, 1.0f, 0.5f), "Gain");
    AddParameter(Parameter("Volume", "", 0.0f, 1.0f, 0.5f), "Volume");
  }
};

}  // namespace PreampBypassDetails

// The model without input filtering or nonlinearity.
using PreampBypass =
    PreampPreEq<PreampTraits<MultiRate::Bypass, PreampBypassDetails::FiltersPreType, 1, 0, 0>>;

}  // namespace AudioEngine::VL1
