#pragma once
// Peaking bands in series run as one biquad pipeline. The band modules keep the parameters and
// design the coefficients; the pipeline holds the one history and reads the coefficients at the
// start of each slice, so the bands' own histories stay unused. Reads the first band's "In" and
// writes the last band's "Out", the ports the owner exposes.
//
// Threads: Bind and Run on the audio thread (Bind while the owner binds its ports).

#include <array>
#include <cstdint>

#include "engine/framework/Module.h"
#include "engine/models/stomps/BiquadCascade.h"

namespace AudioEngine {

template <class Band, std::size_t N>
class PeakBandsInSeries {
 public:
  static_assert(N >= 1 && N <= BiquadCascade::kMaxSections);

  void Bind(const std::array<Module*, N>& bands) {
    for (std::size_t k = 0; k < N; ++k) bands_[k] = static_cast<Band*>(bands[k]);
    in_ = bands_.front() ? bands_.front()->FindInput("In") : nullptr;
    out_ = bands_.back() ? bands_.back()->FindOutput("Out") : nullptr;
  }
  void Run(std::uint32_t frames) {
    if (!in_ || !out_) return;
    for (std::size_t k = 0; k < N; ++k) cascade_.SetCoefficients(k, bands_[k]->GetCoefficients());
    cascade_.RunSse(in_->GetData(), out_->GetData(), frames);
  }

  void Rest() { cascade_.ClearHistory(); }

 private:
  BiquadCascade cascade_{N};
  std::array<Band*, N> bands_{};
  Input* in_ = nullptr;
  Output* out_ = nullptr;
};

}  // namespace AudioEngine
