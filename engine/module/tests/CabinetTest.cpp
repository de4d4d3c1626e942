// The cabinet bank against a double-precision reference, the response choice, and the cabinet
// module's parameters and bank hand-over, all measured on the signal that comes out.
#include "engine/module/Cabinet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <map>
#include <new>
#include <numbers>
#include <thread>
#include <vector>

#include "engine/dsp/Convolution.h"
#include "engine/module/CabinetBank.h"
#include "engine/module/ImpulseSet.h"
#include "engine/module/tests/CabinetRig.h"

namespace {

using AudioEngine::VL2::CabinetBank;
using AudioEngine::VL2::CabinetBankWorker;
using AudioEngine::VL2::CabinetConvolverModule;
using AudioEngine::VL2::ImpulseSet;
using Complex = std::complex<double>;

constexpr int kN = CabinetBank::kTransformSize;

// e^(-2 pi i k / n) for k below n / 2: the turns of one transform size.
std::vector<Complex> Twiddles(std::size_t n) {
  std::vector<Complex> twiddles(n / 2);
  for (std::size_t k = 0; k < n / 2; ++k)
    twiddles[k] = std::polar(1.0, -2.0 * std::numbers::pi * double(k) / double(n));
  return twiddles;
}

// Iterative radix-2 transform, e^(-2 pi i jk / n), with the turns of a.size(). The arithmetic is
// spelled out on the (re, im) pairs: the unoptimised sanitizer build runs it many times faster
// than through std::complex's operators.
void Fft(std::vector<Complex>& a, const std::vector<Complex>& twiddles) {
  const std::size_t n = a.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  double* d = reinterpret_cast<double*>(a.data());
  const double* t = reinterpret_cast<const double*>(twiddles.data());
  for (std::size_t length = 2; length <= n; length <<= 1) {
    const std::size_t stride = 2 * (n / length);
    for (std::size_t i = 0; i < n; i += length)
      for (std::size_t k = 0; k < length / 2; ++k) {
        const double* w = t + k * stride;
        double* x = d + 2 * (i + k);
        double* y = x + length;
        const double re = y[0] * w[0] - y[1] * w[1];
        const double im = y[0] * w[1] + y[1] * w[0];
        y[0] = x[0] - re;
        y[1] = x[1] - im;
        x[0] += re;
        x[1] += im;
      }
  }
}

// Bins 0 .. kN/2 of an entry zero-padded to kN points.
std::vector<Complex> Spectrum(int entry, const std::vector<Complex>& twiddles) {
  const auto samples = ImpulseSet::Get()[entry].samples;
  std::vector<Complex> a(kN);
  for (std::size_t i = 0; i < samples.size(); ++i) a[i] = samples[i];
  Fft(a, twiddles);
  a.resize(kN / 2 + 1);
  return a;
}

// The bank slot's response as the reduction describes it, in double precision: the product of
// the spectra (bins 0 .. kN/2), bins 0 .. L/2 taken every kN/L at 44100 Hz or interpolated
// (Catmull-Rom on real and imaginary parts, the half-rate term carried over) at other rates,
// transformed back. `twiddles` are the turns of L points.
std::vector<double> Reference(const std::vector<Complex>& product, int length, double rate,
                              const std::vector<Complex>& twiddles) {
  std::vector<Complex> bins(static_cast<std::size_t>(length / 2 + 1));
  bins[0] = product[0];
  if (length >= 2) bins[static_cast<std::size_t>(length / 2)] = product[kN / 2];
  if (rate == 44100.0) {
    for (int i = 1; i < length / 2; ++i)
      bins[i] = product[static_cast<std::size_t>(i * (kN / length))];
  } else {
    const double ratio = double(kN) * rate / (44100.0 * length);
    auto at = [&](int j) {
      return j == 0 ? Complex(product[0].real(), 0.0) : product[static_cast<std::size_t>(j)];
    };
    bool repeating = false;
    Complex last = bins[0];
    for (int i = 1; i < length / 2; ++i) {
      const double position = i * ratio;
      int j = static_cast<int>(std::floor(position));
      double t = position - j;
      if (position < 1.0) {
        j = 1;
        t = position - 1.0;
      }
      if (j >= kN / 2 - 2) repeating = true;
      if (!repeating) {
        const Complex ym1 = at(j - 1), y0 = at(j), y1 = at(j + 1), y2 = at(j + 2);
        const Complex m1 = (y1 - ym1) / 2.0;
        const Complex p2 = ym1 - 2.5 * y0 + 2.0 * y1 - 0.5 * y2;
        const Complex p3 = 1.5 * (y0 - y1) + 0.5 * (y2 - ym1);
        last = y0 + t * (m1 + t * (p2 + t * p3));
      }
      bins[i] = last;
    }
  }
  std::vector<double> out(static_cast<std::size_t>(length));
  if (length == 1) {
    out[0] = bins[0].real();
    return out;
  }
  // The real signal of a half spectrum: the forward transform of the conjugate, conjugated.
  std::vector<Complex> full(static_cast<std::size_t>(length));
  full[0] = bins[0].real();
  full[static_cast<std::size_t>(length / 2)] = bins[static_cast<std::size_t>(length / 2)].real();
  for (int k = 1; k < length / 2; ++k) {
    full[static_cast<std::size_t>(k)] = std::conj(bins[static_cast<std::size_t>(k)]);
    full[static_cast<std::size_t>(length - k)] = bins[static_cast<std::size_t>(k)];
  }
  Fft(full, twiddles);
  for (int n = 0; n < length; ++n) out[n] = full[static_cast<std::size_t>(n)].real() / length;
  return out;
}

// max |a - b| relative to max |b|; responses folded onto a few samples can come close to zero
// (the cabinets pass no 0 Hz), where the floor stands in for the unit-energy scale.
double RelativeError(std::span<const float> a, const std::vector<double>& b) {
  double error = 0.0, peak = 1e-2;
  for (std::size_t i = 0; i < b.size(); ++i) {
    error = std::max(error, std::fabs(a[i] - b[i]));
    peak = std::max(peak, std::fabs(b[i]));
  }
  return error / peak;
}

TEST(CabinetBank, LengthsAndSlotsFollowTheParameters) {
  const struct {
    float points;
    int length;
  } lengths[] = {{1, 1},     {2, 2},       {511, 256},   {512, 512},  {700, 512},
                 {800, 512}, {1500, 1024}, {2047, 1024}, {2048, 2048}};
  for (const auto& c : lengths)
    EXPECT_EQ(CabinetBank::LengthForPoints(c.points), c.length) << c.points;

  const struct {
    float microphone, cabinet;
    bool impedance;
    int slot;
  } slots[] = {
      {68, 5, true, 54},    // Condenser_414 (the fourth microphone) on the 1x8 near on-axis impulse
      {68, 5, false, 55},   // the same without the impedance response
      {66.9f, 1, true, 2},  // values truncate toward zero
      {64, 1, true, 0},     // 64 counts as the first microphone
      {0, 1, true, 10},     // "Flat" and every value below 64 wrap to the last microphone
      {86, 1, true, 10},    // beyond the microphones: the last one
      {68, 0, true, 6},     // cabinet values below 1 take the first cabinet
      {68, 86, true, 762},  // beyond 64 the last cabinet
      {70, 64, false, 767},
  };
  for (const auto& c : slots)
    EXPECT_EQ(CabinetBank::SlotFor(c.microphone, c.cabinet, c.impedance), c.slot)
        << c.microphone << " " << c.cabinet << " " << c.impedance;
}

// Every one of the 768 slots, with and without its cabinet's impedance response, at the default
// and the longest length at 44.1 and 48 kHz, and in a two-point bank at 96 kHz, where the
// reduction keeps only the 0 Hz and half-rate terms.
TEST(CabinetBank, EverySlotEqualsTheProductOfItsResponsesAtEachRate) {
#if defined(__SANITIZE_THREAD__)
  // One thread's arithmetic over some 30 MB of spectra: nothing for the thread sanitizer to
  // find, and its slowest test there. The other builds run it.
  GTEST_SKIP() << "single-threaded arithmetic";
#endif
  const ImpulseSet& set = ImpulseSet::Get();
  const std::vector<Complex> turns = Twiddles(kN);
  std::vector<std::vector<Complex>> spectra(static_cast<std::size_t>(set.Count()));
  for (int entry = 1; entry < set.Count(); ++entry) spectra[entry] = Spectrum(entry, turns);

  struct Build {
    int length;
    float rate;
    std::unique_ptr<CabinetBank> bank;
    std::vector<Complex> turns;
    double worst = 0.0;
    int worstSlot = -1;
  };
  std::vector<Build> builds;
  for (const auto& [length, rate] : std::vector<std::pair<int, float>>{
           {512, 44100.0f}, {2048, 44100.0f}, {512, 48000.0f}, {2048, 48000.0f}, {2, 96000.0f}}) {
    Build& build = builds.emplace_back(Build{length, rate, CabinetBank::Build(length, rate),
                                             Twiddles(static_cast<std::size_t>(length))});
    ASSERT_NE(build.bank, nullptr) << length << " at " << rate;
    ASSERT_EQ(build.bank->Length(), length);
  }
  auto check = [](Build& build, int slot, const std::vector<Complex>& product) {
    const std::vector<double> expected = Reference(product, build.length, build.rate, build.turns);
    const double error = RelativeError(build.bank->Slot(slot), expected);
    if (!(error <= build.worst)) {
      build.worst = error;
      build.worstSlot = slot;
    }
  };
  std::vector<Complex> without(kN / 2 + 1), with(kN / 2 + 1);
  for (int cabinet = 1; cabinet <= ImpulseSet::kCabinetImpulses; ++cabinet) {
    const std::vector<Complex>& impedance =
        spectra[static_cast<std::size_t>(set.ImpedanceOf(cabinet))];
    for (int microphone = 1; microphone <= ImpulseSet::kMicrophones; ++microphone) {
      const double* mic = reinterpret_cast<const double*>(
          spectra[static_cast<std::size_t>(64 + microphone)].data());
      const double* cab =
          reinterpret_cast<const double*>(spectra[static_cast<std::size_t>(cabinet)].data());
      const double* imp = reinterpret_cast<const double*>(impedance.data());
      double* out = reinterpret_cast<double*>(without.data());
      double* outWith = reinterpret_cast<double*>(with.data());
      for (int k = 0; k <= kN; k += 2) {
        out[k] = mic[k] * cab[k] - mic[k + 1] * cab[k + 1];
        out[k + 1] = mic[k] * cab[k + 1] + mic[k + 1] * cab[k];
        outWith[k] = out[k] * imp[k] - out[k + 1] * imp[k + 1];
        outWith[k + 1] = out[k] * imp[k + 1] + out[k + 1] * imp[k];
      }
      const int pair = 6 * (cabinet - 1) + (microphone - 1);
      for (Build& build : builds) {
        check(build, 2 * pair, with);
        check(build, 2 * pair + 1, without);
      }
    }
  }
  for (const Build& build : builds)
    EXPECT_LT(build.worst, 1e-4) << "slot " << build.worstSlot << ", L " << build.length << " at "
                                 << build.rate;
}

// The cyclic convolution of the given entries after each is folded onto L samples: what the
// bank holds at the set's own rate, computed in the time domain.
std::vector<double> FoldedProduct(const std::vector<int>& entries, int length) {
  std::vector<double> result(static_cast<std::size_t>(length), 0.0);
  result[0] = 1.0;
  for (int entry : entries) {
    std::vector<double> folded(static_cast<std::size_t>(length), 0.0);
    const auto samples = ImpulseSet::Get()[entry].samples;
    for (std::size_t i = 0; i < samples.size(); ++i) folded[i % length] += samples[i];
    std::vector<double> next(static_cast<std::size_t>(length), 0.0);
    for (int i = 0; i < length; ++i)
      if (result[i] != 0.0)
        for (int j = 0; j < length; ++j) next[(i + j) % length] += result[i] * folded[j];
    result = next;
  }
  return result;
}

using CabinetModuleRig = CabinetRig::Rig<CabinetConvolverModule>;

std::unique_ptr<CabinetConvolverModule> WithoutWorker() {
  auto module = std::make_unique<CabinetConvolverModule>();
  module->SetBankWorker(nullptr);
  return module;
}

// What an impulse on "In" brings out over the first `frames` samples.
std::vector<float> ImpulseResponse(CabinetModuleRig& rig, int frames) {
  std::vector<float> impulse(static_cast<std::size_t>(frames), 0.0f);
  impulse[0] = 1.0f;
  return rig.Mono(impulse);
}

TEST(Cabinet, PlaysTheChosenCabinetWithOrWithoutItsImpedanceResponse) {
  CabinetModuleRig rig(44100.0f, WithoutWorker());
  // A longer response first: nothing of it may stay behind in the shorter one.
  rig.module->SetParameter("Points", 2048);
  rig.module->SetParameter("Impulse1", 33);
  rig.module->SetParameter("Points", 512);
  rig.module->SetParameter("Impulse1", 5);   // Cabinet_1x8_Combo_Modern_NearAxis
  rig.module->SetParameter("Impulse0", 68);  // Condenser_414, a unit impulse
  rig.module->SetParameter("Depth", 1);
  const std::vector<double> withImpedance = FoldedProduct({5, 72}, 512);
  const std::vector<float> played = ImpulseResponse(rig, 1024);
  EXPECT_LT(RelativeError(played, withImpedance), 1e-4);
  // Past the response's length nothing more comes out than the transforms' rounding.
  for (int i = 512; i < 1024; ++i) ASSERT_LT(std::fabs(played[i]), 1e-7f) << i;

  rig.module->SetParameter("Depth", 0.99f);  // truncates to 0: impedance off
  EXPECT_LT(RelativeError(ImpulseResponse(rig, 512), FoldedProduct({5}, 512)), 1e-4);

  // Every position of a cabinet uses that cabinet's impedance response, wherever it stands.
  rig.module->SetParameter("Depth", 1);
  rig.module->SetParameter("Impulse1", 64);  // Cabinet_1x12_Bass_NearAxis
  EXPECT_LT(RelativeError(ImpulseResponse(rig, 512), FoldedProduct({64, 73}, 512)), 1e-4);
}

TEST(Cabinet, PointsTakeTheLengthDownToAPowerOfTwo) {
  CabinetModuleRig rig(44100.0f, WithoutWorker());
  ASSERT_NE(rig.module->Bank(), nullptr);
  EXPECT_EQ(rig.module->Bank()->Length(), 512);
  const struct {
    float points;
    int length;
    bool rebuilt;
  } steps[] = {{512, 512, false},   {700, 512, false}, {800, 512, false}, {1500, 1024, true},
               {2047, 1024, false}, {1, 1, true},      {5000, 2048, true}};
  for (const auto& step : steps) {
    const CabinetBank* before = rig.module->Bank();
    rig.module->SetParameter("Points", step.points);
    EXPECT_EQ(rig.module->Bank()->Length(), step.length) << step.points;
    EXPECT_EQ(rig.module->Convolver().Taps(), step.length) << step.points;
    EXPECT_EQ(rig.module->Bank() != before, step.rebuilt) << step.points;
  }
  // A single tap is a gain.
  rig.module->SetParameter("Points", 1);
  const float gain = rig.module->Bank()->Slot(rig.module->ChosenSlot())[0];
  for (float v : rig.Mono(std::vector<float>(8, 0.5f))) EXPECT_FLOAT_EQ(v, 0.5f * gain);
}

TEST(Cabinet, ImpedanceChoiceAndUpdateChangeNothingAudible) {
  const std::vector<float> noise = CabinetRig::Noise(4096, 7, 0.5f);
  CabinetModuleRig plain(44100.0f, WithoutWorker());
  CabinetModuleRig touched(44100.0f, WithoutWorker());
  for (CabinetModuleRig* rig : {&plain, &touched}) {
    rig->module->SetParameter("Impulse1", 30);
    rig->module->SetParameter("Impulse0", 66);
  }
  std::vector<float> a = plain.Mono(std::vector<float>(noise.begin(), noise.begin() + 2048));
  std::vector<float> b = touched.Mono(std::vector<float>(noise.begin(), noise.begin() + 2048));
  touched.module->SetParameter("Impulse2", 80);
  touched.module->SetParameter("Update", 0);
  touched.module->SetParameter("Points", 600);  // the same length: the same response again
  const std::vector<float> restA =
      plain.Mono(std::vector<float>(noise.begin() + 2048, noise.end()));
  const std::vector<float> restB =
      touched.Mono(std::vector<float>(noise.begin() + 2048, noise.end()));
  a.insert(a.end(), restA.begin(), restA.end());
  b.insert(b.end(), restB.begin(), restB.end());
  EXPECT_EQ(a, b);
}

// The library's worker has a thread only while some cabinet uses it (a host may unmap the library
// after its last engine went), and builds again for a cabinet that comes after the last one.
TEST(Cabinet, TheLibrarysWorkerRunsOnlyWhileACabinetUsesIt) {
  CabinetBankWorker& shared = CabinetBankWorker::Shared();
  ASSERT_FALSE(shared.IsRunning()) << "a cabinet of another test is still alive";
  const std::vector<float> noise = CabinetRig::Noise(4096, 3, 0.5f);
  for (int round = 0; round < 2; ++round) {
    CabinetModuleRig rig(44100.0f, std::make_unique<CabinetConvolverModule>());
    EXPECT_TRUE(shared.IsRunning()) << "round " << round;
    rig.module->SetParameter("Points", 2048);
    std::vector<std::vector<float>> outputs;
    rig.Slice({noise}, 0, 64, outputs);
    shared.WaitForRound();
    rig.Mono(noise);
    EXPECT_EQ(rig.module->Bank()->Length(), 2048) << "round " << round;

    CabinetBankWorker own;
    rig.module->SetBankWorker(&own);
    EXPECT_FALSE(shared.IsRunning()) << "no cabinet uses it";
    rig.module->SetBankWorker(&shared);
    EXPECT_TRUE(shared.IsRunning());
  }
  EXPECT_FALSE(shared.IsRunning()) << "the last cabinet went";
}

TEST(Cabinet, APointsChangePlaysTheOldResponseUntilTheNewBankIsSwappedIn) {
  CabinetBankWorker worker(false);
  auto module = std::make_unique<CabinetConvolverModule>();
  module->SetBankWorker(&worker);
  CabinetModuleRig rig(44100.0f, std::move(module));
  rig.module->SetParameter("Impulse1", 12);
  rig.module->SetParameter("Impulse0", 67);
  const std::vector<float> noise = CabinetRig::Noise(4096, 3, 0.5f);
  // The same signal through a module that never changes length.
  CabinetModuleRig steady(44100.0f, WithoutWorker());
  steady.module->SetParameter("Impulse1", 12);
  steady.module->SetParameter("Impulse0", 67);
  const std::vector<float> expected = steady.Mono(noise);

  std::vector<std::vector<float>> outputs;
  rig.Slice({noise}, 0, 64, outputs);
  rig.module->SetParameter("Points", 2048);
  // The worker has not run: every block flows on with the old response.
  for (std::size_t at = 64; at < noise.size(); at += 64) rig.Slice({noise}, at, 64, outputs);
  EXPECT_TRUE(rig.module->SwapPending());
  EXPECT_EQ(rig.module->Bank()->Length(), 512);
  EXPECT_EQ(outputs[0], expected);

  worker.Start();
  worker.WaitForRound();
  outputs.clear();
  const std::vector<float> after = rig.Mono(noise);
  EXPECT_FALSE(rig.module->SwapPending());
  ASSERT_EQ(rig.module->Bank()->Length(), 2048);
  EXPECT_EQ(rig.module->Convolver().Taps(), 2048);
  // From the swap on, the long response plays from a clear history.
  CabinetModuleRig longer(44100.0f, WithoutWorker());
  longer.module->SetParameter("Points", 2048);
  longer.module->SetParameter("Impulse1", 12);
  longer.module->SetParameter("Impulse0", 67);
  EXPECT_EQ(after, longer.Mono(noise));
}

// A rate change rebuilds the bank at once, on the thread that changes the rate; the response
// that plays stays until the next choice, which takes it from the new bank.
TEST(Cabinet, ARateChangeRebuildsTheBankAndTheNextChoiceTakesFromIt) {
  CabinetModuleRig rig(44100.0f, WithoutWorker());
  rig.module->SetParameter("Impulse1", 7);
  rig.module->SetParameter("Impulse0", 66);
  const std::vector<float> before = ImpulseResponse(rig, 512);
  rig.environment.rate = 48000.0f;
  rig.module->SampleRateChanged();
  ASSERT_NE(rig.module->Bank(), nullptr);
  EXPECT_EQ(rig.module->Bank()->SampleRate(), 48000.0f);
  EXPECT_EQ(rig.module->Bank()->Length(), 512);
  const std::vector<float> still = ImpulseResponse(rig, 512);
  for (int i = 0; i < 512; ++i) ASSERT_NEAR(still[i], before[i], 1e-6f) << i;
  rig.module->SetParameter("Impulse0", 66);  // chosen again: now from the 48 kHz bank
  const std::span<const float> slot = rig.module->Bank()->Slot(rig.module->ChosenSlot());
  const std::vector<float> after = ImpulseResponse(rig, 512);
  EXPECT_NE(after, before);
  for (int i = 0; i < 512; ++i) ASSERT_NEAR(after[i], slot[i], 1e-6f) << i;
}

TEST(Cabinet, ALengthNoLongerWantedIsNeverSwappedIn) {
  CabinetBankWorker worker(false);
  auto module = std::make_unique<CabinetConvolverModule>();
  module->SetBankWorker(&worker);
  CabinetModuleRig rig(44100.0f, std::move(module));
  const CabinetBank* original = rig.module->Bank();
  rig.module->SetParameter("Points", 1024);
  rig.module->SetParameter("Points", 512);  // back before the worker ran
  worker.Start();
  worker.WaitForRound();
  rig.Mono(std::vector<float>(256, 0.1f));
  EXPECT_EQ(rig.module->Bank(), original);
  EXPECT_EQ(rig.module->Convolver().Taps(), 512);
}

TEST(Cabinet, OutputIsTheSameWhicheverWayTheSignalIsSliced) {
  const std::vector<float> noise = CabinetRig::Noise(3000, 11, 0.5f);
  for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
    CabinetModuleRig rig(rate, WithoutWorker());
    rig.module->SetParameter("Impulse0", 65);
    rig.module->SetParameter("Impulse1", 50);
    const std::vector<float> a = rig.Mono(noise, {64});
    // Choosing another response and this one again starts from a clear history.
    rig.module->SetParameter("Impulse1", 51);
    rig.module->SetParameter("Impulse1", 50);
    const std::vector<float> b = rig.Mono(noise, {4, 60, 12, 36, 8, 64});
    EXPECT_EQ(a, b) << rate;
    EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](float v) { return std::isfinite(v); })) << rate;
    // The cabinet is heard: the output is not the input.
    EXPECT_NE(a, noise) << rate;
  }
}

