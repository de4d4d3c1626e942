#include "engine/dsp/Kernels.h"

#include "platform/cpu/Cpu.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

namespace utils {

// ---------------------------------------------------------------------------------------------
// Generic kernels: groups of 4 samples (or frames), then the rest one at a time.
namespace generic {

void MixAddStereoGains(float* dst, const float* src, float gL, float gR, int count) {
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    dst[i] += src[i] * gL;
    dst[i + 1] += src[i + 1] * gR;
    dst[i + 2] += src[i + 2] * gL;
    dst[i + 3] += src[i + 3] * gR;
  }
  for (; i < count; ++i) dst[i] += src[i] * ((i & 1) ? gR : gL);
}

void MixAddRamp(float* dst, const float* src, float g, float step, int frames, int channels) {
  if (channels == 1) {
    for (int i = 0; i < frames; ++i, g += step) dst[i] += src[i] * g;
  } else {
    for (int j = 0; j < frames; ++j, g += step) {
      dst[2 * j] += src[2 * j] * g;
      dst[2 * j + 1] += src[2 * j + 1] * g;
    }
  }
}

void MixAddMonoToStereoRamp(float* dst, const float* src, float g, float step, int frames) {
  for (int j = 0; j < frames; ++j, g += step) {
    const float v = src[j] * g;
    dst[2 * j] += v;
    dst[2 * j + 1] += v;
  }
}

void MixAddRampStereoGains(float* dst, const float* src, float g, float step, int frames, float gL,
                           float gR) {
  for (int j = 0; j < frames; ++j, g += step) {
    dst[2 * j] += src[2 * j] * g * gL;
    dst[2 * j + 1] += src[2 * j + 1] * g * gR;
  }
}

void MixAddMonoToStereoRampGains(float* dst, const float* src, float g, float step, int frames,
                                 float gL, float gR) {
  for (int j = 0; j < frames; ++j, g += step) {
    dst[2 * j] += src[j] * g * gL;
    dst[2 * j + 1] += src[j] * g * gR;
  }
}

void ScaleRamp(float* buf, float g, float step, int frames, int channels) {
  if (channels == 1) {
    for (int i = 0; i < frames; ++i, g += step) buf[i] *= g;
  } else {
    for (int j = 0; j < frames; ++j, g += step) {
      buf[2 * j] *= g;
      buf[2 * j + 1] *= g;
    }
  }
}

void ScaleRampStereo(float* buf, float gL, float stepL, float gR, float stepR, int frames) {
  for (int j = 0; j < frames; ++j) {
    buf[2 * j] *= gL;
    buf[2 * j + 1] *= gR;
    gL += stepL;
    gR += stepR;
  }
}

void Add(float* dst, const float* src, int count) {
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    dst[i] += src[i];
    dst[i + 1] += src[i + 1];
    dst[i + 2] += src[i + 2];
    dst[i + 3] += src[i + 3];
  }
  for (; i < count; ++i) dst[i] += src[i];
}

void AddMonoToStereo(float* dst, const float* src, int frames) {
  for (int j = 0; j < frames; ++j) {
    dst[2 * j] += src[j];
    dst[2 * j + 1] += src[j];
  }
}

void MixAddMonoToStereoGains(float* dst, const float* src, int frames, float gL, float gR) {
  for (int j = 0; j < frames; ++j) {
    dst[2 * j] += src[j] * gL;
    dst[2 * j + 1] += src[j] * gR;
  }
}

void LerpToward(float* dst, const float* src, int count, float x) {
  for (int i = 0; i < count; ++i) dst[i] += (src[i] - dst[i]) * x;
}

void WeightedSum(float* dst, const float* src, int count, float ws, float wd) {
  for (int i = 0; i < count; ++i) dst[i] = src[i] * ws + dst[i] * wd;
}

void ScaleStereo(float* buf, float gL, float gR, int count) {
  for (int i = 0; i < count; ++i) buf[i] *= (i & 1) ? gR : gL;
}

void CopyScaledStereo(float* dst, const float* src, float gL, float gR, int count) {
  for (int i = 0; i < count; ++i) dst[i] = src[i] * ((i & 1) ? gR : gL);
}

void DeinterleaveAdd(float* const* lr, const float* src, float gL, float gR, int count) {
  float* left = lr[0];
  float* right = lr[1];
  for (int j = 0; 2 * j + 1 < count; ++j) {
    left[j] += src[2 * j] * gL;
    right[j] += src[2 * j + 1] * gR;
  }
}

