#include "engine/dsp/RealDft.h"

#include <fftw3.h>

#include <cstring>
#include <mutex>

namespace dsp {

namespace {
// Guards every call into the planner (plan creation and destruction, allocation of the plan's
// buffer): the transforms themselves are thread-safe, the planner is not.
std::mutex& RealDftPlannerLock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

const void* TransformLibraryAddress() { return reinterpret_cast<const void*>(&fftwf_destroy_plan); }

RealDft::RealDft(int n) : n_(n) {
  if (n < 2 || n % 2 != 0) {
    status_ = DftStatus::kCreateFailed;
    return;
  }
  std::lock_guard<std::mutex> lock(RealDftPlannerLock());
  aligned_ = fftwf_alloc_real(static_cast<size_t>(n) + 2);
  out_ = fftwf_alloc_real(static_cast<size_t>(n) + 2);
  if (!aligned_ || !out_) {
    status_ = DftStatus::kCreateFailed;
    return;
  }
  std::memset(aligned_, 0, (static_cast<size_t>(n) + 2) * sizeof(float));
  auto* bins = reinterpret_cast<fftwf_complex*>(aligned_);
  // Estimated plans: measuring would run transforms for each of the detector's sizes at every
  // rate change, and the estimate is within a few percent at these lengths.
  forward_ = fftwf_plan_dft_r2c_1d(n, aligned_, bins, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
  backward_ = fftwf_plan_dft_c2r_1d(n, bins, out_, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
  if (!forward_ || !backward_) status_ = DftStatus::kCommitFailed;
}

RealDft::~RealDft() {
  std::lock_guard<std::mutex> lock(RealDftPlannerLock());
  if (forward_) fftwf_destroy_plan(static_cast<fftwf_plan>(forward_));
  if (backward_) fftwf_destroy_plan(static_cast<fftwf_plan>(backward_));
  if (aligned_) fftwf_free(aligned_);
  if (out_) fftwf_free(out_);
}

DftStatus RealDft::Forward(float* data) {
  if (status_ != DftStatus::kOk || !data) return DftStatus::kComputeFailed;
  const auto plan = static_cast<fftwf_plan>(forward_);
  // A plan runs on another buffer only when that buffer has the planned buffer's alignment.
  if (fftwf_alignment_of(data) == fftwf_alignment_of(aligned_)) {
    fftwf_execute_dft_r2c(plan, data, reinterpret_cast<fftwf_complex*>(data));
    return DftStatus::kOk;
  }
  const size_t bytes = (static_cast<size_t>(n_) + 2) * sizeof(float);
  std::memcpy(aligned_, data, bytes);
  fftwf_execute_dft_r2c(plan, aligned_, reinterpret_cast<fftwf_complex*>(aligned_));
  std::memcpy(data, aligned_, bytes);
  return DftStatus::kOk;
}

DftStatus RealDft::Backward(float* data) {
  if (status_ != DftStatus::kOk || !data) return DftStatus::kComputeFailed;
  const auto plan = static_cast<fftwf_plan>(backward_);
  float* bins = data;
  if (fftwf_alignment_of(data) != fftwf_alignment_of(aligned_)) {
    std::memcpy(aligned_, data, (static_cast<size_t>(n_) + 2) * sizeof(float));
    bins = aligned_;
  }
  fftwf_execute_dft_c2r(plan, reinterpret_cast<fftwf_complex*>(bins), out_);
  // The planner's inverse is unnormalised; the 1/N scale is the detector's contract.
  const float scale = 1.0f / static_cast<float>(n_);
  for (int i = 0; i < n_; ++i) data[i] = out_[i] * scale;
  return DftStatus::kOk;
}

}  // namespace dsp
