/*
 * Binds four on/off switches to registry values under one product key. The constructor first
 * brings every switch to its stored or default value, then attaches listeners that store later
 * changes as whole numbers. Shared() builds its object on the first call.
 */
#include "engine/document/Preferences.h"

#include <cmath>

#include "engine/document/Utilities.h"

namespace Vosk::VL2SPM::Document {

using namespace Application::DocView;

Preferences::Preferences(const std::string& productKey) : productKey_(productKey) {
  struct Switch {
    Parameter* parameter;
    const char* name;
    int defaultValue;
  };
  const Switch switches[] = {{&PreAmpOversampling, "PreAmpOversampling", 1},
                             {&PowerAmpOversampling, "PowerAmpOversampling", 0},
                             {&StompsOversampling, "StompsOversampling", 0},
                             {&DSMActive, "DSMActive", 1}};
  for (const Switch& s : switches) {
    s.parameter->SetRange(RangeInt(0, 1));
    int value = s.defaultValue;
    if (!Application::RegistryGetDword(productKey_, s.name, value)) {
      // Assigned again so the result does not depend on what the failed read left in value.
      value = s.defaultValue;
      Application::RegistrySetDword(productKey_, s.name, value);
    }
    s.parameter->SetDefault(static_cast<float>(s.defaultValue));
    s.parameter->SetValue(static_cast<float>(value), true);
  }
  // Listeners come after the loading loop, so setting the initial values does not write them back.
  for (const Switch& s : switches) {
    const std::string name = s.name;
    Track(s.parameter->Changed(), [this, name](Parameter* p) {
      Application::RegistrySetDword(productKey_, name, static_cast<int>(std::trunc(p->GetValue())));
    });
  }
}

Preferences::~Preferences() { UntrackAll(); }

Preferences& Preferences::Shared() {
  static Preferences preferences(Application::ProductKeyName());
  return preferences;
}

}  // namespace Vosk::VL2SPM::Document