void DeinterleaveScaled(float* const* lr, const float* src, float gL, float gR, int count) {
  float* left = lr[0];
  float* right = lr[1];
  for (int j = 0; 2 * j + 1 < count; ++j) {
    left[j] = src[2 * j] * gL;
    right[j] = src[2 * j + 1] * gR;
  }
}

void MixIntToFloat(float* dst, const int32_t* src, int count, float gA, float gB) {
  const float a = gA / 32768.0f;
  const float b = gB / 32768.0f;
  for (int i = 0; i < count; ++i) {
    const int32_t d = std::bit_cast<int32_t>(dst[i]);
    dst[i] = static_cast<float>(src[i]) * a + static_cast<float>(d) * b;
  }
}

void IntToFloat(float* dst, const int32_t* src, int count) {
  for (int i = 0; i < count; ++i) dst[i] = static_cast<float>(src[i]) * (1.0f / 32768.0f);
}

void Subtract(float* dst, const float* a, const float* b, int count) {
  for (int i = 0; i < count; ++i) dst[i] = a[i] - b[i];
}

void Multiply(float* dst, const float* a, const float* b, int count) {
  for (int i = 0; i < count; ++i) dst[i] = a[i] * b[i];
}

void MultiplyStereoByMono(float* dst, const float* src, const float* gains, int frames) {
  for (int j = 0; j < frames; ++j) {
    dst[2 * j] = src[2 * j] * gains[j];
    dst[2 * j + 1] = src[2 * j + 1] * gains[j];
  }
}

void ReciprocalOnePlus(float* buf, int count) {
  for (int i = 0; i < count; ++i) buf[i] = 1.0f / (1.0f + buf[i]);
}

}  // namespace generic

const KernelSet& GenericKernels() {
  static const KernelSet set = {
      generic::MixAddStereoGains,
      generic::MixAddRamp,
      generic::MixAddMonoToStereoRamp,
      generic::MixAddRampStereoGains,
      generic::MixAddMonoToStereoRampGains,
      generic::ScaleRamp,
      generic::ScaleRampStereo,
      generic::Add,
      generic::AddMonoToStereo,
      generic::MixAddMonoToStereoGains,
      generic::LerpToward,
      generic::WeightedSum,
      generic::ScaleStereo,
      generic::CopyScaledStereo,
      generic::DeinterleaveAdd,
      generic::DeinterleaveScaled,
      generic::MixIntToFloat,
      generic::IntToFloat,
      generic::Subtract,
      generic::Multiply,
      generic::MultiplyStereoByMono,
      generic::ReciprocalOnePlus,
  };
  return set;
}

// ---------------------------------------------------------------------------------------------
// The table. It starts on the generic kernels, so that nothing calls through a null pointer
// even before a selection.
Kernel<MixAddStereoGainsFn> MixAddStereoGains{generic::MixAddStereoGains};
Kernel<MixAddRampFn> MixAddRamp{generic::MixAddRamp};
Kernel<MixAddMonoToStereoRampFn> MixAddMonoToStereoRamp{generic::MixAddMonoToStereoRamp};
Kernel<MixAddRampStereoGainsFn> MixAddRampStereoGains{generic::MixAddRampStereoGains};
Kernel<MixAddRampStereoGainsFn> MixAddMonoToStereoRampGains{generic::MixAddMonoToStereoRampGains};
Kernel<ScaleRampFn> ScaleRamp{generic::ScaleRamp};
Kernel<ScaleRampStereoFn> ScaleRampStereo{generic::ScaleRampStereo};
Kernel<AddFn> Add{generic::Add};
Kernel<AddMonoToStereoFn> AddMonoToStereo{generic::AddMonoToStereo};
Kernel<MixAddMonoToStereoGainsFn> MixAddMonoToStereoGains{generic::MixAddMonoToStereoGains};
Kernel<LerpTowardFn> LerpToward{generic::LerpToward};
Kernel<WeightedSumFn> WeightedSum{generic::WeightedSum};
Kernel<ScaleStereoFn> ScaleStereo{generic::ScaleStereo};
Kernel<CopyScaledStereoFn> CopyScaledStereo{generic::CopyScaledStereo};
Kernel<DeinterleaveFn> DeinterleaveAdd{generic::DeinterleaveAdd};
Kernel<DeinterleaveFn> DeinterleaveScaled{generic::DeinterleaveScaled};
Kernel<MixIntToFloatFn> MixIntToFloat{generic::MixIntToFloat};
Kernel<IntToFloatFn> IntToFloat{generic::IntToFloat};
Kernel<BinaryFn> Subtract{generic::Subtract};
Kernel<BinaryFn> Multiply{generic::Multiply};
Kernel<MultiplyStereoByMonoFn> MultiplyStereoByMono{generic::MultiplyStereoByMono};
Kernel<ReciprocalOnePlusFn> ReciprocalOnePlus{generic::ReciprocalOnePlus};
Kernel<AddFn> AddAnyCount{generic::Add};

