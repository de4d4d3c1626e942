#include "engine/framework/ServiceModules.h"

#include <cstring>

namespace AudioEngine {

void Empty::BindPorts() {
  in_ = FindInput("In");
  out_ = FindOutput("Out");
}

void Empty::ProcessScalar() {
  const std::uint32_t n = CurrentFrames();
  if (n) std::memmove(out_->GetData(), in_->GetData(), n * sizeof(float));
}

}  // namespace AudioEngine
