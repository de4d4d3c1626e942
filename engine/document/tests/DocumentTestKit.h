#pragma once
// Shared pieces of the document tests: a registry of the test's own (both layers under a
// temporary folder), preferences over it, and a facade that records what the adapters send.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/document/Preferences.h"
#include "engine/framework/MAFInterface.h"

namespace DocumentTest {

// The user and machine layers of the registry, under a fresh temporary folder for the program.
const std::string& UserConfigDir();
const std::string& MachineConfigDir();

// Preferences under a product key of their own, so tests never touch the module's shared ones.
Vosk::VL2SPM::Document::Preferences& TestPreferences();

class RecordingFacade : public Vosk::Application::DocView::MAFInterface {
 public:
  void SetParameter(const std::string& parameter, const std::string& state) override {
    SetParameterRaw(parameter, FindParameterValue(parameter, state));
  }
  void SetParameterRaw(const std::string& parameter, float value) override {
    sent.emplace_back(parameter, value);
  }
  // Reads a value without allocating (the audio thread calls it).
  float GetParameter(const std::string& parameter) override {
    ++reads;
    auto it = engineValues.find(parameter);
    return it == engineValues.end() ? 0.0f : it->second;
  }
  float FindParameterValue(const std::string& parameter, const std::string& state) override {
    auto it = stateValues.find(parameter + "/" + state);
    return it == stateValues.end() ? 0.0f : it->second;
  }

  std::vector<std::pair<std::string, float>> sent;
  std::map<std::string, float, std::less<>> engineValues;
  std::map<std::string, float> stateValues;  // "name/state" -> value
  int reads = 0;
};

}  // namespace DocumentTest
