#pragma once
// The host side of the module graph: cuts every host block into slices of at most 64 frames
// whose lengths are multiples of 4, with a fixed latency of 4 frames.
//
// Two carries hold the frames in flight: the input pads keep host frames not yet processed,
// the output pads keep processed frames not yet handed out. They always add up to 4 (4 and 0
// after construction), so the host hears its audio exactly 4 frames late.
//
// The transactional variant can fade the output out, keep the graph silent while a module host
// restructures it, let it settle on zero input and fade back in over 20 ms.
//
// Host samples that are not finite (NaN, either infinity) enter the graph as 0: no model has to
// survive them. The host counts the blocks that held any, for a thread off the audio path to
// note in a log (TakeNonFiniteInputBlocks).
//
// Threads: Run, and the SetState calls of the module host, run on the audio thread under the
// engine's lock (or, for a block the engine runs without it, alone on the graph). Nothing here
// allocates after construction or locks; the one atomic is the count of blocks with non-finite
// input, which any thread may take.

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/framework/AudioContainers.h"
#include "engine/framework/Module.h"
#include "engine/framework/Port.h"

namespace AudioEngine {

namespace EnvironmentHostDetails {

// A non-owning view into a pad buffer; never allocates or frees.
template <class Traits>
class HostBuffer;

template <>
class HostBuffer<AudioContainers::BufferSampleTraits> : public AudioContainers::SampleBuffer {
 public:
  HostBuffer() : AudioContainers::SampleBuffer(0) {}
  HostBuffer(const HostBuffer&) : HostBuffer() {}
  ~HostBuffer() override {
    // The samples belong to the pad.
    data_ = nullptr;
    size_ = 0;
  }
  void Reserve(std::uint32_t) override {}
  void Release() override {}

  void View(float* data, std::uint32_t size) {
    data_ = data;
    size_ = size;
    Published();
  }
};

// The port through which one root input reads the host's audio of the current slice.
class HostOutput : public Output {
 public:
  HostOutput() : Output("HostOutput", "") { AnswerOwnBuffer(); }
  HostOutput(const HostOutput& other) : Output(other) { AnswerOwnBuffer(); }

  bool IsPassThrough() const override { return true; }
  AudioContainers::SampleBuffer* GetBuffer() override { return &buffer_; }
  void Disconnect() override {}

  HostBuffer<AudioContainers::BufferSampleTraits>& Buffer() { return buffer_; }

 private:
  void AnswerOwnBuffer() {
    buffer_.Mirror(OwnSlot(), &Port::OwnChanged, this);
    AnswerOwn(true);
  }

  HostBuffer<AudioContainers::BufferSampleTraits> buffer_;
};

}  // namespace EnvironmentHostDetails

template <std::uint32_t MaxSlice, std::uint32_t Step>
class EnvironmentHost;

// Slice lengths and consumed frames for one slice: what the slice rule decides.
struct SliceDecision {
  std::uint32_t slice;
  std::uint32_t consumed;
};

// The slice rule for an input carry `e` and `r` frames left in the block, for e + r >= 4.
SliceDecision DecideSlice(std::uint32_t e, std::uint32_t r, std::uint32_t maxSlice);

template <>
class EnvironmentHost<64, 4> : public Environment {
 public:
  static constexpr std::uint32_t kMaxSlice = 64;
  static constexpr std::uint32_t kStep = 4;
  static constexpr std::uint32_t kLatency = 4;
  static constexpr std::uint32_t kPads = 4;
  static constexpr std::uint32_t kPadSamples = 2 * kMaxSlice;

  class PadBuffer : public AudioContainers::SampleBuffer {
   public:
    PadBuffer() : AudioContainers::SampleBuffer(kPadSamples) {}
    PadBuffer(const PadBuffer& other) : AudioContainers::SampleBuffer(other) {}
    PadBuffer(PadBuffer&& other) noexcept : AudioContainers::SampleBuffer(std::move(other)) {}
  };

  struct BufferPadType {
    BufferPadType();
    std::vector<PadBuffer> pads;
    std::uint32_t filled = 0;
  };

  EnvironmentHost();
  ~EnvironmentHost() override = default;

  std::uint32_t GetState() override { return 0; }
  void SetState(std::uint32_t) override {}
  std::uint32_t MaxSliceSize() override { return kMaxSlice; }
  std::uint32_t CurrentFrames() override { return sliceFrames_; }
  void ParametersChanged() override {}
  // The root holds no selector above it: the host rests the whole root after the slice.
  void StateNotFinite() override { restPending_ = true; }

