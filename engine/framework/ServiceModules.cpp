#include "engine/framework/ServiceModules.h"

#include <cstring>

namespace AudioEngine {

void Empty::BindPorts() {
  in_ = FindInput("In");
  out_ = FindOutput("Out");
}

void Empty::ProcessScalar() {
  const std::uint32_t n = CurrentFrames();
  float* out = out_->GetData();
  const float* in = in_->GetData();
  if (n && out != in) std::memmove(out, in, n * sizeof(float));
}

}  // namespace AudioEngine