namespace {

void Install(const KernelSet& k) {
  MixAddStereoGains.set(k.mixAddStereoGains);
  MixAddRamp.set(k.mixAddRamp);
  MixAddMonoToStereoRamp.set(k.mixAddMonoToStereoRamp);
  MixAddRampStereoGains.set(k.mixAddRampStereoGains);
  MixAddMonoToStereoRampGains.set(k.mixAddMonoToStereoRampGains);
  ScaleRamp.set(k.scaleRamp);
  ScaleRampStereo.set(k.scaleRampStereo);
  Add.set(k.add);
  AddMonoToStereo.set(k.addMonoToStereo);
  MixAddMonoToStereoGains.set(k.mixAddMonoToStereoGains);
  LerpToward.set(k.lerpToward);
  WeightedSum.set(k.weightedSum);
  ScaleStereo.set(k.scaleStereo);
  CopyScaledStereo.set(k.copyScaledStereo);
  DeinterleaveAdd.set(k.deinterleaveAdd);
  DeinterleaveScaled.set(k.deinterleaveScaled);
  MixIntToFloat.set(k.mixIntToFloat);
  IntToFloat.set(k.intToFloat);
  Subtract.set(k.subtract);
  Multiply.set(k.multiply);
  MultiplyStereoByMono.set(k.multiplyStereoByMono);
  ReciprocalOnePlus.set(k.reciprocalOnePlus);
  AddAnyCount.set(generic::Add);
}

std::atomic<uint32_t> gFeatures{0};
std::once_flag gSelectOnce;

struct SinkSlot {
  std::mutex mutex;
  DebugSink sink = nullptr;
  void* context = nullptr;
};
SinkSlot& Sink() {
  static SinkSlot slot;
  return slot;
}

// 516 slots: 512 plus room to start the used part on a 16-byte boundary, as the table always
// has been; the used part is the first 512 values from that boundary.
alignas(16) float gNoiseSlots[kNoiseSize + 4];

}  // namespace

// ---------------------------------------------------------------------------------------------
// Processor test.

CpuInfo ReadCpuInfo() {
  using quillfen::platform::Cpuid;
  CpuInfo info;
  quillfen::platform::CpuidRegisters r;
  if (Cpuid(0, r)) {
    std::memcpy(info.vendor + 0, &r.ebx, 4);
    std::memcpy(info.vendor + 4, &r.edx, 4);
    std::memcpy(info.vendor + 8, &r.ecx, 4);
    info.vendor[12] = 0;
    if (r.eax >= 1 && Cpuid(1, r)) {
      info.signature = r.eax;
      info.features = r.edx;
    }
  }
  if (Cpuid(0x80000000u, r)) info.maxExtendedLeaf = r.eax;
  if (info.maxExtendedLeaf > 0x80000000u && Cpuid(0x80000001u, r)) info.extendedFeatures = r.edx;
  return info;
}

OsVersion CurrentOsVersion() { return OsVersion{}; }

uint32_t FeaturesFromCpuInfo(const CpuInfo& cpu, const OsVersion& os, uint32_t disableMask) {
  const bool family6 = ((cpu.signature >> 8) & 0xF) == 6;
  const bool mmx = (cpu.features >> 23) & 1;
  const bool sse = (cpu.features >> 25) & 1;
  uint32_t word = 0;
  if (std::strcmp(cpu.vendor, "GenuineIntel") == 0) {
    if (sse) {
      const bool osSavesSse = (os.platform == OsVersion::WindowsNT && os.major >= 5) ||
                              (os.platform == OsVersion::Windows9x &&
                               (os.major > 4 || (os.major == 4 && os.minor >= 10)));
      word = osSavesSse ? 0xB1 : 0x31;
    } else {
      word = kFeatureIntel | (family6 ? kFeatureFamily6 : 0) | (mmx ? kFeatureMmx : 0);
    }
  } else if (std::strcmp(cpu.vendor, "AuthenticAMD") == 0) {
    if (cpu.maxExtendedLeaf > 0x80000000u && ((cpu.extendedFeatures >> 31) & 1))
      word = 0x52;
    else
      word = mmx ? 0x12 : 0x02;
  } else if (std::strcmp(cpu.vendor, "CyrixInstead") == 0) {
    word = mmx ? 0x13 : 0x03;
  } else {
    word = mmx ? 0x10 : 0;
  }
  return word & ~disableMask;
}

