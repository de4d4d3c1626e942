#include "engine/module/CabinetBank.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "engine/dsp/Convolution.h"
#include "engine/dsp/RealFFT.h"
#include "engine/module/ImpulseSet.h"

namespace AudioEngine::VL2 {

namespace {

constexpr int kN = CabinetBank::kTransformSize;

// The packed spectrum of an entry, zero-padded to kN points.
void Transform(const ImpulseSet::Entry& entry, float* spectrum) {
  std::fill(spectrum, spectrum + kN, 0.0f);
  std::copy(entry.samples.begin(), entry.samples.end(), spectrum);
  dsp::RealFFT::Forward(spectrum, kN);
}

// a x b at one packed bin (bin 0 carries the real 0 Hz and half-rate terms).
inline void MultiplyBin(const float* a, const float* b, float* out, int bin) {
  if (bin == 0) {
    out[0] = a[0] * b[0];
    out[1] = a[1] * b[1];
    return;
  }
  const float re = a[2 * bin] * b[2 * bin] - a[2 * bin + 1] * b[2 * bin + 1];
  const float im = a[2 * bin] * b[2 * bin + 1] + a[2 * bin + 1] * b[2 * bin];
  out[2 * bin] = re;
  out[2 * bin + 1] = im;
}

// Turns a packed L-point spectrum into L samples in place.
void InverseInPlace(float* data, int length) {
  if (length >= 4) {
    dsp::RealFFT::Inverse(data, length);
    const float scale = 2.0f / static_cast<float>(length);
    for (int i = 0; i < length; ++i) data[i] *= scale;
    return;
  }
  // Below the transform's smallest size: the 0 Hz term alone, or with the half-rate term.
  const float dc = data[0];
  if (length == 1) {
    data[0] = dc;
  } else {
    const float nyquist = data[1];
    data[0] = 0.5f * (dc + nyquist);
    data[1] = 0.5f * (dc - nyquist);
  }
}

}  // namespace

int CabinetBank::LengthForPoints(float points) {
  if (!(points >= 1.0f)) return 1;
  const int k = static_cast<int>(std::log(points) / std::log(2.0f));
  return std::min(1 << std::clamp(k, 0, 11), kMaxLength);
}

int CabinetBank::SlotFor(float microphoneValue, float cabinetValue, bool impedance) {
  const int cabinet = std::clamp(static_cast<int>(cabinetValue), 1, ImpulseSet::kCabinetImpulses);
  // Microphone values count from the first microphone entry; anything below it wraps in
  // unsigned arithmetic and so takes the last microphone.
  const unsigned offset = static_cast<unsigned>(static_cast<int>(microphoneValue)) - 64u;
  const int microphone = static_cast<int>(std::clamp(offset, 1u, 6u));
  const int slot = 2 * (6 * (cabinet - 1) + microphone) - 2 + (impedance ? 0 : 1);
  return std::min(slot, kSlots - 1);
}

std::unique_ptr<CabinetBank> CabinetBank::Build(int length, float sampleRate) {
  if (length < 1 || length > kMaxLength || (length & (length - 1)) != 0) return nullptr;
  try {
    const ImpulseSet& set = ImpulseSet::Get();
    const std::size_t n = static_cast<std::size_t>(kN);
    std::unique_ptr<float[]> samples(new float[static_cast<std::size_t>(kSlots) * length]);
    std::vector<float> microphones(n * ImpulseSet::kMicrophones);
    std::vector<float> impedances(n * ImpulseSet::kCabinets);
    std::vector<float> cabinet(n);
    std::vector<float> product(n);
    std::vector<float> reduced(static_cast<std::size_t>(std::max(length, 2)));
    for (int m = 0; m < ImpulseSet::kMicrophones; ++m)
      Transform(set[ImpulseSet::kFirstMicrophone + m], &microphones[n * m]);
    for (int c = 0; c < ImpulseSet::kCabinets; ++c)
      Transform(set[ImpulseSet::kFirstImpedance + c], &impedances[n * c]);

    // At the set's own rate the reduction takes every (kN / L)-th bin, so only those bins of
    // each product are formed; elsewhere the whole product is interpolated.
    const bool decimate = sampleRate == ImpulseSet::kSampleRate;
    const int step = kN / length;
    const int bins = std::max(length / 2, 1);
    const double ratio = double(kN) * sampleRate / (double(ImpulseSet::kSampleRate) * length);
    auto finish = [&](int slot) {
      if (!decimate) {
        dsp::Convolvers::ResampleSpectrum(product.data(), kN, reduced.data(), std::max(length, 2),
                                          ratio);
      }
      InverseInPlace(reduced.data(), length);
      std::memcpy(samples.get() + static_cast<std::size_t>(slot) * length, reduced.data(),
                  sizeof(float) * static_cast<std::size_t>(length));
    };

    for (int c = 1; c <= ImpulseSet::kCabinetImpulses; ++c) {
      Transform(set[c], cabinet.data());
      const float* impedance = &impedances[n * static_cast<std::size_t>(set[c].cabinet)];
      for (int m = 1; m <= ImpulseSet::kMicrophones; ++m) {
        const float* microphone = &microphones[n * static_cast<std::size_t>(m - 1)];
        const int k = 6 * (c - 1) + (m - 1);
        // Without the impedance response (odd slot): the flat spectrum multiplies exactly.
        if (decimate) {
          for (int i = 0; i < bins; ++i) {
            MultiplyBin(microphone, cabinet.data(), product.data(), i * step);
            reduced[2 * i] = product[2 * i * step];
            reduced[2 * i + 1] = product[2 * i * step + 1];
          }
        } else {
          for (int i = 0; i < kN / 2; ++i)
            MultiplyBin(microphone, cabinet.data(), product.data(), i);
        }
        finish(2 * k + 1);
        // With it (even slot): the same product, multiplied in place.
        if (decimate) {
          for (int i = 0; i < bins; ++i) {
            MultiplyBin(product.data(), impedance, product.data(), i * step);
            reduced[2 * i] = product[2 * i * step];
            reduced[2 * i + 1] = product[2 * i * step + 1];
          }
        } else {
          for (int i = 0; i < kN / 2; ++i)
            MultiplyBin(product.data(), impedance, product.data(), i);
        }
        finish(2 * k);
      }
    }
    return std::unique_ptr<CabinetBank>(new CabinetBank(length, sampleRate, std::move(samples)));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace AudioEngine::VL2
