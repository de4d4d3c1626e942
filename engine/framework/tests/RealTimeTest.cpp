// The audio thread's work (a host block with ramps running, oversampling, selectors, meters)
// must not allocate: every operator new during Process is counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "engine/framework/BuildingBlocks.h"
#include "engine/framework/EngineFacade.h"
#include "engine/framework/MultiRate.h"
#include "engine/framework/tests/HostKit.h"

namespace {
// Raised only around the code being measured, so allocations made by the setup and the test
// framework stay out of the count.
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
}  // namespace

// The replacement pair: malloc and free behind new and delete, counting only the news.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// A size of 0 asks malloc for 1 byte, since malloc(0) may return null, which would be taken for a
// failure here.
void* operator new(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace AudioEngine;

struct Creators : ModuleCreatorSet {
  Creators() {
    Register<HostKit::Knobs>("Knobs");
    Register<VL2::Application::ModuleOversampled<HostKit::Knobs, MultiRate::ModuleMultiRateTraits<2, 2, 2>>>("Drive");
    Register<VL2::LedMeter>("Meter");
    Register<DelayLineFiltered<DelayLineFilteredTraits>>("Echo");
  }
};

TEST(RealTime, AHostBlockAllocatesNothing) {
  ProcessGraphRecord graph;
  // Pre feeds Drive and also Echo's second input, Drive feeds Echo, and Echo goes to both the
  // meter and the output.
  graph.modules = {{"Knobs", "Pre"}, {"Drive", "Drive"}, {"Echo", "Echo"}, {"Meter", "Meter"}};
  graph.inputLinks["In"] = {"Pre", "In"};
  graph.connections = {{"Pre", "Out", "Drive", "In"}, {"Drive", "Out", "Echo", "In"},
                       {"Pre", "Out", "Echo", "InDelay"}, {"Echo", "Out", "Meter", "In"}};
  graph.outputLinks["Out"] = {"Echo", "Out"};
  Vosk::VL2SPM::Engine::EngineFacade facade(std::make_unique<ModuleHost<Creators>>(graph));
  facade.SetParameter("Oversample_Drive", "On");
  facade.SetParameterRaw("Level_Pre", 1.0f);
  facade.SetParameterRaw("Level_Drive", 0.5f);

  // Sized for 256 frames, the longest block run below.
  std::vector<float> in(256, 0.25f), out(256);
  const float* ins[1] = {in.data()};
  float* outs[1] = {out.data()};
  facade.Process(ins, outs, 64);  // the model switch rebuilds links: not counted
  // New targets set after the warm-up block, so the counted blocks have changes to work through.
  facade.SetParameterRaw("Level_Pre", 0.0f);
  facade.SetParameterRaw("Frequency_Echo", 1000.0f);

  g_allocations = 0;
  g_counting = true;
  // Without this probe, a count of zero could simply mean that the replaced operator new was not
  // in use.
  auto probe = std::make_unique<int>(1);  // the counter sees allocations
  g_counting = false;
  ASSERT_EQ(g_allocations.load(), 1);
  probe.reset();

  g_allocations = 0;
  g_counting = true;
  // Uneven lengths, from 1 to 256 frames, also exercise blocks that end partway through a slice.
  for (std::uint32_t frames : {64u, 1u, 130u, 3u, 256u, 7u}) facade.Process(ins, outs, frames);
  g_counting = false;
  EXPECT_EQ(g_allocations.load(), 0);
  // A level above zero shows that signal reached the meter, so the blocks counted did real work.
  EXPECT_GT(facade.GetParameter("Level_Meter"), 0.0f);
}

}  // namespace
