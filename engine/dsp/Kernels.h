// The lowest layer of the engine's older effect libraries: vector kernels reached through a
// process-wide table, the processor test whose SSE bit picks the SSE filter and clipper classes,
// the denormal noise table, aligned allocation and a counted lock.
//
// Threads: utils::SelectKernels runs on the thread that builds an engine (never the audio
// thread). The table is filled once per process; every later call keeps that choice, so audio
// threads of running engines always read a stable table. Kernels themselves run on the audio
// thread: they never allocate, lock or call the system.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace utils {

// Feature word bits (only SSE changes behaviour).
constexpr uint32_t kFeatureIntel = 0x01;
constexpr uint32_t kFeatureAmd = 0x02;
constexpr uint32_t kFeatureMmx = 0x10;
constexpr uint32_t kFeatureFamily6 = 0x20;
constexpr uint32_t kFeatureAmdExtended = 0x40;
constexpr uint32_t kFeatureSse = 0x80;

// What the processor test reads; split out so that every vendor path can be tested on any host.
struct CpuInfo {
  char vendor[13] = {};           // CPUID leaf 0: EBX, EDX, ECX
  uint32_t signature = 0;         // CPUID leaf 1: EAX
  uint32_t features = 0;          // CPUID leaf 1: EDX
  uint32_t maxExtendedLeaf = 0;   // CPUID 0x80000000: EAX
  uint32_t extendedFeatures = 0;  // CPUID 0x80000001: EDX
};

// The operating-system version test of the original processor test. On x86-64 Linux every
// supported system passes it (the OS saves SSE state), which `CurrentOsVersion` reports.
struct OsVersion {
  enum Platform { Windows9x, WindowsNT } platform = WindowsNT;
  int major = 10;
  int minor = 0;
};

CpuInfo ReadCpuInfo();  // zeros off x86: no feature word at all
OsVersion CurrentOsVersion();
uint32_t FeaturesFromCpuInfo(const CpuInfo& cpu, const OsVersion& os, uint32_t disableMask);
uint32_t GetProcessorFeatures(uint32_t disableMask);

// The feature word stored by SelectKernels (0 before it runs); the factories of the filter and
// clipper classes consult it.
uint32_t ProcessorFeatures();

// Stores the feature word and installs the kernels (once per process), writes
// "Katmai Optimizaions\n" or "Blend Optimizaions\n" to the debug sink and fills the noise table.
// The table always gets the generic kernels, whatever the word: only they give the reference
// results (vector ones would round ramps differently and approximate ReciprocalOnePlus).
void SelectKernels(uint32_t disableMask);

// Debug text (the debugger output of the original) goes to a replaceable sink; the default one
// discards it. Not for the audio thread.
using DebugSink = void (*)(const char* text, void* context);
void SetDebugSink(DebugSink sink, void* context);
void DebugOutput(const char* text);
// The same from the audio thread: no lock, no allocation. Reads the sink that the last
// SetDebugSink installed; set the sink before audio runs (a change during a call may pair the new
// sink with the old context).
void DebugOutputFromAudioThread(const char* text);

// The process-wide random state shared with the other random sources of the engine:
// state = state * 1103515245 + 12345 (mod 2^32), 0 at load. Advanced atomically.
extern std::atomic<uint32_t> RandomState;
uint32_t NextRandom();  // advances the state and returns the new value

// Noise table: 512 floats in [-1e-20, 1e-20), 16-byte aligned.
constexpr int kNoiseSize = 512;
void FillDenormalNoise();
const float* DenormalNoise();
void AddDenormalNoise(float* buffer, int count);

// 16-byte aligned, zero-filled blocks.
void* AlignedNew(std::size_t size);
void AlignedDelete(void* block);

// Kernel signatures.
using MixAddStereoGainsFn = void (*)(float* dst, const float* src, float gL, float gR, int count);
using MixAddRampFn = void (*)(float* dst, const float* src, float g, float step, int frames,
                              int channels);
using MixAddMonoToStereoRampFn = void (*)(float* dst, const float* src, float g, float step,
                                          int frames);
using MixAddRampStereoGainsFn = void (*)(float* dst, const float* src, float g, float step,
                                         int frames, float gL, float gR);
using ScaleRampFn = void (*)(float* buf, float g, float step, int frames, int channels);
using ScaleRampStereoFn = void (*)(float* buf, float gL, float stepL, float gR, float stepR,
                                   int frames);
using AddFn = void (*)(float* dst, const float* src, int count);
using AddMonoToStereoFn = void (*)(float* dst, const float* src, int frames);
using MixAddMonoToStereoGainsFn = void (*)(float* dst, const float* src, int frames, float gL,
                                           float gR);
using LerpTowardFn = void (*)(float* dst, const float* src, int count, float x);
using WeightedSumFn = void (*)(float* dst, const float* src, int count, float ws, float wd);
using ScaleStereoFn = void (*)(float* buf, float gL, float gR, int count);
using CopyScaledStereoFn = void (*)(float* dst, const float* src, float gL, float gR, int count);
using DeinterleaveFn = void (*)(float* const* leftRight, const float* src, float gL, float gR,
                                int count);