  // Blocks since the last call whose input held a non-finite sample (replaced by 0); any thread.
  std::uint32_t TakeNonFiniteInputBlocks() { return nonFiniteInputBlocks_.exchange(0); }

  virtual void ProcessSlice() = 0;
  // One host block. Channel arrays hold at least InputCount and OutputCount channels of
  // `frames` samples; a null array or channel reads as silence and is not written.
  virtual void Run(const float* const* inputs, float* const* outputs, std::uint32_t frames);
  virtual std::uint32_t InputCount() = 0;
  virtual std::uint32_t OutputCount() = 0;
  virtual float* OutputData(std::uint32_t index) = 0;

  // The module host makes one host output per root input.
  void SetHostOutputCount(std::size_t count) { hostOutputs_.resize(count); }
  EnvironmentHostDetails::HostOutput* GetHostOutput(std::size_t index) {
    return index < hostOutputs_.size() ? &hostOutputs_[index] : nullptr;
  }
  std::uint32_t InputCarry() const { return inputPads_.filled; }
  std::uint32_t OutputCarry() const { return outputPads_.filled; }
  const BufferPadType& InputPads() const { return inputPads_; }
  const BufferPadType& OutputPads() const { return outputPads_; }

 protected:
  // Hooks of the transactional variant, no-ops in the plain host.
  virtual void CountQuietTime(std::uint32_t) {}
  virtual void RampSliceInput(std::uint32_t, std::uint32_t) {}
  virtual void SliceDone() {}

  // The slice loop shared by both Run variants; reads the state through GetState.
  void RunSlices(const float* const* inputs, float* const* outputs, std::uint32_t frames);
  // True once after a slice during which a module reported a non-finite state.
  bool TakeRestPending() {
    const bool pending = restPending_;
    restPending_ = false;
    return pending;
  }
  // Copies host samples into a pad, each non-finite one as 0; notes whether there was one.
  void TakeHostSamples(float* to, const float* from, std::uint32_t count);

  std::vector<EnvironmentHostDetails::HostOutput> hostOutputs_;
  std::uint32_t sliceFrames_ = 0;
  const float* const* hostInputs_ = nullptr;
  float* const* hostOutputBuffers_ = nullptr;
  BufferPadType inputPads_;
  BufferPadType outputPads_;
  // This engine instance's own; never shared with another instance.
  AntiDenormalNoiseState guardNoise_;
  bool restPending_ = false;
  bool blockHadNonFinite_ = false;
  std::atomic<std::uint32_t> nonFiniteInputBlocks_{0};

 private:
  void PassShortBlock(std::uint32_t d, std::uint32_t r, std::uint32_t nIn, std::uint32_t nOut,
                      bool silent);
};

// States of the transactional host.
enum HostState : std::uint32_t {
  kHostNormal = 0,
  kHostFadingOut = 1,
  kHostIdle = 2,
  kHostSettling = 3,
  kHostFadingIn = 4,
};

template <std::uint32_t MaxSlice, std::uint32_t Step, std::uint32_t FadeMs>
class EnvironmentHostTransactional;

template <>
class EnvironmentHostTransactional<64, 4, 20> : public EnvironmentHost<64, 4> {
 public:
  static constexpr std::uint32_t kFadeMs = 20;
  // One single-precision step above the float nearest 0.02.
  static constexpr float kQuietSeconds = 0.020000001f;

  std::uint32_t GetState() override { return state_; }
  void SetState(std::uint32_t state) override { state_ = state; }
  void ProcessSlice() override {}
  void Run(const float* const* inputs, float* const* outputs, std::uint32_t frames) override;

  float FadeOutGain() const { return fadeOutGain_; }
  float FadeInGain() const { return fadeInGain_; }
  float Elapsed() const { return elapsed_; }

 protected:
  void CountQuietTime(std::uint32_t slice) override;
  void RampSliceInput(std::uint32_t slice, std::uint32_t nIn) override;
  void SliceDone() override;

  float FadeStep() { return 1000.0f / (SampleRate() * static_cast<float>(kFadeMs)); }
  // Scales every host output by a gain that `next` advances after each frame; returns the gain
  // for the frame after the block.
  template <class NextGain>
  static float FadeHostOutputs(float* const* outputs, std::uint32_t nOut, std::uint32_t frames,
                               float gain, NextGain next);

  float fadeOutGain_ = 1.0f;
  float fadeOutStep_ = 0.0f;
  float fadeInGain_ = 0.0f;
  float fadeInStep_ = 0.0f;
  float elapsed_ = 0.0f;
  std::uint32_t state_ = kHostNormal;
};

}  // namespace AudioEngine
