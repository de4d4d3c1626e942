/*
 * Builds one biquad per section and refreshes them by position: the index counts children_ in
 * walking order, so it must match insertion order, and the casts need every child to be a Biquad.
 */
#include "engine/models/preamp/FilterArray.h"

#include <string>

namespace AudioEngine::VL1 {

void FilterArrayBase::BuildChildren() {
  for (std::size_t i = 0; i < SectionCount(); ++i)
    children_.AddCopy("Filter" + std::to_string(i), Biquad());
}

void FilterArrayBase::CreateOutputs() {
  if (!children_.Empty()) return ModuleStructured::CreateOutputs();
  AddOutputHierarchic(OutputHierarchic(FindInput("In"), "Out", ""), "Out");
}

Biquad* FilterArrayBase::Section(std::size_t index) const {
  std::size_t i = 0;
  for (const auto& entry : children_)
    if (i++ == index) return static_cast<Biquad*>(entry.object.get());
  // Index 3 in a bank of three ends here.
  return nullptr;
}

void FilterArrayBase::UpdateCoefficients() {
  std::size_t index = 0;
  for (const auto& entry : children_) {
    Coefficients coefficients;
    MapCoefficients(coefficients, index++);
    static_cast<Biquad*>(entry.object.get())->SetCoefficients(coefficients);
  }
}

}  // namespace AudioEngine::VL1
