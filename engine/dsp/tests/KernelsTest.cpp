/*
 * Checks the choice of processor-specific kernels, the kernels themselves, the denormal noise
 * table, the recursive mutex and the aligned allocator. Feature words are computed from made-up
 * processor descriptions, so the vendor cases do not depend on the host. The kernel tests run the
 * generic set against plain loops in this file, with spare samples behind the counted ones that
 * reveal writes past the end. Tests that depend on the selected kernels call SelectKernels
 * themselves, since the selection is shared by the whole process.
 */
#include "engine/dsp/Kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/dsp/tests/TestSignals.h"

namespace {

using testsig::Aligned;

// Builds a processor description from the few fields the feature test reads. The copy is limited
// to 12 bytes, the length of a CPUID vendor string, so the 13 characters of "OtherVendor!!" lose
// their last one.
utils::CpuInfo Cpu(const char* vendor, uint32_t edx, uint32_t signature = 0, uint32_t maxExt = 0,
                   uint32_t extEdx = 0) {
  utils::CpuInfo c;
  std::memcpy(c.vendor, vendor, std::min<size_t>(12, std::strlen(vendor)));
  c.features = edx;
  c.signature = signature;
  c.maxExtendedLeaf = maxExt;
  c.extendedFeatures = extEdx;
  return c;
}

// The positions of the MMX and SSE flags in EDX of CPUID leaf 1.
constexpr uint32_t kMmx = 1u << 23, kSse = 1u << 25;

// The low digit of the word names the vendor: 1, 2 and 3 for the three known strings, 0 for
// others. In these rows 0x10 follows MMX, 0x40 the top extended bit on AMD, and 0x80 SSE. The
// first row is thus 0x80 + 0x20 + 0x10 + 0x01 = 0xB1.
TEST(ProcessorTest, FeatureWordForEachVendor) {
  const utils::OsVersion nt{utils::OsVersion::WindowsNT, 5, 0};
  // The two Windows 9x entries differ in the minor version alone, which puts the limit for SSE
  // between 4.0 and 4.10.
  const utils::OsVersion win95{utils::OsVersion::Windows9x, 4, 0};
  const utils::OsVersion win98{utils::OsVersion::Windows9x, 4, 10};
  struct Case {
    utils::CpuInfo cpu;
    utils::OsVersion os;
    // Bits to remove from the result: 0x80 turns 0xB1 into 0x31 and leaves the rest of the word as
    // it is.
    uint32_t mask;
    uint32_t word;
  } cases[] = {
      {Cpu("GenuineIntel", kSse | kMmx), nt, 0, 0xB1},
      {Cpu("GenuineIntel", kSse | kMmx), win98, 0, 0xB1},
      {Cpu("GenuineIntel", kSse | kMmx), win95, 0, 0x31},  // OS does not save SSE state
      {Cpu("GenuineIntel", kSse | kMmx), nt, 0x80, 0x31},  // the engine's mask
      {Cpu("GenuineIntel", kMmx, 0x600), nt, 0, 0x31},
      {Cpu("GenuineIntel", kMmx, 0x500), nt, 0, 0x11},
      {Cpu("GenuineIntel", 0, 0x500), nt, 0, 0x01},
      {Cpu("AuthenticAMD", kMmx, 0, 0x80000008u, 1u << 31), nt, 0, 0x52},
      {Cpu("AuthenticAMD", kMmx, 0, 0x80000008u, 0), nt, 0, 0x12},
      {Cpu("AuthenticAMD", 0, 0, 0x80000000u, 1u << 31), nt, 0, 0x02},
      {Cpu("CyrixInstead", kMmx), nt, 0, 0x13},
      {Cpu("CyrixInstead", 0), nt, 0, 0x03},
      {Cpu("OtherVendor!!", kMmx), nt, 0, 0x10},
      {Cpu("OtherVendor!!", 0), nt, 0, 0x00},
  };
  for (const Case& c : cases)
    EXPECT_EQ(utils::FeaturesFromCpuInfo(c.cpu, c.os, c.mask), c.word)
        << c.cpu.vendor << " edx " << c.cpu.features;
}

TEST(ProcessorTest, EngineMaskSelectsGenericKernelsAndSaysSo) {
  std::string log;
  // The lambda captures nothing, so it converts to a plain function pointer; the string travels
  // through the context argument. It appends, so a second message would show up in the comparison
  // as well.
  utils::SetDebugSink([](const char* text, void* ctx) { *static_cast<std::string*>(ctx) += text; },
                      &log);
  utils::SelectKernels(0x80);
  // The sink holds the address of a local string and has to be removed before that string goes out
  // of scope.
  utils::SetDebugSink(nullptr, nullptr);
  EXPECT_EQ(utils::ProcessorFeatures() & utils::kFeatureSse, 0u);
  EXPECT_EQ(log, "Blend Optimizaions\n");
  EXPECT_EQ(utils::Add.get(), utils::GenericKernels().add);
  // With SSE masked off, the plain and the any-count entry both lead to the same generic function.
  EXPECT_EQ(utils::AddAnyCount.get(), utils::GenericKernels().add);
  EXPECT_EQ(utils::ReciprocalOnePlus.get(), utils::GenericKernels().reciprocalOnePlus);
  // Host features with the SSE bit masked off match the plain processor test.
  EXPECT_EQ(utils::ProcessorFeatures(), utils::GetProcessorFeatures(0x80));
}

TEST(ProcessorTest, SelectionFromManyThreadsIsStable) {
  std::vector<std::thread> threads;
  // Four threads select the same kernels at the same time. The pointer is read after all joins, so
  // what is checked is the final state and not a moment in between.
  for (int i = 0; i < 4; ++i) threads.emplace_back([] { utils::SelectKernels(0x80); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(utils::MixAddRamp.get(), utils::GenericKernels().mixAddRamp);
}

TEST(NoiseTest, TableFollowsTheSharedGenerator) {
  utils::SelectKernels(0x80);
  // The generator's state is taken before the refill so that the loop can replay the same draws.
  // Another draw from it in between would break the comparison.
  const uint32_t before = utils::RandomState.load();
  utils::FillDenormalNoise();
  uint32_t state = before;
  const float* noise = utils::DenormalNoise();
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(noise) % 16, 0u);
  for (int i = 0; i < utils::kNoiseSize; ++i) {
    // A linear congruential step; the unsigned multiplication wraps modulo 2^32, which is part of
    // the sequence.
    state = state * 1103515245u + 12345u;
    // The low 30 bits give 0 to 2^30 - 1. Divided by 2^29, less 1, this lies in [-1, 1): 0 gives
    // -1, 2^29 gives 0, and the largest value stays just below 1. The last factor scales it to
    // 1e-20.
    const double r = state & 0x3FFFFFFFu;
    const float expected = static_cast<float>((r * (1.0 / 536870912.0) - 1.0) * 1e-20);
    ASSERT_EQ(noise[i], expected) << i;
    EXPECT_GE(noise[i], -1e-20f);
    EXPECT_LT(noise[i], 1e-20f);
  }
  // 516 draws per refill (the slack for alignment included).
  for (int i = utils::kNoiseSize; i < utils::kNoiseSize + 4; ++i)
    state = state * 1103515245u + 12345u;
  EXPECT_EQ(utils::RandomState.load(), state);
}

TEST(NoiseTest, AddsTheTableInChunksOf512) {
  utils::SelectKernels(0x80);
  // 1280 samples are two whole chunks of 512 and a part of 256, so sample 600 gets entry 88. The
  // buffer starts at zero, which makes the sums equal the table entries exactly.
  std::vector<float> buffer(1280, 0.0f);
  utils::AddDenormalNoise(buffer.data(), 1280);
  const float* noise = utils::DenormalNoise();
  for (int i = 0; i < 1280; ++i) ASSERT_EQ(buffer[i], noise[i % 512]) << i;
}

// The kernels against a plain loop, on lengths that are and are not whole steps.
class KernelSetTest : public ::testing::Test {
 protected:
  // The generic set is taken directly, so the result does not depend on which kernels are
  // currently selected.
  const utils::KernelSet& K() const { return utils::GenericKernels(); }
  // The tolerance is absolute for small values and relative for large ones: with tol 1e-6 a
  // reference of 3 allows 4e-6.
  static void Near(const Aligned& a, const std::vector<float>& b, int n, float tol,
                   const char* what) {
    for (int i = 0; i < n; ++i) {
      // Some buffers hold integers in float storage, and a small negative integer such as -5
      // (0xFFFFFFFB) reads as NaN. NaN differs from itself, so these entries are compared by their
      // bits.
      if (std::isnan(b[i])) {  // integer bits left untouched past the count
        ASSERT_EQ(std::bit_cast<uint32_t>(a[i]), std::bit_cast<uint32_t>(b[i]))
            << what << " at " << i;
        continue;
      }
      ASSERT_NEAR(a[i], b[i], tol * (1.0f + std::fabs(b[i]))) << what << " at " << i << " of " << n;
    }
  }
};

// Each block restores the inputs, copies the destination to ref, applies the plain formula to the
// counted samples of ref and then calls the kernel. The 8 spare samples keep their old values in
// ref, so comparing up to stereo + 8 also catches a kernel that writes too far.
TEST_F(KernelSetTest, MatchPlainLoops) {
  // Includes zero, lengths below one vector step, whole steps and steps with a remainder.
  for (int frames : {0, 1, 3, 4, 7, 8, 13, 16, 37, 64}) {
    const int stereo = 2 * frames;
    const auto s = testsig::Noise(2 * frames + 8, 11 + frames);
    const auto d = testsig::Noise(2 * frames + 8, 99 + frames);
    Aligned src(stereo + 8), dst(stereo + 8), mono(frames + 8), gains(frames + 8);
    // Needed before each kernel, because most of them work in place and leave a changed
    // destination behind.
    auto reset = [&] {
      for (int i = 0; i < stereo + 8; ++i) {
        src[i] = s[i];
        dst[i] = d[i];
      }
      for (int i = 0; i < frames + 8; ++i) {
        mono[i] = s[i] * 0.5f;
        gains[i] = d[i] + 0.25f;
      }
    };
    std::vector<float> ref(static_cast<size_t>(stereo + 8));
    const float g = 0.3f, step = 0.01f, gL = 0.7f, gR = -1.3f;

    reset();
    ref.assign(dst.data(), dst.data() + stereo + 8);
    for (int i = 0; i < stereo; ++i) ref[i] += src[i] * (i % 2 ? gR : gL);
    // The count here is in samples of both channels, while the ramp kernels below take frames.
    // Mixing the two up would process half or twice the data.
    K().mixAddStereoGains(dst.data(), src.data(), gL, gR, stereo);
    Near(dst, ref, stereo + 8, 1e-6f, "MixAddStereoGains");

    for (int ch : {1, 2}) {
      reset();
      ref.assign(dst.data(), dst.data() + stereo + 8);
      // The gain advances once per frame, not per sample, so both channels of frame 3 get 0.3 + 3
      // x 0.01 = 0.33. With one channel, the upper half of the buffer has to stay untouched.
      for (int j = 0; j < frames; ++j)
        for (int c = 0; c < ch; ++c) ref[j * ch + c] += src[j * ch + c] * (g + step * j);
      K().mixAddRamp(dst.data(), src.data(), g, step, frames, ch);
      Near(dst, ref, stereo + 8, 1e-5f, "MixAddRamp");

      reset();
      ref.assign(dst.data(), dst.data() + stereo + 8);
      for (int j = 0; j < frames; ++j)
        for (int c = 0; c < ch; ++c) ref[j * ch + c] *= (g + step * j);
      K().scaleRamp(dst.data(), g, step, frames, ch);
      Near(dst, ref, stereo + 8, 1e-5f, "ScaleRamp");
    }

    reset();
    ref.assign(dst.data(), dst.data() + stereo + 8);
    for (int j = 0; j < frames; ++j) {
      ref[2 * j] += mono[j] * (g + step * j);
      ref[2 * j + 1] += mono[j] * (g + step * j);
    }
    K().mixAddMonoToStereoRamp(dst.data(), mono.data(), g, step, frames);
    Near(dst, ref, stereo + 8, 1e-5f, "MixAddMonoToStereoRamp");

    reset();
    ref.assign(dst.data(), dst.data() + stereo + 8);
    for (int j = 0; j < frames; ++j) {
      // The ramp is common to both channels and the fixed channel gain multiplies it.
      ref[2 * j] += src[2 * j] * (g + step * j) * gL;
      ref[2 * j + 1] += src[2 * j + 1] * (g + step * j) * gR;
    }
    K().mixAddRampStereoGains(dst.data(), src.data(), g, step, frames, gL, gR);
    Near(dst, ref, stereo + 8, 1e-5f, "MixAddRampStereoGains");

    reset();
    ref.assign(dst.data(), dst.data() + stereo + 8);
    for (int j = 0; j < frames; ++j) {
      ref[2 * j] += mono[j] * (g + step * j) * gL;
      ref[2 * j + 1] += mono[j] * (g + step * j) * gR;
    }
    K().mixAddMonoToStereoRampGains(dst.data(), mono.data(), g, step, frames, gL, gR);
    Near(dst, ref, stereo + 8, 1e-5f, "MixAddMonoToStereoRampGains");

    reset();
    ref.assign(dst.data(), dst.data() + stereo + 8);
    for (int j = 0; j < frames; ++j) {
      // Here each channel has its own start and its own step; the right one moves further down
      // from -1.3.
      ref[2 * j] *= gL + 0.01f * j;
      ref[2 * j + 1] *= gR - 0.02f * j;
    }
    K().scaleRampStereo(dst.data(), gL, 0.01f, gR, -0.02f, frames);
    Near(dst, ref, stereo + 8, 1e-5f, "ScaleRampStereo");

    reset();
    ref.assign(dst.data(), dst.data() + stereo + 8);
    for (int i = 0; i < stereo; ++i) ref[i] += src[i];
    K().add(dst.data(), src.data(), stereo);
    Near(dst, ref, stereo + 8, 1e-6f, "Add");

    reset();
    ref.assign(dst.data(), dst.data() + stereo + 8);
    for (int j = 0; j < frames; ++j) {
      ref[2 * j] += mono[j];
      ref[2 * j + 1] += mono[j];
    }
    K().addMonoToStereo(dst.data(), mono.data(), frames);
    Near(dst, ref, stereo + 8, 1e-6f, "AddMonoToStereo");

    reset();
    ref.assign(dst.data(), dst.data() + stereo + 8);
    for (int j = 0; j < frames; ++j) {
      ref[2 * j] += mono[j] * gL;
      ref[2 * j + 1] += mono[j] * gR;
    }
    K().mixAddMonoToStereoGains(dst.data(), mono.data(), frames, gL, gR);
    Near(dst, ref, stereo + 8, 1e-6f, "MixAddMonoToStereoGains");

    reset();
    ref.assign(dst.data(), dst.data() + stereo + 8);
    // Moves the destination a quarter of the way to the source: from 1 toward 3 gives 1.5.
    for (int i = 0; i < stereo; ++i) ref[i] += (src[i] - ref[i]) * 0.25f;
    K().lerpToward(dst.data(), src.data(), stereo, 0.25f);
    Near(dst, ref, stereo + 8, 1e-6f, "LerpToward");

    reset();
    ref.assign(dst.data(), dst.data() + stereo + 8);
    // The first weight belongs to the source, the second to the destination's old value.
    for (int i = 0; i < stereo; ++i) ref[i] = src[i] * 0.6f + ref[i] * 0.4f;
    K().weightedSum(dst.data(), src.data(), stereo, 0.6f, 0.4f);
    Near(dst, ref, stereo + 8, 1e-6f, "WeightedSum");

    reset();
    ref.assign(dst.data(), dst.data() + stereo + 8);
    for (int i = 0; i < stereo; ++i) ref[i] *= i % 2 ? gR : gL;
    K().scaleStereo(dst.data(), gL, gR, stereo);
    Near(dst, ref, stereo + 8, 1e-6f, "ScaleStereo");

    reset();
    ref.assign(dst.data(), dst.data() + stereo + 8);
    for (int i = 0; i < stereo; ++i) ref[i] = src[i] * (i % 2 ? gR : gL);
    K().copyScaledStereo(dst.data(), src.data(), gL, gR, stereo);
    Near(dst, ref, stereo + 8, 1e-6f, "CopyScaledStereo");

    for (bool add : {true, false}) {
      reset();
      // The starting values differ from zero, so that adding to the output and replacing it give
      // different results and the two kernels cannot be confused.
      Aligned left(frames + 8, 0.5f), right(frames + 8, -0.5f);
      std::vector<float> refL(static_cast<size_t>(frames + 8), 0.5f),
          refR(static_cast<size_t>(frames + 8), -0.5f);
      for (int j = 0; j < frames; ++j) {
        refL[j] = (add ? refL[j] : 0.0f) + src[2 * j] * gL;
        refR[j] = (add ? refR[j] : 0.0f) + src[2 * j + 1] * gR;
      }
      float* lr[2] = {left.data(), right.data()};
      (add ? K().deinterleaveAdd : K().deinterleaveScaled)(lr, src.data(), gL, gR, stereo);
      Near(left, refL, frames + 8, 1e-6f, "Deinterleave left");
      Near(right, refR, frames + 8, 1e-6f, "Deinterleave right");
    }

    {
      Aligned ints(stereo + 8), out(stereo + 8);
      std::vector<float> refI(static_cast<size_t>(stereo + 8));
      for (int i = 0; i < stereo + 8; ++i) {
        // Both buffers carry integer bits in float storage, and the kernel turns the destination
        // from integers into floats in place. Full scale is 32768: a = 16384 and b = 8192 give
        // 0.25 + 0.5 = 0.75. Entries past the count keep the integer's bits.
        const int32_t a = static_cast<int32_t>(s[i] * 30000),
                      b = static_cast<int32_t>(d[i] * 20000);
        ints[i] = std::bit_cast<float>(a);
        out[i] = std::bit_cast<float>(b);
        refI[i] =
            i < stereo ? a * (0.5f / 32768.0f) + b * (2.0f / 32768.0f) : std::bit_cast<float>(b);
      }
      K().mixIntToFloat(out.data(), reinterpret_cast<const int32_t*>(ints.data()), stereo, 0.5f,
                        2.0f);
      Near(out, refI, stereo + 8, 1e-6f, "MixIntToFloat");
      for (int i = 0; i < stereo + 8; ++i) {
        // ints is still as filled above, since the mixing kernel reads it through a const pointer.
        // The value 7 marks the samples that must not be written.
        refI[i] = i < stereo ? std::bit_cast<int32_t>(ints[i]) / 32768.0f : 7.0f;
        out[i] = 7.0f;
      }
      K().intToFloat(out.data(), reinterpret_cast<const int32_t*>(ints.data()), stereo);
      Near(out, refI, stereo + 8, 1e-6f, "IntToFloat");
    }

    reset();
    {
      // These kernels write to a separate output, so src and dst both serve as inputs and no reset
      // is needed between them. The 3 behind the count has to survive all three calls.
      Aligned out(stereo + 8, 3.0f);
      std::vector<float> r(static_cast<size_t>(stereo + 8), 3.0f);
      for (int i = 0; i < stereo; ++i) r[i] = src[i] - dst[i];
      K().subtract(out.data(), src.data(), dst.data(), stereo);
      Near(out, r, stereo + 8, 1e-6f, "Subtract");
      for (int i = 0; i < stereo; ++i) r[i] = src[i] * dst[i];
      K().multiply(out.data(), src.data(), dst.data(), stereo);
      Near(out, r, stereo + 8, 1e-6f, "Multiply");
      for (int j = 0; j < frames; ++j) {
        r[2 * j] = src[2 * j] * gains[j];
        r[2 * j + 1] = src[2 * j + 1] * gains[j];
      }
      K().multiplyStereoByMono(out.data(), src.data(), gains.data(), frames);
      Near(out, r, stereo + 8, 1e-6f, "MultiplyStereoByMono");
    }

    reset();
    ref.assign(dst.data(), dst.data() + stereo + 8);
    for (int i = 0; i < stereo; ++i) {
      // The kernel is given magnitudes, which keeps 1 + x at 1 or more and the division away from
      // zero; the reference takes the same magnitude.
      dst[i] = std::fabs(dst[i]);
      ref[i] = 1.0f / (1.0f + std::fabs(ref[i]));
    }
    K().reciprocalOnePlus(dst.data(), stereo);
    // Just the counted samples are compared here, so this check says nothing about the ones behind
    // them.
    Near(dst, ref, stereo, 1e-6f, "ReciprocalOnePlus");
  }
}

TEST_F(KernelSetTest, DocumentedSamplePoints) {
  Aligned buf(8);
  const float in[8] = {0, 1, 3, 7, 0, 1, 3, 7};
  std::memcpy(buf.data(), in, sizeof in);
  K().reciprocalOnePlus(buf.data(), 8);
  // 1 / (1 + x) for 0, 1, 3 and 7; the values are powers of two. The tolerance below scales with
  // each of them.
  const float want[4] = {1, 0.5f, 0.25f, 0.125f};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(buf[i], want[i % 4], want[i % 4] * 1e-6f);

  Aligned src(8), left(8, 9), right(8, 9);
  const float s[4] = {1, 2, 3, 4};
  std::memcpy(src.data(), s, sizeof s);
  float* lr[2] = {left.data(), right.data()};
  // The count of 4 samples is two frames. The right channel, 2 and 4, is doubled to 4 and 8, while
  // the left keeps 1 and 3.
  K().deinterleaveScaled(lr, src.data(), 1.0f, 2.0f, 4);
  EXPECT_EQ(left[0], 1);
  EXPECT_EQ(left[1], 3);
  EXPECT_EQ(right[0], 4);
  EXPECT_EQ(right[1], 8);
  EXPECT_EQ(left[2], 9);  // nothing past the count
}

TEST(CMutexTest, ReleaseAllAndReacquireKeepTheDepth) {
  utils::CMutex m;
  m.Lock();
  m.Lock();
  m.Lock();
  EXPECT_EQ(m.HoldCount(), 3);
  // Gives up all three levels at once and returns their number, which Reacquire needs later to
  // restore the same depth.
  const int held = m.ReleaseAll();
  EXPECT_EQ(held, 3);
  EXPECT_EQ(m.HoldCount(), 0);
  bool taken = false;
  std::thread other([&] {
    m.Lock();  // free now
    taken = true;
    m.Unlock();
  });
  // The join comes before taken is read, so the plain bool is not accessed by two threads at once.
  // If ReleaseAll had kept a level, the other thread would block and the join would not return.
  other.join();
  EXPECT_TRUE(taken);
  // Back at depth 3, so the three Unlock calls below balance the three Lock calls at the start.
  m.Reacquire(held);
  EXPECT_EQ(m.HoldCount(), 3);
  m.Unlock();
  m.Unlock();
  m.Unlock();
  EXPECT_EQ(m.HoldCount(), 0);
}

TEST(CMutexTest, TryLockFailsOnlyWhileAnotherThreadHolds) {
  utils::CMutex m;
  ASSERT_TRUE(m.TryLock());
  EXPECT_TRUE(m.TryLock());  // the holder may take it again
  EXPECT_EQ(m.HoldCount(), 2);
  // Starts as true, so the false expected below can come from nothing but the failed TryLock.
  bool taken = true;
  std::thread other([&] { taken = m.TryLock(); });
  other.join();
  EXPECT_FALSE(taken);
  // The failed attempt of the other thread must not change the holder's depth.
  EXPECT_EQ(m.HoldCount(), 2);
  m.Unlock();
  m.Unlock();
  std::thread later([&] {
    taken = m.TryLock();
    // The thread gives back what it took, as the mutex is destroyed at the end of the test and
    // must not be held then.
    if (taken) m.Unlock();
  });
  later.join();
  EXPECT_TRUE(taken);
}

TEST(AlignedNewTest, ZeroFilledAndAligned) {
  // Sizes 1, 15 and 1000 are not multiples of 16, so the alignment cannot simply follow from the
  // size.
  for (size_t size : {1u, 15u, 64u, 1000u}) {
    auto* p = static_cast<unsigned char*>(utils::AlignedNew(size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(p[i], 0);
    // Memory from AlignedNew goes back through its own counterpart, not through free or delete.
    utils::AlignedDelete(p);
  }
}

}  // namespace