uint32_t GetProcessorFeatures(uint32_t disableMask) {
  uint32_t word = FeaturesFromCpuInfo(ReadCpuInfo(), CurrentOsVersion(), disableMask);
#if !defined(__SSE__)
  // Never promise SSE to a build that has no SSE classes.
  word &= ~kFeatureSse;
#endif
  return word;
}

uint32_t ProcessorFeatures() { return gFeatures.load(std::memory_order_acquire); }

void SelectKernels(uint32_t disableMask) {
  // The first engine of the process decides; later engines keep the table and the noise that
  // running audio threads may be reading.
  std::call_once(gSelectOnce, [disableMask] {
    const uint32_t word = GetProcessorFeatures(disableMask);
    // The table always holds the generic kernels: they are the engine's reference results (the
    // vector ones differed in rounding and in an approximate reciprocal), and the engine masks
    // the SSE bit off anyway. The bit still picks the SSE filter and clipper classes.
    Install(GenericKernels());
    FillDenormalNoise();
    gFeatures.store(word, std::memory_order_release);
  });
  DebugOutput((ProcessorFeatures() & kFeatureSse) ? "Katmai Optimizaions\n"
                                                  : "Blend Optimizaions\n");
}

namespace {
// The audio thread's view of the sink, kept beside the locked one.
std::atomic<DebugSink> gAudioSink{nullptr};
std::atomic<void*> gAudioSinkContext{nullptr};
}  // namespace

void SetDebugSink(DebugSink sink, void* context) {
  std::lock_guard<std::mutex> lock(Sink().mutex);
  Sink().sink = sink;
  Sink().context = context;
  gAudioSinkContext.store(context, std::memory_order_release);
  gAudioSink.store(sink, std::memory_order_release);
}

void DebugOutputFromAudioThread(const char* text) {
  const DebugSink sink = gAudioSink.load(std::memory_order_acquire);
  if (sink) sink(text, gAudioSinkContext.load(std::memory_order_acquire));
}

void DebugOutput(const char* text) {
  std::lock_guard<std::mutex> lock(Sink().mutex);
  if (Sink().sink) Sink().sink(text, Sink().context);
}

// ---------------------------------------------------------------------------------------------
// Random state and noise.

std::atomic<uint32_t> RandomState{0};

uint32_t NextRandom() {
  uint32_t old = RandomState.load(std::memory_order_relaxed);
  uint32_t next;
  do {
    next = old * 1103515245u + 12345u;
  } while (!RandomState.compare_exchange_weak(old, next, std::memory_order_relaxed));
  return next;
}

void FillDenormalNoise() {
  for (float& slot : gNoiseSlots) {
    const uint32_t r = NextRandom() & 0x3FFFFFFFu;
    slot = static_cast<float>((static_cast<double>(r) * (1.0 / 536870912.0) - 1.0) * 1e-20);
  }
}

const float* DenormalNoise() { return gNoiseSlots; }

void AddDenormalNoise(float* buffer, int count) {
  for (int done = 0; done < count; done += kNoiseSize) {
    const int n = count - done < kNoiseSize ? count - done : kNoiseSize;
    Add(buffer + done, gNoiseSlots, n);
  }
}

// ---------------------------------------------------------------------------------------------

void* AlignedNew(std::size_t size) {
  const std::size_t rounded = (size + 15) & ~std::size_t{15};
  void* block = std::aligned_alloc(16, rounded ? rounded : 16);
  if (block) std::memset(block, 0, rounded ? rounded : 16);
  return block;
}

void AlignedDelete(void* block) { std::free(block); }

// An uncontended lock is taken by a try alone, so a holder on the audio thread (a knob's control
// change, a reset between slices) never enters the blocking call unless another thread holds it.
void CMutex::Lock() {
  if (!mutex_.try_lock()) mutex_.lock();
  ++count_;
}

bool CMutex::TryLock() {
  if (!mutex_.try_lock()) return false;
  ++count_;
  return true;
}

void CMutex::Unlock() {
  --count_;
  mutex_.unlock();
}

int CMutex::ReleaseAll() {
  const int held = count_;
  while (count_ > 0) {
    --count_;
    mutex_.unlock();
  }
  return held;
}

void CMutex::Reacquire(int count) {
  for (int i = 0; i < count; ++i) mutex_.lock();
  count_ = count;
}

}  // namespace utils
