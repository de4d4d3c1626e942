#pragma once
// Four processing switches shared by every engine instance of the loaded module and kept in the
// registry's per-user layer under the product key: each is read once at construction (a missing
// value is written back with its default at once) and every later change is written back.
//
// Threads: built when the module loads (before any engine); changed on the editor thread.

#include <string>

#include "engine/document/Parameter.h"

namespace Vosk::VL2SPM::Document {

using Application::DocView::Parameter;

class Preferences : public Application::DocView::Trackable {
 public:
  explicit Preferences(const std::string& productKey);
  ~Preferences() override;

  // The module's one object, under the product key of the registry.
  static Preferences& Shared();

  Parameter PreAmpOversampling;    // default 1
  Parameter PowerAmpOversampling;  // default 0
  Parameter StompsOversampling;    // default 0
  Parameter DSMActive;             // default 1

 private:
  std::string productKey_;
};

}  // namespace Vosk::VL2SPM::Document
