// Counts heap allocations made on the calling thread while the audio entry points run.
#include "plugins/tubeamp/AmpEffect.h"
#include "plugins/tubeamp/tests/TestHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

namespace {
// Counted per thread, so allocations made by other threads while the test runs do not disturb the
// result.
thread_local bool counting = false;
std::atomic<long> allocations{0};

void* allocate(std::size_t size) {
  if (counting) allocations.fetch_add(1);
  // malloc(0) may return null, which would look like a failure here, so an empty request asks for
  // one byte.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

// These replace the global operators for the whole test program; as new takes its memory from
// malloc, the matching deletes must hand it to free.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(AudioThread, ProcessingAndParameterChangesAllocateNothing) {
  Emberamp::AmpEffect effect(&EmberampTest::TestHost::callback);
  effect.setSampleRate(48000.0f);
  constexpr int frames = 64;
  std::vector<float> in(frames), left(frames), right(frames);
  std::vector<double> inD(frames), leftD(frames);
  for (int i = 0; i < frames; ++i) inD[i] = in[i] = 0.2f * std::sin(0.1f * i);
  float* ins[] = {in.data(), in.data()};
  float* outs[] = {left.data(), right.data()};
  double* insD[] = {inD.data(), nullptr};
  double* outsD[] = {leftD.data(), nullptr};

  // The counter itself sees allocations.
  counting = true;
  // One allocation for the vector object and one for its four ints make two; exchange then clears
  // the count for the measured run.
  delete new std::vector<int>(4);
  counting = false;
  ASSERT_EQ(allocations.exchange(0), 2);

  counting = true;
  // Index and value step at different periods, so parameter 0 receives 0.0, 0.6, 0.2, 0.8 and 0.4
  // in turn.
  for (int block = 0; block < 200; ++block) {
    // Automation played back by the host arrives on the audio thread too.
    effect.setParameter(block % 6, static_cast<float>(block % 10) / 10.0f);
    effect.processReplacing(ins, outs, frames);
    effect.processDoubleReplacing(insD, outsD, frames);
    (void)effect.getParameter(block % 7);
  }
  counting = false;
  EXPECT_EQ(allocations.load(), 0);
}

}  // namespace
