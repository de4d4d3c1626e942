#pragma once
// The engine-side interface through which the document's adapters reach the engine.

#include <string>

namespace Vosk::Application::DocView {

class MAFInterface {
 public:
  virtual ~MAFInterface() = default;
  // A parameter set to the value of one of its named states.
  virtual void SetParameter(const std::string& parameter, const std::string& state) = 0;
  virtual void SetParameterRaw(const std::string& parameter, float value) = 0;
  virtual float GetParameter(const std::string& parameter) = 0;
  virtual float FindParameterValue(const std::string& parameter, const std::string& state) = 0;
};

}  // namespace Vosk::Application::DocView
