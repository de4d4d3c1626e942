/*
 * Runs a host block as a loop of slices: host frames join the input pads, the graph reads those
 * pads in place through the host outputs, and its result goes behind the output carry before
 * frames are handed out. Both Run variants share the loop; the transactional one adds hooks that
 * time silence and ramp the input, then fades the host's output after the loop. Run moves a
 * finished fade-out to idle and a finished fade-in to normal, SliceDone starts the fade-in, and
 * other state changes come through SetState.
 */
#include "engine/framework/EnvironmentHost.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/dsp/Kernels.h"

namespace AudioEngine {

namespace {
void Zero(float* samples, std::uint32_t count) {
  if (samples && count) std::memset(samples, 0, count * sizeof(float));
}
void Copy(float* to, const float* from, std::uint32_t count) {
  if (!count || !to) return;
  if (from)
    std::memcpy(to, from, count * sizeof(float));
  else
    Zero(to, count);
}
// The ranges can overlap: after a forced slice that hands out 1 frame, 3 samples move from index 1
// to index 0, which memcpy does not allow.
void MoveToFront(float* samples, std::uint32_t from, std::uint32_t count) {
  if (count) std::memmove(samples, samples + from, count * sizeof(float));
}
// Host buffers need not be aligned; the table's SSE kernels need 16-byte alignment.
void MultiplyAnyAlignment(float* samples, const float* gains, std::uint32_t count) {
  const bool aligned = (reinterpret_cast<std::uintptr_t>(samples) & 15u) == 0;
  const auto multiply = aligned ? utils::Multiply.get() : utils::GenericKernels().multiply;
  multiply(samples, samples, gains, static_cast<int>(count));
}
}  // namespace

// The minus 1 keeps one group of 4 frames back as the next input carry, so e + consumed = slice +
// 4. With e = 4, r = 100 and maxSlice 64, the first slice is 64 and the second 36. With e = 3 and
// r = 1 the slice is 0, yet 1 frame is consumed to fill the carry.
SliceDecision DecideSlice(std::uint32_t e, std::uint32_t r, std::uint32_t maxSlice) {
  std::uint32_t q = ((e + r) >> 2) - 1;
  if (4 * q > maxSlice) q = maxSlice >> 2;
  std::uint32_t slice = 4 * q;
  std::uint32_t consumed = slice - e + 4;
  if (consumed == 0) {
    // A block of fewer than 4 frames behind a full input carry: one forced 4-frame slice.
    slice = 4;
    // With e = 4 and r = 3, all 3 frames are taken, 3 stay in the input carry and 1 is left in the
    // output carry: still 4 in sum.
    consumed = r;
  }
  return {slice, consumed};
}

EnvironmentHost<64, 4>::BufferPadType::BufferPadType() {
  const PadBuffer prototype;
  pads.reserve(kPads);
  for (std::uint32_t i = 0; i < kPads; ++i) pads.push_back(prototype);
  filled = 0;
}

// This start value fixes the latency, since later steps move frames between the carries without
// changing their sum.
EnvironmentHost<64, 4>::EnvironmentHost() { inputPads_.filled = kLatency; }

void EnvironmentHost<64, 4>::Run(const float* const* inputs, float* const* outputs,
                                 std::uint32_t frames) {
  RunSlices(inputs, outputs, frames);
}

void EnvironmentHost<64, 4>::PassShortBlock(std::uint32_t d, std::uint32_t r, std::uint32_t nIn,
                                            std::uint32_t nOut, bool silent) {
  // Fewer frames than one slice can be made of: the frames go into the input carry and as many
  // come out of the output carry, so the carries still add up to the latency and no host frame
  // beyond the block is touched.
  const std::uint32_t e = inputPads_.filled;
  for (std::uint32_t i = 0; i < nIn; ++i) {
    float* pad = inputPads_.pads[i].Data() + e;
    if (silent)
      Zero(pad, r);
    else
      TakeHostSamples(pad, hostInputs_ && hostInputs_[i] ? hostInputs_[i] + d : nullptr, r);
  }
  inputPads_.filled = e + r;
  // As e + r < 4, held exceeds r and the subtractions below cannot wrap. With e = 1 and r = 2,
  // held is 3: 2 frames go out and 1 stays.
  const std::uint32_t held = outputPads_.filled;
  for (std::uint32_t j = 0; j < nOut; ++j) {
    float* pad = outputPads_.pads[j].Data();
    float* host = hostOutputBuffers_ ? hostOutputBuffers_[j] : nullptr;
    if (host) {
      if (silent)
        Zero(host + d, r);
      else
        Copy(host + d, pad, r);
    }
    MoveToFront(pad, r, held - r);
  }
  outputPads_.filled = held - r;
}

void EnvironmentHost<64, 4>::TakeHostSamples(float* to, const float* from, std::uint32_t count) {
  if (!from) {
    Zero(to, count);
    return;
  }
  // On the bits, without a branch per sample, so the compiler runs the loop four-wide: an all-ones
  // exponent (NaN or infinity) turns the sample into +0.
  std::uint32_t nonFinite = 0;
  for (std::uint32_t k = 0; k < count; ++k) {
    const auto bits = std::bit_cast<std::uint32_t>(from[k]);
    const std::uint32_t mask = (bits & 0x7f800000u) == 0x7f800000u ? ~0u : 0u;
    nonFinite |= mask;
    to[k] = std::bit_cast<float>(bits & ~mask);
  }
  blockHadNonFinite_ |= nonFinite != 0;
}

void EnvironmentHost<64, 4>::RunSlices(const float* const* inputs, float* const* outputs,
                                       std::uint32_t frames) {
  blockHadNonFinite_ = false;
  hostInputs_ = inputs;
  hostOutputBuffers_ = outputs;
  const std::uint32_t nIn = std::min(InputCount(), kPads);
  const std::uint32_t nOut = std::min(OutputCount(), kPads);
  // A pad of 128 samples receives at most slice + 4 of them, so the cap at 64 keeps the writes
  // inside it.
  const std::uint32_t maxSlice = std::min(MaxSliceSize(), kMaxSlice);

  auto hostOut = [&](std::uint32_t j) -> float* {
    return hostOutputBuffers_ ? hostOutputBuffers_[j] : nullptr;
  };

  std::uint32_t d = 0;
  while (d < frames) {
    const std::uint32_t e = inputPads_.filled;
    const std::uint32_t r = frames - d;
    if (e + r < kLatency) {
      const std::uint32_t state = GetState();
      PassShortBlock(d, r, nIn, nOut, state == kHostIdle || state == kHostSettling);
      d += r;
      break;
    }
    const auto [slice, c] = DecideSlice(e, r, maxSlice);

    // b: take the consumed host frames behind the input carry (zeros while settling).
    const bool settling = GetState() == kHostSettling;
    for (std::uint32_t i = 0; i < nIn; ++i) {
      float* pad = inputPads_.pads[i].Data();
      if (settling)
        Zero(pad + e, c);
      else
        TakeHostSamples(pad + e, hostInputs_ && hostInputs_[i] ? hostInputs_[i] + d : nullptr, c);
    }
    // The view points at the pad itself, so the ramp below still reaches the graph, and the carry
    // must not move to the front before ProcessSlice has run.
    for (std::uint32_t i = 0; i < nIn && i < hostOutputs_.size(); ++i)
      hostOutputs_[i].Buffer().View(inputPads_.pads[i].Data(), slice);
    if (settling) CountQuietTime(slice);
    sliceFrames_ = slice;

    // c: the fade-in ramps the graph's input too.
    if (GetState() == kHostFadingIn) RampSliceInput(slice, nIn);

    // d
    inputPads_.filled = e + c;
    const std::uint32_t rest = e + c - slice;

    if (GetState() == kHostIdle) {
      // e: the graph is left alone while it is being restructured.
      CountQuietTime(slice);
      // The carry is zeroed too, so frames taken around the idle time do not sound when the graph
      // runs again.
      for (std::uint32_t i = 0; i < kPads; ++i) Zero(inputPads_.pads[i].Data(), rest);
      inputPads_.filled = rest;
      for (std::uint32_t j = 0; j < nOut; ++j)
        if (float* host = hostOut(j)) Zero(host + d, c);
    } else {
      // f
      ProcessSlice();
      for (std::uint32_t i = 0; i < nIn; ++i) MoveToFront(inputPads_.pads[i].Data(), slice, rest);
      inputPads_.filled = rest;
      // The state is read afresh, so a SetState made during ProcessSlice already decides what this
      // slice hands out.
      if (GetState() == kHostSettling) {
        for (std::uint32_t j = 0; j < nOut; ++j)
          if (float* host = hostOut(j)) Zero(host + d, c);
      } else {
        const std::uint32_t held = outputPads_.filled;
        for (std::uint32_t j = 0; j < nOut; ++j) {
          float* pad = outputPads_.pads[j].Data();
          // New frames go behind the held ones to keep their order. A regular slice then empties
          // the carry, as held + slice = c; a forced one with held = 0 and c = 3 leaves 1 frame.
          Copy(pad + held, OutputData(j), slice);
          if (float* host = hostOut(j)) Copy(host + d, pad, c);
          MoveToFront(pad, c, held + slice - c);
        }
      }
    }
    // g, h
    outputPads_.filled = outputPads_.filled + slice - c;
    d += c;
    // i
    SliceDone();
  }
  if (blockHadNonFinite_) nonFiniteInputBlocks_.fetch_add(1, std::memory_order_relaxed);
}

// Idle and settling slices feed the same clock, which SliceDone tests. At 44100 Hz, slices of 64
// frames pass the limit on the 14th, at 896 frames.
void EnvironmentHostTransactional<64, 4, 20>::CountQuietTime(std::uint32_t slice) {
  const float rate = SampleRate();
  // Without a usable rate the quiet time is over at once rather than never.
  elapsed_ += rate > 0.0f ? static_cast<float>(slice) / rate : kQuietSeconds;
}

void EnvironmentHostTransactional<64, 4, 20>::RampSliceInput(std::uint32_t slice,
                                                             std::uint32_t nIn) {
  fadeInStep_ = FadeStep();
  alignas(16) float gains[kMaxSlice];
  const std::uint32_t frames = std::min(slice, kMaxSlice);
  // The ramp advances a local copy: fadeInGain_ must keep the gain of the block's first frame
  // until Run has scaled the outputs with it.
  float g = fadeInGain_;
  for (std::uint32_t k = 0; k < frames; ++k) {
    gains[k] = g;
    g = std::min(g + fadeInStep_, 1.0f);
  }
  for (std::uint32_t i = 0; i < nIn; ++i) {
    float* pad = inputPads_.pads[i].Data();
    utils::Multiply(pad, pad, gains, static_cast<int>(frames));
  }
}

template <class NextGain>
float EnvironmentHostTransactional<64, 4, 20>::FadeHostOutputs(float* const* outputs,
                                                               std::uint32_t nOut,
                                                               std::uint32_t frames, float gain,
                                                               NextGain next) {
  // The gains of a run of frames first, then each output scaled by them.
  constexpr std::uint32_t kRun = 256;
  alignas(16) float gains[kRun];
  // A block of 600 frames goes as 256, 256 and 88. The gain carries on from run to run, and all
  // outputs share one set of gains, so channels fade alike.
  for (std::uint32_t start = 0; start < frames; start += kRun) {
    const std::uint32_t count = std::min(kRun, frames - start);
    for (std::uint32_t k = 0; k < count; ++k) {
      gains[k] = gain;
      gain = next(gain);
    }
    for (std::uint32_t j = 0; j < nOut; ++j)
      if (outputs && outputs[j]) MultiplyAnyAlignment(outputs[j] + start, gains, count);
  }
  return gain;
}

void EnvironmentHostTransactional<64, 4, 20>::SliceDone() {
  // Clearing the clock matters: left at the limit, it would force the fade-in state again after
  // each later slice.
  if (elapsed_ >= kQuietSeconds) {
    SetState(kHostFadingIn);
    elapsed_ = 0.0f;
  }
}

void EnvironmentHostTransactional<64, 4, 20>::Run(const float* const* inputs, float* const* outputs,
                                                  std::uint32_t frames) {
  RunSlices(inputs, outputs, frames);
  const std::uint32_t nOut = std::min(OutputCount(), kPads);

  if (GetState() == kHostFadingOut) {
    fadeOutStep_ = FadeStep();
    const float step = fadeOutStep_;
    fadeOutGain_ = FadeHostOutputs(outputs, nOut, frames, fadeOutGain_,
                                   [step](float g) { return std::max(g - step, 0.0f); });
    if (fadeOutGain_ <= 0.0f) {
      // The gain returns to 1 for the next fade-out, and the cleared clock gives the silence that
      // starts now its full length.
      fadeOutGain_ = 1.0f;
      elapsed_ = 0.0f;
      SetState(kHostIdle);
    }
  } else if (GetState() == kHostFadingIn) {
    fadeInStep_ = FadeStep();
    const float step = fadeInStep_;
    fadeInGain_ = FadeHostOutputs(outputs, nOut, frames, fadeInGain_,
                                  [step](float g) { return std::min(g + step, 1.0f); });
    if (fadeInGain_ >= 1.0f) {
      fadeInGain_ = 0.0f;
      SetState(kHostNormal);
    }
  }
}

}  // namespace AudioEngine
