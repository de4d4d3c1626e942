#pragma once
// The cabinet module's response bank: for every pair of cabinet impulse (64) and microphone (6),
// the product of microphone, cabinet and that cabinet's own impedance response (even slots) or
// without the impedance response (odd slots), cut down to L points at one sample rate.
//
// Building is heavy (86 transforms of 32768 points, then 768 small inverse ones) and allocates:
// it runs on whichever non-audio thread asks (set-up, a rate change, the bank worker). A built
// bank is immutable, so the audio thread may read it while another bank is being built.

#include <cstdint>
#include <memory>
#include <span>

namespace AudioEngine::VL2 {

class CabinetBank {
 public:
  static constexpr int kSlots = 768;
  static constexpr int kMaxLength = 2048;
  static constexpr int kTransformSize = 32768;

  // Null when memory runs out (the caller keeps the bank it has). length: a power of two from 1
  // to kMaxLength.
  static std::unique_ptr<CabinetBank> Build(int length, float sampleRate);

  // L = 2^k with k = log2(points) truncated; clamped to 1 .. kMaxLength.
  static int LengthForPoints(float points);
  // The slot for the values of the microphone and cabinet parameters (truncated toward zero),
  // with or without the impedance response; always a valid slot.
  static int SlotFor(float microphoneValue, float cabinetValue, bool impedance);

  int Length() const { return length_; }
  float SampleRate() const { return sampleRate_; }
  std::span<const float> Slot(int slot) const {
    return {samples_.get() + static_cast<std::size_t>(slot) * static_cast<std::size_t>(length_),
            static_cast<std::size_t>(length_)};
  }

 private:
  CabinetBank(int length, float sampleRate, std::unique_ptr<float[]> samples)
      : length_(length), sampleRate_(sampleRate), samples_(std::move(samples)) {}

  int length_;
  float sampleRate_;
  std::unique_ptr<float[]> samples_;
};

}  // namespace AudioEngine::VL2