// The cabinet plays its response through a partitioned convolution: on full-scale noise, cut
// into host-like slices, it gives the time-domain convolution's output to within 1e-6.
TEST(Cabinet, PlaysWhatTheTimeDomainConvolutionPlays) {
  const std::vector<float> noise = CabinetRig::Noise(12000, 13, 1.0f);
  for (float points : {512.0f, 2048.0f}) {
    for (float cabinet : {5.0f, 33.0f, 64.0f}) {
      CabinetModuleRig rig(48000.0f, WithoutWorker());
      rig.module->SetParameter("Points", points);
      rig.module->SetParameter("Impulse0", 66);
      rig.module->SetParameter("Impulse1", cabinet);
      const std::span<const float> slot = rig.module->Bank()->Slot(rig.module->ChosenSlot());
      dsp::DirectConvolver direct;
      direct.SetImpulse(slot.data(), static_cast<int>(slot.size()));
      std::vector<float> want(noise.size());
      direct.Process(want.data(), noise.data(), static_cast<int>(noise.size()));
      const std::vector<float> got = rig.Mono(noise, {64, 17, 64, 3, 40});
      float worst = 0, peak = 0;
      for (std::size_t i = 0; i < got.size(); ++i) {
        worst = std::max(worst, std::fabs(got[i] - want[i]));
        peak = std::max(peak, std::fabs(want[i]));
      }
      EXPECT_LE(worst, 1e-6f * std::max(1.0f, peak)) << points << " " << cabinet;
    }
  }
}

}  // namespace

