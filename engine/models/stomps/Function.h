#pragma once
// A memoryless per-sample function as a leaf: Out = F(In) for every frame of the slice, nothing
// else (no state, no parameters, no rate dependence). Oversampled, the leaf simply sees four times
// the frames. F is a callable object held by value, so a copy (the oversampled branch) runs the
// same function as the original.
//
// Threads: Process on the audio thread; F must not allocate or lock.

#include <cstdint>

#include "engine/framework/Module.h"

namespace AudioEngine {

template <class F>
class Function : public ModuleBasic {
 public:
  Function() : ModuleBasic(ModuleInfo("Function", "", 19)) {}
  Function(const Function& other) : ModuleBasic(other), function_(other.function_) {}

  void BindPorts() override {
    in_ = FindInput("In");
    out_ = FindOutput("Out");
  }
  void ProcessScalar() override {
    const float* x = in_->GetData();
    float* y = out_->GetData();
    const std::uint32_t n = CurrentFrames();
    for (std::uint32_t i = 0; i < n; ++i) y[i] = function_(x[i]);
  }
  const F& GetFunction() const { return function_; }

 private:
  [[no_unique_address]] F function_;
  Input* in_ = nullptr;
  Output* out_ = nullptr;
};

}  // namespace AudioEngine
