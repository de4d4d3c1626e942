// A single-precision real DFT of length N, in place on N + 2 floats: the forward transform turns
// N samples into N/2 + 1 complex bins, bin k at floats 2k and 2k + 1 (so bins 0 and N/2 carry
// their zero imaginary parts); the backward transform turns them back into N samples scaled by
// 1/N. The pitch detector's analyzers each own one.
//
// Threads: construction and destruction plan and free under one process-wide lock, because the
// planner is not thread-safe and two engine instances may be built on two host threads at once.
// Both take time and allocate: never on the audio thread. Forward and Backward allocate nothing,
// take no lock and may run on the audio thread; one instance serves one thread at a time.
#pragma once

namespace dsp {

enum class DftStatus {
  kOk = 0,
  kCreateFailed,   // an unusable length or no memory for the plan's buffer
  kCommitFailed,   // the planner returned no plan
  kComputeFailed,  // a transform on an instance whose plans could not be made
};

inline bool DftStatusIsOk(DftStatus status) { return status == DftStatus::kOk; }

// An address inside the transform library the engine calls, for whoever must keep that library
// loaded.
const void* TransformLibraryAddress();

class RealDft {
 public:
  // n: even, at least 2. A failure shows in Status() and every transform then reports
  // kComputeFailed without touching the buffer.
  explicit RealDft(int n);
  virtual ~RealDft();
  RealDft(const RealDft&) = delete;
  RealDft& operator=(const RealDft&) = delete;

  int Size() const { return n_; }
  DftStatus Status() const { return status_; }

  // data: n + 2 floats, any 4-byte alignment (a buffer that is not aligned as the plans expect
  // goes through the instance's own buffer).
  virtual DftStatus Forward(float* data);
  virtual DftStatus Backward(float* data);

 private:
  int n_ = 0;
  DftStatus status_ = DftStatus::kOk;
  float* aligned_ = nullptr;  // n + 2 floats from the planner's allocator
  // The inverse's output: planned in place, the planner's inverse allocates a buffer on every
  // call from 512 points up; out of place it allocates nothing.
  float* out_ = nullptr;
  void* forward_ = nullptr;  // the planner's plans, kept opaque so that its header stays here
  void* backward_ = nullptr;
};

}  // namespace dsp
