/*
 * Turns document changes into facade calls. Constructors register handlers with Track, and the
 * switchable units and the two adapters then send their current value once, so the engine starts
 * in step with the document. Mute and bypass share one path, statePath_, and both handlers read
 * the other switch before choosing a label. While disabled_ is set the handlers return early, and
 * SetDisabled works out the state afresh on enabling.
 */
#include "engine/module/units/UnitEngine.h"

#include <cmath>

namespace Vosk::VL2SPM::Engine {

using Application::DocView::ConverterdB;
using Application::DocView::ConverterNull;

// 2.9 gives 2 and -0.5 gives 0. NaN, infinities and magnitudes from 1e9 up give -1; the bound
// keeps the cast within int.
int Truncated(const Parameter& parameter) {
  const float value = std::trunc(parameter.GetValue());
  return std::isfinite(value) && std::fabs(value) < 1.0e9f ? static_cast<int>(value) : -1;
}

UnitEngine::UnitEngine(MAFInterface* facade, const std::string& name, Main* main)
    : UnitMAF(facade, name), main_(main) {}

Module::Module(MAFInterface* facade, const std::string& name, Main* main,
               Document::Module& document)
    : UnitEngine(facade, name, main), statePath_(PathOf("Process")), document_(document) {
  Track(document.Mute.Changed(), [this](Parameter* p) { OnMuteChanged(p); });
  Track(document.Bypass.Changed(), [this](Parameter* p) { OnBypassChanged(p); });
  // During construction the virtual Enter calls resolve to Module's own versions, so a derived
  // override doesn't see this first state.
  OnBypassChanged(&document.Bypass);
}

void Module::EnterNormal() { GetFacade()->SetParameter(statePath_, "Normal"); }
void Module::EnterMute() { GetFacade()->SetParameter(statePath_, "Mute"); }
void Module::EnterBypass() { GetFacade()->SetParameter(statePath_, "Bypass"); }
void Module::EnterStop() { GetFacade()->SetParameter(statePath_, "Stop"); }

void Module::OnMuteChanged(Parameter* mute) {
  if (disabled_) return;
  if (mute->GetValue() == 1.0f)
    EnterMute();
  else if (document_.Bypass.GetValue() == 1.0f)
    EnterBypass();
  else
    EnterNormal();
}

void Module::OnBypassChanged(Parameter* bypass) {
  if (disabled_) return;
  // Read first so that toggling bypass on a muted unit sends "Mute" again instead of letting sound
  // through.
  const bool muted = document_.Mute.GetValue() == 1.0f;
  if (bypass->GetValue() == 1.0f) {
    if (muted)
      EnterMute();
    else
      EnterBypass();
  } else if (muted) {
    EnterMute();
  } else {
    EnterNormal();
  }
}

void Module::SetDisabled(bool disabled) {
  if (disabled == disabled_) return;
  // Must change before the call below: OnBypassChanged returns early while disabled_ is still
  // true.
  disabled_ = disabled;
  if (disabled)
    EnterStop();
  else
    OnBypassChanged(&document_.Bypass);
}

MacroModule::MacroModule(MAFInterface* facade, const std::string& name, Main* main,
                         Document::MacroModule& document)
    : Module(facade, name, main, document) {
  // For "StompModuleA" the path is "Gain_Volume_PanVolume_StompModuleA": the Gain parameter of the
  // graph's module "Volume_PanVolume_StompModuleA".
  AddParamConverted("Gain_Volume_PanVolume_" + name, document.OutputVolume, ConverterdB());
}

StereoMacroModule::StereoMacroModule(MAFInterface* facade, const std::string& name, Main* main,
                                     Document::StereoMacroModule& document)
    : MacroModule(facade, name, main, document) {
  AddParamConverted("Pan_Pan_PanVolume_" + name, document.OutputPan, ConverterNull());
}

AdapterBIX::AdapterBIX(const std::string& path, Parameter& parameter, MAFInterface* facade,
                       int document1, int engine1, int document2, int engine2)
    : AdapterMAF(parameter, facade, path),
      document1_(document1),
      engine1_(engine1),
      document2_(document2),
      engine2_(engine2) {
  Track(parameter.Changed(), [this](Parameter*) { Sync(); });
  Sync();
}

void AdapterBIX::Sync() {
  const float value = GetParameter()->GetValue();
  // Exact comparison, so 1.5 matches neither 1 nor 2 and the engine keeps its last value.
  if (value == static_cast<float>(document1_))
    facade_->SetParameterRaw(name_, static_cast<float>(engine1_));
  else if (value == static_cast<float>(document2_))
    facade_->SetParameterRaw(name_, static_cast<float>(engine2_));
}

AdapterTrimmingBIX::AdapterTrimmingBIX(const std::string& path, Parameter& trimming,
                                       Parameter& model, MAFInterface* facade, int model1,
                                       int model2)
    : AdapterMAF(trimming, facade, path), model_(model), model1_(model1), model2_(model2) {
  Track(model.Changed(), [this](Parameter*) { Sync(); });
  Sync();
}

void AdapterTrimmingBIX::Sync() {
  const float model = model_.GetValue();
  if (model == static_cast<float>(model1_) || model == static_cast<float>(model2_))
    facade_->SetParameterRaw(name_, GetParameter()->GetValue());
}

}  // namespace Vosk::VL2SPM::Engine
