/*
 * Connects change slots between the amp sections, the cabinet and the per-model corrections, so
 * that one choice pulls others along. A new preamp model runs through the match tables, and a
 * power amp model set that way in turn fetches its own corrections. Trimming works from both ends:
 * a changed correction goes to the amps using its model, and a changed model reads its stored
 * corrections. The slots run nested inside the SetValue call that triggers them.
 */
#include "engine/document/Trimming.h"

#include <tinyxml.h>

#include <cmath>
#include <ostream>
#include <sstream>
#include <string>

#include "engine/document/Document.h"
#include "engine/document/PresetText.h"

namespace Vosk::VL2SPM::Document {

using namespace Application::DocView;

namespace {

// Indexed by the preamp model.
constexpr int kEqMatch[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 5, 9, 10, 11};
constexpr int kPowerAmpMatch[] = {4, 4, 0, 4, 5, 1, 2, 3, 0, 6, 2, 6, 5, 6};
// Consulted only for the two preamps that bring their own cabinet.
constexpr int kCabinetMatch[] = {8, -1, -1, -1, -1, -1, 9, -1, -1, -1, -1, -1, -1, -1};

// Drops the fraction, so 3.7 means model 3. The result indexes tables and arrays directly, so the
// parameter's range must stay within their sizes.
int TrimmingChoice(const Parameter& p) { return static_cast<int>(std::trunc(p.GetValue())); }

// Copies a correction into an amp section's parameter when the section uses its model.
void Bind(UnitDoc& owner, Parameter& correction, int model, Parameter AmpModule::*target,
          Parameter AmpModule::*modelChoice, AmpModule& ampA, AmpModule& ampB) {
  // The model is compared when the correction changes, not when the slot is connected, so an amp
  // on another model is left alone. Both amps are held by reference and must outlive the
  // connection.
  owner.Track(correction.Changed(), [=, &ampA, &ampB](Parameter* p) {
    for (AmpModule* amp : {&ampA, &ampB}) {
      if (TrimmingChoice(amp->*modelChoice) == model) (amp->*target).SetValue(p->GetValue(), true);
    }
  });
}

}  // namespace

MatchManager::MatchManager(Main& document, AmpModule& amp, CabModule& cabinet)
    : amp_(amp), cabinet_(cabinet) {
  // A load sets saved values one at a time with notification; without this pause a preamp read
  // late would replace a model already restored.
  auto stop = [this] { active_ = false; };
  auto go = [this] { active_ = true; };
  Track(document.BeforeLoad(), stop);
  Track(document.AfterLoad(), go);
  Track(amp.BeforeLoad(), stop);
  Track(amp.AfterLoad(), go);
  Track(amp.PreAmpModel.Changed(), [this](Parameter*) {
    MatchToneStack();
    MatchPowerAmp();
    MatchCabinet();
  });
  // Switching a match on applies it at once; switching it off returns early and keeps the last
  // model.
  Track(amp.EqMatch.Changed(), [this](Parameter*) { MatchToneStack(); });
  Track(amp.PowerAmpMatch.Changed(), [this](Parameter*) { MatchPowerAmp(); });
  Track(cabinet.CabinetMatch.Changed(), [this](Parameter*) { MatchCabinet(); });
  amp.EqMatch.SetValue(1.0f, true);
  amp.PowerAmpMatch.SetValue(1.0f, true);
  cabinet.CabinetMatch.SetValue(1.0f, true);
}

MatchManager::~MatchManager() { UntrackAll(); }

void MatchManager::MatchToneStack() {
  if (!active_ || amp_.EqMatch.GetValue() == 0.0f) return;
  amp_.EqModel.SetValue(static_cast<float>(kEqMatch[TrimmingChoice(amp_.PreAmpModel)]), true);
}

void MatchManager::MatchPowerAmp() {
  if (!active_ || amp_.PowerAmpMatch.GetValue() == 0.0f) return;
  // Preamp 4 selects power amp 5, for example; the notifying set lets TrimmingPowerAmp copy that
  // model's corrections.
  amp_.PowerAmpModel.SetValue(static_cast<float>(kPowerAmpMatch[TrimmingChoice(amp_.PreAmpModel)]),
                              true);
}

void MatchManager::MatchCabinet() {
  if (!active_ || cabinet_.CabinetMatch.GetValue() == 0.0f) return;
  // Preamp 0 gives cabinet 8 and preamp 6 gives 9; the others give -1, which leaves the cabinet as
  // it is.
  const int cabinet = kCabinetMatch[TrimmingChoice(amp_.PreAmpModel)];
  if (cabinet >= 0) cabinet_.CabinetModel.SetValue(static_cast<float>(cabinet), true);
}

TrimmingPreAmp::TrimmingPreAmp(AmpModule& ampA, AmpModule& ampB) {
  for (int m = 0; m < CountOf(kPreAmpLabels); ++m) {
    const std::string model = std::string("Model_") + kPreAmpLabels[m];
    AddParameterNorm(model + "_PreGain", PreGain[m], 0.0f, RangeFloat(-40.0f, 40.0f), true);
    AddParameterNorm(model + "_PostGain", PostGain[m], 0.0f, RangeFloat(-40.0f, 40.0f), true);
    // Bound only after the parameter has its default, so the notifications of AddParameterNorm do
    // not reach the amps through this slot.
    Bind(*this, PreGain[m], m, &AmpModule::PreAmpPreGain, &AmpModule::PreAmpModel, ampA, ampB);
    Bind(*this, PostGain[m], m, &AmpModule::PreAmpPostGain, &AmpModule::PreAmpModel, ampA, ampB);
  }
  for (AmpModule* amp : {&ampA, &ampB}) {
    Track(amp->PreAmpModel.Changed(), [this, amp](Parameter* p) {
      const int m = TrimmingChoice(*p);
      amp->PreAmpPreGain.SetValue(PreGain[m].GetValue(), true);
      amp->PreAmpPostGain.SetValue(PostGain[m].GetValue(), true);
    });
  }
}

TrimmingPreAmp::~TrimmingPreAmp() { UntrackAll(); }

TrimmingPowerAmp::TrimmingPowerAmp(AmpModule& ampA, AmpModule& ampB) {
  using Target = Parameter AmpModule::*;
  for (int m = 0; m < CountOf(kPowerAmpLabels); ++m) {
    const std::string model = std::string("Model_") + kPowerAmpLabels[m];
    struct Correction {
      const char* suffix;
      Parameter& parameter;
      float min, max, defaultValue;
      Target target;
    };
    // The entries refer to the member arrays, so the loop registers the real parameters. Bind
    // copies the member pointers, so its slots do not need this local table.
    const Correction corrections[] = {
        {"_PreGain", PreGain[m], -80.0f, 80.0f, 0.0f, &AmpModule::PowerAmpPreGain},
        {"_PostGain", PostGain[m], -80.0f, 80.0f, 0.0f, &AmpModule::PowerAmpPostGain},
        {"_PlateCurrentGain", PlateCurrentGain[m], 0.0f, 10.0f, 1.0f, &AmpModule::PlateCurrentGain},
        {"_ScreenCurrentGain", ScreenCurrentGain[m], 0.0f, 10.0f, 1.0f,
         &AmpModule::ScreenCurrentGain},
        {"_Variac", Variac[m], 0.5f, 1.5f, 0.5f, &AmpModule::Variac}};
    for (const Correction& c : corrections) {
      AddParameterNorm(model + c.suffix, c.parameter, c.defaultValue, RangeFloat(c.min, c.max),
                       true);
      Bind(*this, c.parameter, m, c.target, &AmpModule::PowerAmpModel, ampA, ampB);
    }
  }
  for (AmpModule* amp : {&ampA, &ampB}) {
    // Bind covers a changed correction; this covers a changed model, including one set by
    // MatchPowerAmp.
    Track(amp->PowerAmpModel.Changed(), [this, amp](Parameter* p) {
      const int m = TrimmingChoice(*p);
      amp->PowerAmpPreGain.SetValue(PreGain[m].GetValue(), true);
      amp->PowerAmpPostGain.SetValue(PostGain[m].GetValue(), true);
      amp->PlateCurrentGain.SetValue(PlateCurrentGain[m].GetValue(), true);
      amp->ScreenCurrentGain.SetValue(ScreenCurrentGain[m].GetValue(), true);
      amp->Variac.SetValue(Variac[m].GetValue(), true);
    });
  }
}

TrimmingPowerAmp::~TrimmingPowerAmp() { UntrackAll(); }

TrimmingMain::TrimmingMain(AmpModule& ampA, AmpModule& ampB)
    : PreAmp(ampA, ampB), PowerAmp(ampA, ampB) {
  AddChild("PreAmp", PreAmp);
  AddChild("PowerAmp", PowerAmp);
  // Both children must be registered first, since loading visits only registered names. Each
  // loaded correction then reaches the matching amps through its Bind slot.
  std::istringstream text(kBuiltInTrimmingText);
  if (text.good()) Load(text);
}

// A failed read stops before parsing, so no correction changes. The inner Load is the element
// overload from UnitDoc.
bool TrimmingMain::Load(std::istream& in) {
  std::string text;
  return ReadText(in, text) &&
         ParseDocument(text, [this](const TiXmlElement& root) { Load(root); });
}

void TrimmingMain::Save(std::ostream& out) {
  out << PrintDocument(Declaration::Encoding, "Trimming",
                       [this](TiXmlElement& root) { Save(root); });
}

}  // namespace Vosk::VL2SPM::Document