// dst holds signed 32-bit integers on entry and floats on return.
using MixIntToFloatFn = void (*)(float* dst, const int32_t* src, int count, float gA, float gB);
using IntToFloatFn = void (*)(float* dst, const int32_t* src, int count);
using BinaryFn = void (*)(float* dst, const float* a, const float* b, int count);
using MultiplyStereoByMonoFn = void (*)(float* dst, const float* src, const float* gains,
                                        int frames);
using ReciprocalOnePlusFn = void (*)(float* buf, int count);

// One entry of the kernel table: called like a function, read with a relaxed atomic load so
// that a selection on another thread is never a data race.
template <class Fn>
class Kernel {
 public:
  constexpr explicit Kernel(Fn fn) : fn_(fn) {}
  template <class... Args>
  void operator()(Args... args) const {
    fn_.load(std::memory_order_relaxed)(args...);
  }
  Fn get() const { return fn_.load(std::memory_order_relaxed); }
  void set(Fn fn) { fn_.store(fn, std::memory_order_relaxed); }

 private:
  std::atomic<Fn> fn_;
};

extern Kernel<MixAddStereoGainsFn> MixAddStereoGains;
extern Kernel<MixAddRampFn> MixAddRamp;
extern Kernel<MixAddMonoToStereoRampFn> MixAddMonoToStereoRamp;
extern Kernel<MixAddRampStereoGainsFn> MixAddRampStereoGains;
extern Kernel<MixAddRampStereoGainsFn> MixAddMonoToStereoRampGains;
extern Kernel<ScaleRampFn> ScaleRamp;
extern Kernel<ScaleRampStereoFn> ScaleRampStereo;
extern Kernel<AddFn> Add;
extern Kernel<AddMonoToStereoFn> AddMonoToStereo;
extern Kernel<MixAddMonoToStereoGainsFn> MixAddMonoToStereoGains;
extern Kernel<LerpTowardFn> LerpToward;
extern Kernel<WeightedSumFn> WeightedSum;
extern Kernel<ScaleStereoFn> ScaleStereo;
extern Kernel<CopyScaledStereoFn> CopyScaledStereo;
extern Kernel<DeinterleaveFn> DeinterleaveAdd;
extern Kernel<DeinterleaveFn> DeinterleaveScaled;
extern Kernel<MixIntToFloatFn> MixIntToFloat;
extern Kernel<IntToFloatFn> IntToFloat;
extern Kernel<BinaryFn> Subtract;
extern Kernel<BinaryFn> Multiply;
extern Kernel<MultiplyStereoByMonoFn> MultiplyStereoByMono;
extern Kernel<ReciprocalOnePlusFn> ReciprocalOnePlus;
extern Kernel<AddFn> AddAnyCount;

// The implementations behind the table, reachable directly for tests and benchmarks. Every
// kernel accepts any count and any alignment (whole steps of 4 first, then the rest one by one).
struct KernelSet {
  MixAddStereoGainsFn mixAddStereoGains;
  MixAddRampFn mixAddRamp;
  MixAddMonoToStereoRampFn mixAddMonoToStereoRamp;
  MixAddRampStereoGainsFn mixAddRampStereoGains;
  MixAddRampStereoGainsFn mixAddMonoToStereoRampGains;
  ScaleRampFn scaleRamp;
  ScaleRampStereoFn scaleRampStereo;
  AddFn add;
  AddMonoToStereoFn addMonoToStereo;
  MixAddMonoToStereoGainsFn mixAddMonoToStereoGains;
  LerpTowardFn lerpToward;
  WeightedSumFn weightedSum;
  ScaleStereoFn scaleStereo;
  CopyScaledStereoFn copyScaledStereo;
  DeinterleaveFn deinterleaveAdd;
  DeinterleaveFn deinterleaveScaled;
  MixIntToFloatFn mixIntToFloat;
  IntToFloatFn intToFloat;
  BinaryFn subtract;
  BinaryFn multiply;
  MultiplyStereoByMonoFn multiplyStereoByMono;
  ReciprocalOnePlusFn reciprocalOnePlus;
};
const KernelSet& GenericKernels();

// Lock interface of the mixer effects and the tube equaliser simulation.
class IMutex {
 public:
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  virtual int ReleaseAll() = 0;
  virtual void Reacquire(int count) = 0;

 protected:
  ~IMutex() = default;
};

// A recursive lock with a hold count, so that the owning thread can give up a nested hold for
// a while and take it back at the same depth. The count is changed only by the holder.
class CMutex : public IMutex {
 public:
  void Lock() override;
  void Unlock() override;
  int ReleaseAll() override;
  void Reacquire(int count) override;
  // Takes the lock only when that needs no wait (the holding thread may take it again).
  bool TryLock();
  int HoldCount() const { return count_; }

 private:
  int count_ = 0;
  std::recursive_mutex mutex_;
};

}  // namespace utils
