#include "engine/dsp/FDPitchShifter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dsp {

void MFPolyPS::SetShift(float x) {
  ratio_ = std::exp2(x * 0.083333336f);
  level_ = DbToGain(x != 0.0f ? 6.0f : 2.5f);
}

void MFPolyPS::Process(float* outMag, float* outFreq, const float* inMag, const float* inFreq) {
  std::fill(outMag, outMag + bins_, 0.0f);
  std::fill(outFreq, outFreq + bins_, 0.0f);
  for (int i = 0; i < bins_; ++i) {
    const int j = static_cast<int>(i / ratio_);
    if (j < bins_) {
      outMag[i] += inMag[j] * level_;
      outFreq[i] = inFreq[j] * ratio_;
    }
  }
}

FFTProcessorThruMF::FFTProcessorThruMF(int n, int overlap, float rate)
    : n_(n),
      inMagnitudes_(static_cast<size_t>(n / 2), 0.0f),
      inFrequencies_(static_cast<size_t>(n / 2), 0.0f),
      outMagnitudes_(static_cast<size_t>(n / 2), 0.0f),
      outFrequencies_(static_cast<size_t>(n / 2), 0.0f),
      lastPhase_(static_cast<size_t>(n / 2), 0.0),
      runningPhase_(static_cast<size_t>(n / 2), 0.0),
      expected_(static_cast<float>((n / overlap) * 2.0 * std::numbers::pi / n)),
      binWidth_(rate / static_cast<float>(n)),
      overlap_(overlap) {}

void FFTProcessorThruMF::ProcessSpectrum(float* s) {
  const int bins = n_ / 2;
  const double pi = std::numbers::pi;
  for (int i = 0; i < bins; ++i) {
    const float re = s[2 * i], im = s[2 * i + 1];
    const float phase = std::atan2(-im, re);
    inMagnitudes_[i] = std::sqrt(re * re + im * im);
    const double d = phase - lastPhase_[i] - i * double(expected_);
    lastPhase_[i] = phase;
    int k = static_cast<int>(d / pi);
    if (k % 2 != 0) k += k > 0 ? 1 : -1;
    inFrequencies_[i] = static_cast<float>((d - k * pi) * overlap_ / (2.0 * pi) * binWidth_ +
                                           i * double(binWidth_));
  }
  if (processor_) {
    processor_->Process(outMagnitudes_.data(), outFrequencies_.data(), inMagnitudes_.data(),
                        inFrequencies_.data());
  } else {
    outMagnitudes_ = inMagnitudes_;
    outFrequencies_ = inFrequencies_;
  }
  for (int i = 0; i < bins; ++i) {
    double& phase = runningPhase_[i];
    phase += (outFrequencies_[i] - i * double(binWidth_)) / binWidth_ * 2.0 * pi / overlap_ +
             i * double(expected_);
    // Kept near zero so that the phase keeps its precision over long runs.
    phase = std::remainder(phase, 2.0 * pi);
  }
  if (processor_ && processor_->MovesBins()) LockPhases();
  for (int i = 0; i < bins; ++i) {
    const double phase = runningPhase_[i];
    s[2 * i] = static_cast<float>(outMagnitudes_[i] * std::cos(phase));
    s[2 * i + 1] = static_cast<float>(-outMagnitudes_[i] * std::sin(phase));
  }
}

// Moved bins keep running phases that no longer fit together: the bins around one spectral peak
// would each rebuild the partial with an unrelated phase, so every frame would smear the
// partial over the frame and the overlap-add would modulate it at the hop rate (an octave up
// on a sine came out with a sideband louder than the shifted tone). Each bin therefore takes
// the phase of its region's peak, alternating by pi per bin as the bins of a partial under a
// Hann window centred in the frame do; the peak keeps its own running phase.
void FFTProcessorThruMF::LockPhases() {
  const int bins = n_ / 2;
  const float* m = outMagnitudes_.data();
  int previousPeak = -1;
  int regionStart = 0;
  auto lock = [&](int peak, int from, int to) {
    for (int i = from; i < to; ++i)
      if (i != peak)
        runningPhase_[i] = std::remainder(runningPhase_[peak] + std::numbers::pi * (i - peak),
                                          2.0 * std::numbers::pi);
  };
  for (int i = 0; i < bins; ++i) {
    const float left = i > 0 ? m[i - 1] : 0.0f;
    const float right = i + 1 < bins ? m[i + 1] : 0.0f;
    if (!(m[i] > left && m[i] >= right)) continue;
    if (previousPeak >= 0) {
      // The region boundary is the quietest bin between the two peaks.
      int valley = previousPeak + 1;
      for (int k = previousPeak + 1; k < i; ++k)
        if (m[k] < m[valley]) valley = k;
      lock(previousPeak, regionStart, valley + 1);
      regionStart = valley + 1;
    }
    previousPeak = i;
  }
  if (previousPeak >= 0) lock(previousPeak, regionStart, bins);
}

FDAlgo::FDAlgo(int n, int overlap)
    : n_(n),
      hop_(n / overlap),
      spectrum_(std::make_unique<FFTProcessorThruMF>(n, overlap, 44100.0f)),
      scratch_(static_cast<size_t>(n / overlap), 0.0f),
      input_(static_cast<size_t>(n / overlap), 0.0f),
      overlap_(overlap) {
  for (int i = 0; i < overlap; ++i) {
    auto t = std::make_unique<SlicedStft>();
    t->Configure(n, overlap);
    t->SetProcessor(spectrum_.get());
    transforms_.push_back(std::move(t));
  }
}

void FDAlgo::Flush() {
  // Stagger the transforms by one hop each: transform i runs b - i hops of silence.
  std::fill(input_.begin(), input_.end(), 0.0f);
  for (int i = 0; i < overlap_; ++i) {
    transforms_[i]->Restart();
    for (int h = 0; h < (i == 0 ? 0 : overlap_ - i); ++h)
      transforms_[i]->Process(scratch_.data(), input_.data(), hop_);
  }
}

void FDAlgo::Process(float* out, const float* in, int frames) {
  while (frames > 0) {
    const int n = std::min(frames, hop_);
    // Out may be in. A non-finite sample enters as silence: the running phases would keep it
    // for good.
    for (int i = 0; i < n; ++i) input_[i] = std::isfinite(in[i]) ? in[i] : 0.0f;
    std::fill(out, out + n, 0.0f);
    for (auto& t : transforms_) {
      t->Process(scratch_.data(), input_.data(), n);
      for (int i = 0; i < n; ++i) out[i] += scratch_[i];
    }
    out += n;
    in += n;
    frames -= n;
  }
}

FDPolyPS::FDPolyPS() : FDAlgo(1024, 4), shifter_(std::make_unique<MFPolyPS>(512)) {
  SetVoiceProcessor(shifter_.get());
  Flush();
}

}  // namespace dsp