namespace {

// Every engine reads one silence buffer; it is long enough from the start for the longest
// (four times oversampled) slice, so building an engine never replaces it.
TEST(SharedSilence, IsReadyForTheLongestSliceBeforeAnyOutputIsBuilt) {
  using AudioEngine::AudioContainers::Silence::Data;
  using AudioEngine::AudioContainers::Silence::Size;
  const float* before = Data();
  ASSERT_GE(Size(), 256u);
  AudioEngine::OutputBuffered oversampled(256, "Out", "");
  oversampled.Connect(nullptr);
  EXPECT_EQ(Data(), before);
  EXPECT_EQ(oversampled.GetData(), before);
  for (std::uint32_t k = 0; k < 256; ++k) ASSERT_EQ(before[k], 0.0f);
}

}  // namespace

namespace {

// Two engines, each on its own audio thread, change lengths through the library's one worker;
// the thread sanitizer build runs this to check the hand-over between the three threads.
TEST(Cabinet, TwoEnginesOnTwoThreadsShareTheWorker) {
  auto run = [](float rate, std::vector<float>* lengths) {
    CabinetModuleRig rig(rate);
    const std::vector<float> noise = CabinetRig::Noise(64, 1, 0.5f);
    std::vector<std::vector<float>> outputs;
    for (float points : {64.0f, 128.0f}) {
      rig.module->SetParameter("Points", points);
      while (rig.module->SwapPending()) {
        rig.Slice({noise}, 0, 64, outputs);
        outputs.clear();
        // The worker needs the core more than this loop does.
        std::this_thread::yield();
      }
      lengths->push_back(static_cast<float>(rig.module->Convolver().Taps()));
    }
  };
  std::vector<float> first, second;
  std::thread a(run, 44100.0f, &first);
  std::thread b(run, 48000.0f, &second);
  a.join();
  b.join();
  const std::vector<float> expected = {64, 128};
  EXPECT_EQ(first, expected);
  EXPECT_EQ(second, expected);
}

}  // namespace

