/*
 * Thins and coarsens a signal sample by sample; the running count outlives each call, so the
 * spacing of kept samples carries on across slice boundaries.
 */
#include "engine/models/stomps/Crusher.h"

#include <algorithm>
#include <cmath>

namespace AudioEngine::VL2::CrusherTraitsDetails {

void DecimatorQuantizer::DeclareParameters() {
  decimation_ = AddParameter(Parameter("Decimation", "", 1.0f, 50.0f, 2.0f), "Decimation");
  quantize_ = AddParameter(Parameter("Quantize", "", 3.0f, 16.0f, 16.0f), "Quantize");
}

void DecimatorQuantizer::BindPorts() {
  in_ = FindInput("In");
  out_ = FindOutput("Out");
}

void DecimatorQuantizer::SetParameter(std::string_view name, float value) {
  // An unknown name leaves the running count alone.
  if (!FindParameter(name)) return;
  ParameterHandler::SetParameter(name, value);
  count_ = 1;
}

void DecimatorQuantizer::SelectProcess() {
  ChooseProcess();
  count_ = 1;
}

void DecimatorQuantizer::ProcessScalar() {
  // The parameters hold their ranges, so the count is at least 1 and the bits 3 to 16.
  const std::int32_t decimation = static_cast<std::int32_t>(decimation_->GetValue());
  const std::int32_t bits = static_cast<std::int32_t>(quantize_->GetValue());
  const float step = std::ldexp(1.0f, -bits);
  const float* x = in_->GetData();
  float* y = out_->GetData();
  const std::uint32_t n = CurrentFrames();
  for (std::uint32_t i = 0; i < n; ++i) {
    // With decimation 3 and a fresh count of 1, two zeros come out before the third sample is
    // kept.
    if (count_ >= decimation) {
      const float clamped = std::clamp(x[i], -1.0f, 1.0f);
      // At 3 bits the step is 0.125: 0.3 gives floor(2.4 + 0.5) = 2, so 0.25 comes out.
      y[i] = step * std::floor(clamped / step + 0.5f);
      count_ = 1;
    } else {
      y[i] = 0.0f;
      ++count_;
    }
  }
}

}  // namespace AudioEngine::VL2::CrusherTraitsDetails
