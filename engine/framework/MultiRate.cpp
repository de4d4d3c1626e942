#include "engine/framework/MultiRate.h"

#include <algorithm>
#include <cstring>

#include "engine/dsp/Kernels.h"

namespace AudioEngine::MultiRate {

double IntegerPower(double base, int exponent) {
  if (exponent < 0) return 1.0 / IntegerPower(base, -exponent);
  double result = 1.0;
  while (exponent > 0) {
    if (exponent & 1) result *= base;
    base *= base;
    exponent >>= 1;
  }
  return result;
}

const float HalfBandCoefficients::kPathA[6][6] = {
    {0.236471027f},
    {0.1207321f, 0.6632020f},
    {0.1271414f, 0.6528246f, 0.9176943f},
    {0.0771151f, 0.4820706f, 0.7968205f, 0.9412514f},
    {0.0514576f, 0.3597866f, 0.6725476f, 0.8590885f, 0.9540210f},
    {0.0366815f, 0.2746318f, 0.5610990f, 0.7697418f, 0.8922608f, 0.9620945f},
};
const float HalfBandCoefficients::kPathB[6][6] = {
    {0.714542150f},
    {0.3903622f, 0.8907868f},
    {0.4005679f, 0.8204164f, 0.9763115f},
    {0.2659685f, 0.6651042f, 0.8841015f, 0.9820054f},
    {0.1862191f, 0.5299514f, 0.7810258f, 0.9141816f, 0.9854750f},
    {0.1365476f, 0.4231386f, 0.6775401f, 0.8398896f, 0.9315420f, 0.9878164f},
};

namespace {
// Zero and denormal results become +0 so the recursion never runs on denormals.
inline float Flushed(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return (bits & 0x7F800000u) == 0 ? 0.0f : value;
}
}  // namespace

void FilterAllPassFloat::BindPorts() {
  in_ = FindInput("In");
  out_ = FindOutput("Out");
}

void FilterAllPassFloat::ProcessScalar() {
  const float* x = in_->GetData();
  float* y = out_->GetData();
  const std::uint32_t n = CurrentFrames();
  const float c = coefficient_;
  float x1 = x1_, x2 = x2_, y1 = y1_, y2 = y2_;
  // The recursion reaches two samples back, so the even and the odd samples are two chains: two
  // samples a turn, each chain's history stays in its own registers instead of moving down a
  // place every sample.
  std::uint32_t k = 0;
  for (; k + 2 <= n; k += 2) {
    const float even = x[k], odd = x[k + 1];
    const float evenOut = Flushed(x2 + c * (even - y2));
    const float oddOut = Flushed(x1 + c * (odd - y1));
    y[k] = evenOut;
    y[k + 1] = oddOut;
    x2 = even;
    x1 = odd;
    y2 = evenOut;
    y1 = oddOut;
  }
  if (k < n) {
    const float input = x[k];
    const float output = Flushed(x2 + c * (input - y2));
    y[k] = output;
    x2 = x1;
    x1 = input;
    y2 = y1;
    y1 = output;
  }
  x1_ = x1;
  x2_ = x2;
  y1_ = y1;
  y2_ = y2;
}

void FilterHalfBand<2, 1>::BuildChildren() {
  children_.AddCopy("AllPassChainA", HalfBandAllPassCascade<HalfBandChainADescriptor<2>>());
  children_.AddCopy("AllPassChainB", HalfBandAllPassCascade<HalfBandChainBDescriptor<2>>());
}

void FilterHalfBand<2, 1>::CreateOutputs() {
  AddOutputBuffered(OutputBuffered(MaxSliceSize(), "Out", ""), "Out");
}

void FilterHalfBand<2, 1>::DeclareParameters() {
  AddParameter(Parameter("Dummy", "", 0.0f, 1.0f, 0.5f), "Dummy");
}

void FilterHalfBand<2, 1>::ConnectChildren() {
  Input* own = FindInput("In");
  for (const auto& entry : children_) entry.object->ConnectInput("In", own);
}

void FilterHalfBand<2, 1>::BindPorts() {
  ModuleStructured::BindPorts();
  in_ = FindInput("In");
  out_ = FindOutput("Out");
  chainA_ = FindChild("AllPassChainA");
  chainB_ = FindChild("AllPassChainB");
  outA_ = chainA_ ? chainA_->FindOutput("Out") : nullptr;
  outB_ = chainB_ ? chainB_->FindOutput("Out") : nullptr;
}

void FilterHalfBand<2, 1>::Process() {
  const std::uint32_t m = CurrentFrames();
  if (m == 0) return;
  chainA_->Process();
  chainB_->Process();
  const float* a = outA_->GetData();
  const float* b = outB_->GetData();
  float* out = out_->GetData();
  // out[i] = (a[i] + b[i - 1]) / 2: halving is exact, so the one rounding of the weighted sum
  // gives the rounded average.
  const float lastB = b[m - 1];
  out[0] = delayedB_;
  std::memcpy(out + 1, b, (m - 1) * sizeof(float));
  utils::WeightedSum(out, a, static_cast<int>(m), 0.5f, 0.5f);
  delayedB_ = lastB;
}

void ZeroPadder<2>::BindPorts() {
  in_ = FindInput("In");
  out_ = FindOutput("Out");
}

void ZeroPadder<2>::ProcessScalar() {
  const float* in = in_->GetData();
  float* out = out_->GetData();
  const std::uint32_t half = CurrentFrames() / 2;
  if (half == 0) return;
  // The input as the even samples of a silent buffer, doubled; the odd samples stay silent.
  std::memset(out, 0, 2 * half * sizeof(float));
  utils::MixAddMonoToStereoGains(out, in, static_cast<int>(half), 2.0f, 0.0f);
}

void Decimator<2>::CreateOutputsBuffered() {
  const auto half = static_cast<std::uint32_t>(blockSize_) / 2;
  AddBufferedOutput(OutputBuffered(half, "Out", ""));
  dropped_.Resize(half);
}

void Decimator<2>::BindPorts() {
  in_ = FindInput("In");
  out_ = FindOutput("Out");
}

void Decimator<2>::ProcessScalar() {
  const float* in = in_->GetData();
  float* out = out_->GetData();
  const std::uint32_t half = std::min(CurrentFrames() / 2, dropped_.Size());
  // The even samples pass at unity; the odd ones go to a scratch buffer nobody reads.
  float* const evenOdd[2] = {out, dropped_.Data()};
  utils::DeinterleaveScaled(evenOdd, in, 1.0f, 0.0f, static_cast<int>(2 * half));
}

void Bypass::BindPorts() {
  in_ = FindInput("In");
  out_ = FindOutput("Out");
}

void Bypass::ProcessScalar() {
  const std::uint32_t n = CurrentFrames();
  if (n) std::memmove(out_->GetData(), in_->GetData(), n * sizeof(float));
}

}  // namespace AudioEngine::MultiRate