// The test program's array allocations, refusable from a size on, so that a bank's block of
// samples (the one array a bank build makes) can be refused as if memory had run out.
namespace {
std::atomic<std::size_t> gCabinetTestRefuseArraysFrom{0};  // 0: refuse nothing
}  // namespace

void* operator new[](std::size_t size) {
  const std::size_t from = gCabinetTestRefuseArraysFrom.load(std::memory_order_relaxed);
  if (from != 0 && size >= from) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new[](size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

// While alive, array allocations of `bytes` or more fail.
class RefuseLargeArrays {
 public:
  explicit RefuseLargeArrays(std::size_t bytes) { gCabinetTestRefuseArraysFrom.store(bytes); }
  ~RefuseLargeArrays() { gCabinetTestRefuseArraysFrom.store(0); }
};

// A 2048-point bank needs 6 MB, a 512-point one 1.5 MB: with 4 MB refused, a change to 2048
// points cannot be built, whether the module builds at once or its worker does. The response
// that played before goes on, sample for sample, and a later change builds once memory is back.
TEST(Cabinet, ABankThatCannotBeAllocatedLeavesTheOldOnePlaying) {
  const std::vector<float> noise = CabinetRig::Noise(2048, 5, 0.5f);
  CabinetModuleRig steady(44100.0f, WithoutWorker());
  steady.module->SetParameter("Impulse1", 20);
  steady.module->SetParameter("Impulse0", 69);
  const std::vector<float> expected = steady.Mono(noise);

  for (bool withWorker : {false, true}) {
    SCOPED_TRACE(withWorker ? "built by the worker" : "built at once");
    CabinetBankWorker worker(false);
    auto module = std::make_unique<CabinetConvolverModule>();
    module->SetBankWorker(withWorker ? &worker : nullptr);
    CabinetModuleRig rig(44100.0f, std::move(module));
    rig.module->SetParameter("Impulse1", 20);
    rig.module->SetParameter("Impulse0", 69);
    const CabinetBank* before = rig.module->Bank();
    {
      RefuseLargeArrays refuse(4u << 20);
      rig.module->SetParameter("Points", 2048);
      if (withWorker) {
        worker.Start();
        worker.WaitForRound();
      }
      EXPECT_EQ(rig.Mono(noise), expected);
    }
    EXPECT_EQ(rig.module->Bank(), before);
    EXPECT_EQ(rig.module->Convolver().Taps(), 512);

    rig.module->SetParameter("Points", 2048);
    if (withWorker) worker.WaitForRound();
    rig.Mono(std::vector<float>(64, 0.0f));
    ASSERT_NE(rig.module->Bank(), nullptr);
    EXPECT_EQ(rig.module->Bank()->Length(), 2048);
    EXPECT_EQ(rig.module->Convolver().Taps(), 2048);
  }
}

}  // namespace
