/*
 * Registers the parameters of the base units with their defaults, ranges and scales, and reads or
 * writes one module as a preset of its own. Base constructors run first, so a stereo module
 * registers Mute and Bypass, then OutputVolume, then OutputPan. The module takes its lock for
 * parsing, printing and the load signals, not for the stream work itself.
 */
#include "engine/document/Module.h"

#include <tinyxml.h>

#include <ostream>

#include "engine/document/PresetText.h"

namespace Vosk::VL2SPM::Document {

using namespace Application::DocView;

Chain::Chain() { AddParameterNorm("Preset", Preset, 0.0f, RangeInt(0, 7), true); }

Module::Module() {
  AddParameterNorm("Mute", Mute, 0.0f, RangeInt(0, 1), true);
  AddParameterNorm("Bypass", Bypass, 0.0f, RangeInt(0, 1), true);
}

Module::~Module() = default;

bool Module::Load(std::istream& in) {
  std::string text;
  if (!ReadText(in, text)) return false;
  OptionalLock lock(lock_);
  // A failed read has already returned without a signal; from here on the result is kept, so that
  // after-load is emitted even when the parse reports false.
  beforeLoad_();
  const bool loaded = ParseDocument(text, [this](const TiXmlElement& root) { Load(root); });
  afterLoad_();
  return loaded;
}

void Module::Save(std::ostream& out) {
  std::string text;
  {
    OptionalLock lock(lock_);
    text = PrintDocument(Declaration::Standalone, "Preset",
                         [this](TiXmlElement& root) { Save(root); });
  }
  out << text << '\0';
}

MacroModule::MacroModule() {
  // The default gain of 1 is 0 dB, the middle of the scale: (0 + 15) / 30 = 0.5.
  AddParameter("OutputVolume", OutputVolume, 1.0f, RangeFloat(kGainMin, kGainMax),
               ConverterdBNorm(-15.0f, 15.0f), true);
}

StereoMacroModule::StereoMacroModule() {
  AddParameter("OutputPan", OutputPan, 0.5f, RangeFloat(0.0f, 1.0f), ConverterNull(), true);
}

Input::Input() {
  AddParameter("Input", InputGain, 1.0f, RangeFloat(kGainMin, kGainMax),
               ConverterdBNorm(-15.0f, 15.0f), true);
  // The lower bound is -100 dB, since 10^(-100 / 20) = 1e-5, so the default sits at normalised 0.
  AddParameter("GateThreshold", GateThreshold, 1e-5f, RangeFloat(1e-5f, 1.0f),
               ConverterdBNorm(-100.0f, 0.0f), true);
  AddParameterNorm("GateRelease", GateRelease, 200.0f, RangeFloat(100.0f, 500.0f), true);
  AddParameterNorm("GateStatus", GateStatus, 0.0f, RangeInt(0, 1), false);
  AddParameterNorm("InputLevelMeter", InputLevelMeter, 0.0f, RangeFloat(0.0f, 100000.0f), false);
}

Output::Output() {
  AddParameter("Master", Master, 1.0f, RangeFloat(kGainMin, kGainMax),
               ConverterdBNorm(-15.0f, 15.0f), true);
  AddParameterNorm("OutputLevelMeterL", OutputLevelMeterL, 0.0f, RangeFloat(0.0f, 100000.0f),
                   false);
  AddParameterNorm("OutputLevelMeterR", OutputLevelMeterR, 0.0f, RangeFloat(0.0f, 100000.0f),
                   false);
}

}  // namespace Vosk::VL2SPM::Document
